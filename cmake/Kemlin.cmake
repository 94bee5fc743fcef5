# The functions every area's CMakeLists.txt uses. Include paths are rooted at the
# repository (and at the generated-code tree), so a header is included by its
# path from the top: #include "engine/io/api/reader.h".

set(KEMLIN_GENERATED_DIR "${PROJECT_BINARY_DIR}/gen")
file(MAKE_DIRECTORY "${KEMLIN_GENERATED_DIR}")

# Adds every immediate subdirectory of DIR that has a CMakeLists.txt, in name order.
function(kemlin_add_subdirectories dir)
  cmake_parse_arguments(ARG "" "" "EXCLUDE" ${ARGN})
  # CONFIGURE_DEPENDS: a new area is picked up by the next build of an existing build tree
  # (also the fuzz sub-build, which is never configured by hand).
  file(GLOB lists CONFIGURE_DEPENDS RELATIVE "${CMAKE_CURRENT_SOURCE_DIR}/${dir}"
       "${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*/CMakeLists.txt")
  list(SORT lists)
  foreach(list_file IN LISTS lists)
    get_filename_component(child "${list_file}" DIRECTORY)
    if(child IN_LIST ARG_EXCLUDE)
      continue()
    endif()
    add_subdirectory("${dir}/${child}")
  endforeach()
endfunction()

# The default target name of the current directory: its path from the top with "_".
function(kemlin_directory_target out)
  file(RELATIVE_PATH rel "${PROJECT_SOURCE_DIR}" "${CMAKE_CURRENT_SOURCE_DIR}")
  string(REPLACE "/" "_" name "${rel}")
  set(${out} "${name}" PARENT_SCOPE)
endfunction()

# Settings shared by every target the project compiles from its own sources.
function(kemlin_target_defaults target)
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${target} INTERFACE "${PROJECT_SOURCE_DIR}")
    target_include_directories(${target} SYSTEM INTERFACE "${KEMLIN_GENERATED_DIR}")
    return()
  endif()
  target_include_directories(${target} PUBLIC "${PROJECT_SOURCE_DIR}")
  # Generated code is not ours to keep warning-free.
  target_include_directories(${target} SYSTEM PUBLIC "${KEMLIN_GENERATED_DIR}")
  target_compile_options(${target} PRIVATE ${KEMLIN_WARNINGS})
endfunction()

# kemlin_library(<name> [SOURCES ...] [DEPS ...] [PRIVATE_DEPS ...])
# A plain static library (the project's own stand-in libraries, shared helpers).
# With no sources it is a header-only INTERFACE library.
function(kemlin_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  if(ARG_SOURCES)
    add_library(${name} STATIC ${ARG_SOURCES})
    target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  else()
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
  endif()
  kemlin_target_defaults(${name})
endfunction()

# kemlin_module([NAME <name>] [SOURCES ...] [PLUGIN_SOURCES ...] [DEPS ...] [PRIVATE_DEPS ...])
# One area's module, declared from engine/<area>/CMakeLists.txt or game/<area>/...:
#   <name>         the api headers (api/) and the implementation (SOURCES, in internal/);
#   <name>_plugin  the module class (PLUGIN_SOURCES, in plugin/), linked whole into
#                  programs by kemlin_link_plugins so static registration survives.
# NAME defaults to the directory's path with "_" (engine/io -> engine_io).
function(kemlin_module)
  cmake_parse_arguments(ARG "" "NAME" "SOURCES;PLUGIN_SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  if(ARG_NAME)
    set(name ${ARG_NAME})
  else()
    kemlin_directory_target(name)
  endif()
  kemlin_library(${name} SOURCES ${ARG_SOURCES} DEPS ${ARG_DEPS} PRIVATE_DEPS ${ARG_PRIVATE_DEPS})
  if(ARG_PLUGIN_SOURCES)
    add_library(${name}_plugin STATIC ${ARG_PLUGIN_SOURCES})
    target_link_libraries(${name}_plugin PUBLIC ${name} PRIVATE ${ARG_PRIVATE_DEPS})
    kemlin_target_defaults(${name}_plugin)
  endif()
  set(KEMLIN_MODULE_NAME ${name} PARENT_SCOPE)
endfunction()

# kemlin_link_plugins(<target> <module>...): links each module's plugin library whole.
function(kemlin_link_plugins target)
  foreach(module IN LISTS ARGN)
    target_link_libraries(${target} PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,${module}_plugin>")
  endforeach()
endfunction()

# kemlin_executable(<name> SOURCES ... [DEPS ...] [PLUGINS ...])
function(kemlin_executable name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PLUGINS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
  kemlin_target_defaults(${name})
  if(ARG_PLUGINS)
    kemlin_link_plugins(${name} ${ARG_PLUGINS})
  endif()
endfunction()

# kemlin_test(<name> SOURCES ... [DEPS ...] [PLUGINS ...] [LABELS ...] [TIMEOUT s] [ENVIRONMENT ...])
# A GoogleTest program beside the code it tests; CTest discovers its cases when it runs.
function(kemlin_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;DEPS;PLUGINS;LABELS;ENVIRONMENT" ${ARGN})
  kemlin_executable(${name} SOURCES ${ARG_SOURCES} DEPS ${ARG_DEPS} GTest::gmock GTest::gtest_main
                    PLUGINS ${ARG_PLUGINS})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  file(RELATIVE_PATH rel "${PROJECT_SOURCE_DIR}" "${CMAKE_CURRENT_SOURCE_DIR}")
  set(env "KEMLIN_SOURCE_DIR=${PROJECT_SOURCE_DIR}" ${ARG_ENVIRONMENT})
  if(KEMLIN_SANITIZE)
    list(APPEND env "ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_init_order=1"
                    "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    WORKING_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}"
    PROPERTIES TIMEOUT ${ARG_TIMEOUT} LABELS "${rel};${ARG_LABELS}" ENVIRONMENT "${env}")
endfunction()

# kemlin_benchmark(<name> SOURCES ... [DEPS ...]): a Google Benchmark program under bench/.
function(kemlin_benchmark name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  kemlin_executable(${name} SOURCES ${ARG_SOURCES} DEPS ${ARG_DEPS} benchmark::benchmark_main)
endfunction()

# kemlin_embed(<target> NAMESPACE <ns> HEADER <path-from-gen-root> ENTRIES <symbol> <file> ...)
# Builds a static library holding each file as a 16-byte aligned byte array, reached
# through `std::span<const std::byte> <ns>::<symbol>()` declared in HEADER.
function(kemlin_embed target)
  cmake_parse_arguments(ARG "" "NAMESPACE;HEADER" "ENTRIES" ${ARGN})
  if(NOT ARG_NAMESPACE OR NOT ARG_HEADER OR NOT ARG_ENTRIES)
    message(FATAL_ERROR "kemlin_embed(${target}): NAMESPACE, HEADER and ENTRIES are required")
  endif()
  list(LENGTH ARG_ENTRIES count)
  math(EXPR odd "${count} % 2")
  if(odd)
    message(FATAL_ERROR "kemlin_embed(${target}): ENTRIES are <symbol> <file> pairs")
  endif()
  set(header "${KEMLIN_GENERATED_DIR}/${ARG_HEADER}")
  string(REGEX REPLACE "\\.h$" ".cpp" source "${header}")
  set(args)
  set(files)
  math(EXPR last "${count} - 1")
  foreach(i RANGE 0 ${last} 2)
    math(EXPR j "${i} + 1")
    list(GET ARG_ENTRIES ${i} symbol)
    list(GET ARG_ENTRIES ${j} file)
    list(APPEND args "${symbol}=${file}")
    list(APPEND files "${file}")
  endforeach()
  add_custom_command(
    OUTPUT "${header}" "${source}"
    COMMAND kemlin_embed_tool --namespace "${ARG_NAMESPACE}" --header "${header}"
            --include "${ARG_HEADER}" --source "${source}" ${args}
    DEPENDS kemlin_embed_tool ${files}
    COMMENT "Embedding ${ARG_HEADER}"
    VERBATIM)
  add_library(${target} STATIC "${source}" "${header}")
  kemlin_target_defaults(${target})
endfunction()

# kemlin_shaders(<target> PACKAGE <path> NAMESPACE <ns> SHADERS <entry> <stage> <file> ...)
# GLSL compiled by glslc for Vulkan 1.3 and checked by spirv-val at build time (a shader
# that does not validate fails the build), embedded, and listed: the library <target>
# offers `kemlin::render::ShaderBlobs <ns>::<entry>()` in <PACKAGE>/shader_list.h (generated)
# and registers every blob as "<PACKAGE>:<entry>" with the shader registry before main.
# Shaders include headers by their path from the repository root.
function(kemlin_shaders target)
  cmake_parse_arguments(ARG "" "PACKAGE;NAMESPACE" "SHADERS" ${ARGN})
  if(NOT ARG_PACKAGE OR NOT ARG_NAMESPACE OR NOT ARG_SHADERS)
    message(FATAL_ERROR "kemlin_shaders(${target}): PACKAGE, NAMESPACE and SHADERS are required")
  endif()
  find_program(KEMLIN_GLSLC glslc)
  find_program(KEMLIN_SPIRV_VAL spirv-val)
  if(NOT KEMLIN_GLSLC OR NOT KEMLIN_SPIRV_VAL)
    message(FATAL_ERROR "kemlin_shaders(${target}): glslc and spirv-val are needed "
                        "(tools/setup/install-packages.sh installs glslc and spirv-tools)")
  endif()
  list(LENGTH ARG_SHADERS count)
  math(EXPR rest "${count} % 3")
  if(rest)
    message(FATAL_ERROR "kemlin_shaders(${target}): SHADERS are <entry> <stage> <file> triples")
  endif()
  set(out_dir "${KEMLIN_GENERATED_DIR}/${ARG_PACKAGE}")
  set(entries)
  set(accessors)
  set(declarations)
  set(registrations)
  math(EXPR last "${count} - 1")
  foreach(i RANGE 0 ${last} 3)
    math(EXPR j "${i} + 1")
    math(EXPR k "${i} + 2")
    list(GET ARG_SHADERS ${i} entry)
    list(GET ARG_SHADERS ${j} stage)
    list(GET ARG_SHADERS ${k} file)
    get_filename_component(file "${file}" ABSOLUTE)
    set(spv "${out_dir}/${entry}.spv")
    add_custom_command(
      OUTPUT "${spv}"
      COMMAND "${KEMLIN_GLSLC}" --target-env=vulkan1.3 -fshader-stage=${stage} -I "${PROJECT_SOURCE_DIR}"
              -MD -MF "${spv}.d" -o "${spv}" "${file}"
      COMMAND "${KEMLIN_SPIRV_VAL}" --target-env vulkan1.3 "${spv}"
      DEPENDS "${file}"
      DEPFILE "${spv}.d"
      COMMENT "Compiling and validating ${ARG_PACKAGE}:${entry}"
      VERBATIM)
    list(APPEND entries "${entry}_spirv" "${spv}")
    string(APPEND declarations "kemlin::render::ShaderBlobs ${entry}();\n")
    string(APPEND accessors "kemlin::render::ShaderBlobs ${entry}() { return {${entry}_spirv(), {}}; }\n")
    if(registrations)
      string(APPEND registrations " &&\n    ")
    endif()
    string(APPEND registrations "kemlin::render::RegisterShader(${entry}_spirv(), \"${ARG_PACKAGE}:${entry}\")")
  endforeach()
  kemlin_embed(${target}_spirv NAMESPACE "${ARG_NAMESPACE}" HEADER "${ARG_PACKAGE}/shader_list_spirv.h"
               ENTRIES ${entries})
  set(header "${out_dir}/shader_list.h")
  set(source "${out_dir}/shader_list.cpp")
  file(GENERATE OUTPUT "${header}" CONTENT
"// Generated by kemlin_shaders. Do not edit.
#pragma once

#include \"engine/render/graph/api/shader_registry.h\"

namespace ${ARG_NAMESPACE} {

${declarations}
}  // namespace ${ARG_NAMESPACE}
")
  file(GENERATE OUTPUT "${source}" CONTENT
"// Generated by kemlin_shaders. Do not edit.
#include \"${ARG_PACKAGE}/shader_list.h\"
#include \"${ARG_PACKAGE}/shader_list_spirv.h\"

namespace ${ARG_NAMESPACE} {

${accessors}
namespace {
// Registered before main; the accessors above keep this translation unit linked.
[[maybe_unused]] const bool kRegistered =
    ${registrations};
}  // namespace

}  // namespace ${ARG_NAMESPACE}
")
  add_library(${target} STATIC "${source}" "${header}")
  target_link_libraries(${target} PUBLIC ${target}_spirv engine_render_graph)
  kemlin_target_defaults(${target})
endfunction()

# The schemas a schema includes (include "path/from/root.fbs";), followed recursively,
# so that editing an included schema rebuilds everything generated from its includers.
function(_kemlin_schema_includes schema out)
  set(pending "${schema}")
  set(seen)
  while(pending)
    list(POP_FRONT pending current)
    if(current IN_LIST seen)
      continue()
    endif()
    list(APPEND seen "${current}")
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${current}")
    file(STRINGS "${current}" lines REGEX "^[ \t]*include[ \t]+\"")
    foreach(line IN LISTS lines)
      string(REGEX REPLACE "^[ \t]*include[ \t]+\"([^\"]+)\".*" "\\1" included "${line}")
      if(EXISTS "${PROJECT_SOURCE_DIR}/${included}")
        list(APPEND pending "${PROJECT_SOURCE_DIR}/${included}")
      else()
        get_filename_component(dir "${current}" DIRECTORY)
        list(APPEND pending "${dir}/${included}")
      endif()
    endforeach()
  endwhile()
  set(${out} "${seen}" PARENT_SCOPE)
endfunction()

# kemlin_flatbuffers(<target> SCHEMA <x.fbs> [JSON <x.json>] [EMBED <symbol>]
#                    [NAMESPACE <ns>] [FLATC_ARGS ...] [DEPS ...])
# Compiles a schema with Debian's flatc at build time into
#   <gen>/<dir>/<stem>_generated.h   C++ accessors (include by path from the top);
#   <stem>.bfbs                      the binary schema, with comments and built-in types;
#   <json stem>.bin                  the default buffer compiled from JSON, when given.
# With EMBED, the binary schema and the default become <ns>::<symbol>_schema() and
# <ns>::<symbol>_default(), declared in <gen>/<dir>/<stem>_embedded.h.
# Schemas include each other by their path from the repository root; an included
# schema is a kemlin_flatbuffers target of its own, named in DEPS, so its header exists.
function(kemlin_flatbuffers target)
  cmake_parse_arguments(ARG "" "SCHEMA;JSON;EMBED;NAMESPACE" "FLATC_ARGS;DEPS" ${ARGN})
  if(NOT ARG_SCHEMA)
    message(FATAL_ERROR "kemlin_flatbuffers(${target}): SCHEMA is required")
  endif()
  get_filename_component(schema "${ARG_SCHEMA}" ABSOLUTE)
  file(RELATIVE_PATH rel_schema "${PROJECT_SOURCE_DIR}" "${schema}")
  get_filename_component(rel_dir "${rel_schema}" DIRECTORY)
  get_filename_component(stem "${schema}" NAME_WE)
  set(out_dir "${KEMLIN_GENERATED_DIR}/${rel_dir}")
  _kemlin_schema_includes("${schema}" schema_files)

  set(flatc "${KEMLIN_FLATC}" -I "${PROJECT_SOURCE_DIR}")
  set(generated_header "${out_dir}/${stem}_generated.h")
  add_custom_command(
    OUTPUT "${generated_header}"
    COMMAND ${flatc} --cpp --keep-prefix --scoped-enums --reflect-names ${ARG_FLATC_ARGS}
            -o "${out_dir}" "${schema}"
    DEPENDS ${schema_files}
    COMMENT "flatc: C++ accessors of ${rel_schema}"
    VERBATIM)
  set(bfbs "${out_dir}/${stem}.bfbs")
  add_custom_command(
    OUTPUT "${bfbs}"
    COMMAND ${flatc} -b --schema --bfbs-comments --bfbs-builtins -o "${out_dir}" "${schema}"
    DEPENDS ${schema_files}
    COMMENT "flatc: binary schema of ${rel_schema}"
    VERBATIM)
  set(outputs "${generated_header}" "${bfbs}")
  set(entries)
  if(ARG_EMBED)
    list(APPEND entries "${ARG_EMBED}_schema" "${bfbs}")
  endif()
  if(ARG_JSON)
    get_filename_component(json "${ARG_JSON}" ABSOLUTE)
    get_filename_component(json_stem "${json}" NAME_WE)
    # A separate folder per buffer: a schema and its data may share a stem.
    set(bin "${out_dir}/${stem}.default/${json_stem}.bin")
    file(RELATIVE_PATH rel_json "${PROJECT_SOURCE_DIR}" "${json}")
    add_custom_command(
      OUTPUT "${bin}"
      COMMAND ${flatc} -b -o "${out_dir}/${stem}.default" "${schema}" "${json}"
      DEPENDS ${schema_files} "${json}"
      COMMENT "flatc: default buffer from ${rel_json}"
      VERBATIM)
    list(APPEND outputs "${bin}")
    if(ARG_EMBED)
      list(APPEND entries "${ARG_EMBED}_default" "${bin}")
    endif()
  endif()

  if(ARG_EMBED)
    if(NOT ARG_NAMESPACE)
      message(FATAL_ERROR "kemlin_flatbuffers(${target}): EMBED needs NAMESPACE")
    endif()
    kemlin_embed(${target}_embedded NAMESPACE "${ARG_NAMESPACE}"
                 HEADER "${rel_dir}/${stem}_embedded.h" ENTRIES ${entries})
  endif()

  add_custom_target(${target}_outputs DEPENDS ${outputs})
  add_library(${target} INTERFACE)
  add_dependencies(${target} ${target}_outputs)
  target_link_libraries(${target} INTERFACE flatbuffers::flatbuffers ${ARG_DEPS})
  if(ARG_EMBED)
    target_link_libraries(${target} INTERFACE ${target}_embedded)
    add_dependencies(${target}_embedded ${target}_outputs)
  endif()
  kemlin_target_defaults(${target})
  # Where the outputs lie, for callers that install or test them.
  set(${target}_BINARY_SCHEMA "${bfbs}" PARENT_SCOPE)
  if(ARG_JSON)
    set(${target}_DEFAULT_BUFFER "${bin}" PARENT_SCOPE)
  endif()
endfunction()
