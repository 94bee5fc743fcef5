# Runs one fuzz target briefly, as a CTest test: cmake -DFUZZER=... -DCORPUS=... -DWORK=...
# -DRUNS=n -DMAX_LEN=bytes -P KemlinFuzzRun.cmake
# The fuzzer starts from the committed corpus (read only; new inputs go to a scratch
# folder emptied first, so every run is the same) with a fixed seed. Whatever it finds
# is saved under WORK/artifacts/ and named in the output.

foreach(var FUZZER CORPUS WORK RUNS MAX_LEN SOURCE_DIR)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "KemlinFuzzRun.cmake: ${var} is not set")
  endif()
endforeach()
if(NOT EXISTS "${FUZZER}")
  message(FATAL_ERROR "fuzz target ${FUZZER} is not built (the kemlin_fuzzers step builds it)")
endif()

file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}/corpus" "${WORK}/artifacts")
set(dirs "${WORK}/corpus")
if(IS_DIRECTORY "${CORPUS}")
  list(APPEND dirs "${CORPUS}")
endif()
set(max_len)
if(NOT MAX_LEN EQUAL 0)
  set(max_len "-max_len=${MAX_LEN}")
endif()

# Targets that read files of the checkout find it as the tests do.
set(ENV{KEMLIN_SOURCE_DIR} "${SOURCE_DIR}")
# Leaks and undefined behaviour count as findings; a report stops the run. A smaller
# quarantine than the default 256 MB keeps a target near 100 MB, so many run side by side.
set(ENV{ASAN_OPTIONS} "detect_leaks=1:abort_on_error=0:allocator_may_return_null=1:quarantine_size_mb=64")
set(ENV{UBSAN_OPTIONS} "print_stacktrace=1:halt_on_error=1")
execute_process(
  COMMAND "${FUZZER}" -seed=1 -runs=${RUNS} -timeout=20 -rss_limit_mb=2560 ${max_len}
          -print_final_stats=1 "-artifact_prefix=${WORK}/artifacts/" ${dirs}
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  file(GLOB found "${WORK}/artifacts/*")
  message(FATAL_ERROR "fuzz target failed (${status}); input kept as: ${found}\n"
                      "Replay it with: ${FUZZER} <input>")
endif()
