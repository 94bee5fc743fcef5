# Compiler, language level, warnings, sanitizers and the compiler cache.

set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
set(CMAKE_C_STANDARD 11)
set(CMAKE_EXPORT_COMPILE_COMMANDS ON)
set(CMAKE_POSITION_INDEPENDENT_CODE OFF)

if(NOT CMAKE_BUILD_TYPE AND NOT CMAKE_CONFIGURATION_TYPES)
  set(CMAKE_BUILD_TYPE RelWithDebInfo CACHE STRING "Build type" FORCE)
endif()
# Assertions stay on in the builds we test and run; only Release drops them.
set(CMAKE_CXX_FLAGS_RELWITHDEBINFO "-O2 -g" CACHE STRING "" FORCE)
set(CMAKE_C_FLAGS_RELWITHDEBINFO "-O2 -g" CACHE STRING "" FORCE)

option(KEMLIN_WERROR "Treat compiler warnings as errors" ON)
option(KEMLIN_SANITIZE "Build everything with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(KEMLIN_BENCHMARKS "Build the Google Benchmark programs under bench/" ON)

if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  message(FATAL_ERROR "Kemlin builds with GCC 12 (or Clang); found ${CMAKE_CXX_COMPILER_ID}")
endif()

find_program(KEMLIN_CCACHE ccache)
if(KEMLIN_CCACHE)
  set(CMAKE_C_COMPILER_LAUNCHER "${KEMLIN_CCACHE}")
  set(CMAKE_CXX_COMPILER_LAUNCHER "${KEMLIN_CCACHE}")
endif()

# Warnings apply to the project's own targets only (see kemlin_target_defaults),
# so generated and system code does not fail the build.
set(KEMLIN_WARNINGS -Wall -Wextra -Wno-missing-field-initializers)
if(KEMLIN_WERROR)
  list(APPEND KEMLIN_WARNINGS -Werror)
endif()

# Same floating-point results on every machine: no contraction into FMA, no fast-math.
add_compile_options(-ffp-contract=off -fno-fast-math)
# __FILE__ as the path below the repository root: log lines and reports name sources that way.
add_compile_options("-fmacro-prefix-map=${PROJECT_SOURCE_DIR}/=")

if(KEMLIN_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

