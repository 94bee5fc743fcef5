# libFuzzer targets for the parsers of outside input.
#
# The main build (GCC) cannot build them: libFuzzer comes with clang. So the main build
# drives a second configure of this same tree into <build>/fuzz with Debian's clang,
# where everything is compiled with coverage instrumentation, AddressSanitizer and
# UndefinedBehaviorSanitizer, and builds only the fuzz targets and the libraries they
# link. The main build registers one CTest test per target that runs it for a fixed
# number of inputs from a fixed seed (cmake/KemlinFuzzRun.cmake); the test fails only
# when the fuzzer reports a crash, a sanitizer finding, a leak or a timeout.

option(KEMLIN_FUZZ "Build the libFuzzer targets with clang and run each briefly as a test" ON)
# Set only in the clang sub-build itself.
option(KEMLIN_FUZZ_BUILD "This tree is the clang fuzz sub-build" OFF)
mark_as_advanced(KEMLIN_FUZZ_BUILD)

set(KEMLIN_FUZZ_ENABLED OFF)
if(KEMLIN_FUZZ_BUILD)
  # Every library the targets link is instrumented too, so coverage guides the fuzzer
  # through the parsers and the sanitizers watch them.
  # (Without the function-type check, which clang 14 cannot emit for coroutines that are
  # also instrumented for coverage.)
  add_compile_options(-fsanitize=address,undefined,fuzzer-no-link -fno-sanitize=function
                      -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
  add_custom_target(kemlin_fuzz_all)
elseif(KEMLIN_FUZZ)
  find_program(KEMLIN_FUZZ_CXX NAMES clang++-14 clang++)
  find_program(KEMLIN_FUZZ_CC NAMES clang-14 clang)
  set(_kemlin_fuzz_runtime "")
  if(KEMLIN_FUZZ_CXX)
    execute_process(COMMAND "${KEMLIN_FUZZ_CXX}" -print-file-name=libclang_rt.fuzzer-x86_64.a
                    OUTPUT_VARIABLE _kemlin_fuzz_runtime OUTPUT_STRIP_TRAILING_WHITESPACE)
  endif()
  if(NOT KEMLIN_FUZZ_CXX OR NOT KEMLIN_FUZZ_CC OR NOT IS_ABSOLUTE "${_kemlin_fuzz_runtime}"
     OR NOT EXISTS "${_kemlin_fuzz_runtime}")
    message(WARNING "fuzz targets skipped: clang-14 with libFuzzer (libclang-rt-14-dev) not found; "
                    "tools/setup/install-packages.sh installs them")
  else()
    set(KEMLIN_FUZZ_ENABLED ON)
    set(KEMLIN_FUZZ_BINARY_DIR "${PROJECT_BINARY_DIR}/fuzz")
    include(ExternalProject)
    # The sub-build's own ninja decides what is out of date, so it runs on every build;
    # with nothing to do that takes well under a second.
    ExternalProject_Add(kemlin_fuzzers
      SOURCE_DIR "${PROJECT_SOURCE_DIR}"
      BINARY_DIR "${KEMLIN_FUZZ_BINARY_DIR}"
      # GCC's warnings are the project's; clang's differ, and a clang-only warning must
      # not stop a build nobody else compiles (KEMLIN_WERROR=OFF).
      CMAKE_ARGS
        -DCMAKE_BUILD_TYPE=RelWithDebInfo
        "-DCMAKE_C_COMPILER=${KEMLIN_FUZZ_CC}"
        "-DCMAKE_CXX_COMPILER=${KEMLIN_FUZZ_CXX}"
        -DKEMLIN_FUZZ_BUILD=ON
        -DKEMLIN_SANITIZE=OFF
        -DKEMLIN_BENCHMARKS=OFF
        -DKEMLIN_WERROR=OFF
      BUILD_COMMAND "${CMAKE_COMMAND}" --build "${KEMLIN_FUZZ_BINARY_DIR}" --target kemlin_fuzz_all
      INSTALL_COMMAND ""
      BUILD_ALWAYS ON)
  endif()
endif()

# kemlin_fuzz(<name> SOURCES ... [DEPS ...] [CORPUS <dir>] [RUNS n] [MAX_LEN bytes])
# A libFuzzer target beside the code it fuzzes: SOURCES define LLVMFuzzerTestOneInput.
# CORPUS (default: the folder beside the first source named after it without "_fuzz.cpp",
# e.g. fuzz/snapshot_fuzz.cpp -> fuzz/snapshot/) holds the committed seed inputs, and
# inputs that once failed in its regressions/ subfolder; every run starts from all of
# them. RUNS (default 30000) inputs are tried from a fixed seed (test fuzz.<name>). The
# main build also links the sources with GCC and libs/fuzz_replay into <name>, which
# replays CORPUS as the test fuzz.<name>.corpus, with or without clang.
function(kemlin_fuzz name)
  cmake_parse_arguments(ARG "" "CORPUS;RUNS;MAX_LEN" "SOURCES;DEPS" ${ARGN})
  if(NOT ARG_SOURCES)
    message(FATAL_ERROR "kemlin_fuzz(${name}): SOURCES are required")
  endif()
  if(KEMLIN_FUZZ_BUILD)
    kemlin_executable(${name} SOURCES ${ARG_SOURCES} DEPS ${ARG_DEPS})
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    add_dependencies(kemlin_fuzz_all ${name})
    return()
  endif()
  if(NOT ARG_CORPUS)
    list(GET ARG_SOURCES 0 first)
    get_filename_component(first "${first}" ABSOLUTE)
    string(REGEX REPLACE "_fuzz\\.(cpp|cc)$" "" ARG_CORPUS "${first}")
  endif()
  get_filename_component(corpus "${ARG_CORPUS}" ABSOLUTE)
  if(NOT ARG_RUNS)
    set(ARG_RUNS 30000)
  endif()
  if(NOT ARG_MAX_LEN)
    set(ARG_MAX_LEN 0)
  endif()
  file(RELATIVE_PATH rel "${PROJECT_SOURCE_DIR}" "${CMAKE_CURRENT_SOURCE_DIR}")

  # With GCC, the same sources replay the committed inputs (libs/fuzz_replay).
  kemlin_executable(${name} SOURCES ${ARG_SOURCES} DEPS ${ARG_DEPS} kemlin_fuzz_replay)
  set(env "KEMLIN_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
  if(KEMLIN_SANITIZE)
    list(APPEND env "ASAN_OPTIONS=detect_leaks=1:abort_on_error=1"
                    "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")
  endif()
  add_test(NAME fuzz.${name}.corpus COMMAND ${name} "${corpus}")
  set_tests_properties(fuzz.${name}.corpus PROPERTIES TIMEOUT 300 LABELS "fuzz;${rel}"
                       ENVIRONMENT "${env}")

  if(NOT KEMLIN_FUZZ_ENABLED)
    return()
  endif()
  add_test(NAME fuzz.${name}
    COMMAND "${CMAKE_COMMAND}"
      "-DFUZZER=${KEMLIN_FUZZ_BINARY_DIR}/${rel}/${name}"
      "-DCORPUS=${corpus}"
      "-DWORK=${CMAKE_CURRENT_BINARY_DIR}/${name}.work"
      "-DRUNS=${ARG_RUNS}"
      "-DMAX_LEN=${ARG_MAX_LEN}"
      "-DSOURCE_DIR=${PROJECT_SOURCE_DIR}"
      -P "${PROJECT_SOURCE_DIR}/cmake/KemlinFuzzRun.cmake")
  set_tests_properties(fuzz.${name} PROPERTIES TIMEOUT 300 LABELS "fuzz;${rel}")
endfunction()
