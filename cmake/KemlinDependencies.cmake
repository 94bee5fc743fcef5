# Debian packages the build links against; tools/setup/packages.txt installs them.

find_package(Threads REQUIRED)
find_package(GTest REQUIRED)
include(GoogleTest)
find_package(benchmark REQUIRED)
find_package(FlatBuffers REQUIRED)

find_program(KEMLIN_FLATC flatc REQUIRED)
execute_process(COMMAND "${KEMLIN_FLATC}" --version OUTPUT_VARIABLE _kemlin_flatc_version OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT _kemlin_flatc_version MATCHES "2\\.0\\.8")
  message(WARNING "expected flatc 2.0.8, found '${_kemlin_flatc_version}'")
endif()
