# Every dependency comes from Debian packages (scripts/deps.sh installs them).
find_package(PkgConfig REQUIRED)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
pkg_check_modules(SECP256K1 REQUIRED IMPORTED_TARGET libsecp256k1)
pkg_check_modules(SQLITE3 REQUIRED IMPORTED_TARGET sqlite3)  # the accounts' history
pkg_check_modules(YAML_CPP REQUIRED IMPORTED_TARGET yaml-cpp)  # the metrics endpoint's web configuration
pkg_check_modules(LIBCRYPT REQUIRED IMPORTED_TARGET libcrypt)  # bcrypt, for the metrics endpoint's logins
find_package(CURL REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(ZLIB REQUIRED)  # the user-log files of older days are gzipped
find_package(Boost 1.74 REQUIRED)
find_package(Threads REQUIRED)
find_package(nlohmann_json 3.10 REQUIRED)
find_package(fmt REQUIRED)
find_package(spdlog REQUIRED)
# campaign_desk's allocator. Under the runner's load (a hundred threads, TLS
# connections opened and closed all day) glibc's malloc keeps the holes its
# per-thread arenas fragment into, and the resident size creeps up for hours;
# jemalloc gives the pages of freed memory back. The sanitizers bring
# allocators of their own.
if(CAMPAIGN_DESK_JEMALLOC AND NOT (CAMPAIGN_DESK_ASAN OR CAMPAIGN_DESK_TSAN OR CAMPAIGN_DESK_FUZZ))
  pkg_check_modules(JEMALLOC REQUIRED IMPORTED_TARGET jemalloc)
endif()
find_package(CLI11 QUIET)
if(NOT CLI11_FOUND)
  find_path(CLI11_INCLUDE_DIR CLI/CLI.hpp REQUIRED)
  add_library(CLI11::CLI11 INTERFACE IMPORTED)
  target_include_directories(CLI11::CLI11 INTERFACE ${CLI11_INCLUDE_DIR})
endif()

if(CAMPAIGN_DESK_BUILD_TESTS)
  find_package(GTest REQUIRED)
endif()
if(CAMPAIGN_DESK_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()
if(CAMPAIGN_DESK_BUILD_GUI)
  find_package(Qt6 REQUIRED COMPONENTS Widgets Charts Test)
endif()

# Compiler warnings for the project's own targets.
add_library(campaign_desk_warnings INTERFACE)
target_compile_options(campaign_desk_warnings INTERFACE -Wall -Wextra -Wpedantic -Wno-missing-field-initializers)
