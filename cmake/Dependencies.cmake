# Every dependency comes from a Debian package; nothing is downloaded at configure time.
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(nlohmann_json 3.11 REQUIRED)
pkg_check_modules(SAMPLERATE REQUIRED IMPORTED_TARGET samplerate)
pkg_check_modules(RTAUDIO REQUIRED IMPORTED_TARGET rtaudio)

find_path(ASIO_INCLUDE_DIR asio.hpp REQUIRED)
add_library(tessaron_asio INTERFACE)
target_include_directories(tessaron_asio SYSTEM INTERFACE ${ASIO_INCLUDE_DIR})
target_compile_definitions(tessaron_asio INTERFACE ASIO_STANDALONE)
target_link_libraries(tessaron_asio INTERFACE Threads::Threads)

# The benchmarks share the tests' Node.js helpers, which report through GoogleTest.
if(TESSARON_BUILD_TESTS OR TESSARON_BUILD_BENCHMARKS)
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()
if(TESSARON_BUILD_BENCHMARKS)
  find_package(benchmark REQUIRED)
endif()
