# Every outside library the SDK, its tests and its testbed use, as the Debian packages installed by
# scripts/deps.sh provide them.
find_package(Threads REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(ZLIB REQUIRED)
find_package(CURL REQUIRED)
find_package(fmt REQUIRED)
find_package(nlohmann_json 3.10 REQUIRED)
find_package(PkgConfig REQUIRED)

find_path(ASIO_INCLUDE_DIR asio.hpp REQUIRED)
find_path(MBEDTLS_INCLUDE_DIR mbedtls/ssl.h REQUIRED)
find_library(MBEDTLS_LIBRARY mbedtls REQUIRED)
find_library(MBEDX509_LIBRARY mbedx509 REQUIRED)
find_library(MBEDCRYPTO_LIBRARY mbedcrypto REQUIRED)
# sd-bus, the D-Bus client library of libsystemd, which the BlueZ radio speaks through.
find_path(SDBUS_INCLUDE_DIR systemd/sd-bus.h REQUIRED)
find_library(SYSTEMD_LIBRARY systemd REQUIRED)
# libsecret, the Secret Service client the keyring keychain stores its secrets through.
pkg_check_modules(LIBSECRET REQUIRED libsecret-1)

add_library(vanyx_deps_public INTERFACE)
target_link_libraries(vanyx_deps_public INTERFACE nlohmann_json::nlohmann_json fmt::fmt Threads::Threads)

add_library(vanyx_deps_private INTERFACE)
# The private libraries' headers and settings are the SDK's own compile's: a static package exports this target
# for its link libraries only, since no installed header includes a private library's header.
target_include_directories(vanyx_deps_private INTERFACE
  "$<BUILD_INTERFACE:${ASIO_INCLUDE_DIR};${MBEDTLS_INCLUDE_DIR};${SDBUS_INCLUDE_DIR};${LIBSECRET_INCLUDE_DIRS}>")
target_compile_definitions(vanyx_deps_private INTERFACE "$<BUILD_INTERFACE:ASIO_STANDALONE;ASIO_NO_DEPRECATED>")
target_link_libraries(vanyx_deps_private INTERFACE
  OpenSSL::SSL OpenSSL::Crypto ZLIB::ZLIB CURL::libcurl
  ${MBEDTLS_LIBRARY} ${MBEDX509_LIBRARY} ${MBEDCRYPTO_LIBRARY} ${SYSTEMD_LIBRARY} ${LIBSECRET_LINK_LIBRARIES})

if(VANYX_BUILD_TESTS OR VANYX_BUILD_BENCH)
  find_package(GTest REQUIRED)
endif()
if(VANYX_BUILD_TESTS OR VANYX_BUILD_BENCH OR VANYX_BUILD_EXAMPLES)
  pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
endif()
if(VANYX_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()

find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
  set(CMAKE_CXX_COMPILER_LAUNCHER "${CCACHE_PROGRAM}")
  set(CMAKE_C_COMPILER_LAUNCHER "${CCACHE_PROGRAM}")
endif()
