# kemlin_data_file(<target> SCHEMA <x.fbs> JSON <x.json> ROOT_TYPE <cpp::Type>
#                  ACCESSOR <Name> NAMESPACE <ns> [QUALITY] [DEPS ...])
# Declares one module data file: flatc builds its default buffer and binary schema into
# the program, and a generated translation unit defines `const Root* ns::Name()` and
# registers the file with the data-file registry (the quality-file registry with
# QUALITY). Modules link <target>; the registration is linked whole, so a file is
# registered even when nothing calls its accessor.
include_guard(GLOBAL)

function(kemlin_data_file target)
  cmake_parse_arguments(ARG "QUALITY" "SCHEMA;JSON;ROOT_TYPE;ACCESSOR;NAMESPACE" "DEPS" ${ARGN})
  foreach(required SCHEMA JSON ROOT_TYPE ACCESSOR NAMESPACE)
    if(NOT ARG_${required})
      message(FATAL_ERROR "kemlin_data_file(${target}): ${required} is required")
    endif()
  endforeach()
  get_filename_component(schema "${ARG_SCHEMA}" ABSOLUTE)
  get_filename_component(json "${ARG_JSON}" ABSOLUTE)
  file(RELATIVE_PATH rel_schema "${PROJECT_SOURCE_DIR}" "${schema}")
  file(RELATIVE_PATH rel_json "${PROJECT_SOURCE_DIR}" "${json}")
  get_filename_component(rel_dir "${rel_schema}" DIRECTORY)
  get_filename_component(stem "${schema}" NAME_WE)
  get_filename_component(json_stem "${json}" NAME_WE)
  string(MAKE_C_IDENTIFIER "${json_stem}_data" symbol)

  kemlin_flatbuffers(${target}_flatbuffers SCHEMA "${schema}" JSON "${json}"
                     EMBED ${symbol} NAMESPACE "${ARG_NAMESPACE}" DEPS ${ARG_DEPS})

  if(ARG_QUALITY)
    set(macro KEMLIN_QUALITY_FILE)
  else()
    set(macro KEMLIN_DATA_FILE)
  endif()
  set(base "${KEMLIN_GENERATED_DIR}/${rel_dir}/${json_stem}_data_file")
  file(GENERATE OUTPUT "${base}.h" CONTENT
"#pragma once
#include \"${rel_dir}/${stem}_generated.h\"
namespace ${ARG_NAMESPACE} {
const ${ARG_ROOT_TYPE}* ${ARG_ACCESSOR}();
}
")
  file(GENERATE OUTPUT "${base}.cpp" CONTENT
"#include \"${rel_dir}/${json_stem}_data_file.h\"
#include \"${rel_dir}/${stem}_embedded.h\"
#include \"engine/datareload/api/data_binding.h\"
namespace ${ARG_NAMESPACE} {
${macro}(${ARG_ACCESSOR}, ${ARG_ROOT_TYPE}, \"${rel_json}\", \"${rel_schema}\",
         ${ARG_NAMESPACE}::${symbol}_default, ${ARG_NAMESPACE}::${symbol}_schema)
}
")
  add_library(${target}_registration STATIC "${base}.cpp")
  target_link_libraries(${target}_registration PUBLIC engine_datareload ${target}_flatbuffers)
  add_dependencies(${target}_registration ${target}_flatbuffers_outputs)
  kemlin_target_defaults(${target}_registration)
  add_library(${target} INTERFACE)
  target_link_libraries(${target} INTERFACE
    "$<LINK_LIBRARY:WHOLE_ARCHIVE,${target}_registration>" ${target}_flatbuffers)
  set_property(GLOBAL APPEND PROPERTY KEMLIN_DATA_FILES "${rel_json}")
  set_property(GLOBAL APPEND PROPERTY KEMLIN_DATA_FILE_TARGETS ${target})
endfunction()
