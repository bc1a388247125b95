# Native (host clang) build of the portable libraries only: no Windows header,
# unit tests under AddressSanitizer and UBSan, libFuzzer targets and benchmarks.
# Portable libraries add themselves here as they arrive.
option(DESKSHELL_SANITIZE "Build with AddressSanitizer and UBSan" ON)
if(DESKSHELL_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=address,undefined)
  # Coverage hooks in every library, so the fuzz targets see into the code they test.
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    add_compile_options(-fsanitize=fuzzer-no-link)
  endif()
endif()
include_directories(${CMAKE_SOURCE_DIR})

set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)

# The core's dependencies from Debian's packages, under the names the Windows
# build gives them (cmake/Dependencies.cmake).
find_package(expat 2.4 CONFIG REQUIRED)  # amplification limits against entity expansion
find_library(DESKSHELL_MBEDCRYPTO mbedcrypto REQUIRED)
find_path(DESKSHELL_MBEDTLS_INCLUDE mbedtls/base64.h REQUIRED)
add_library(deps_mbedcrypto UNKNOWN IMPORTED GLOBAL)
set_target_properties(deps_mbedcrypto PROPERTIES
  IMPORTED_LOCATION ${DESKSHELL_MBEDCRYPTO}
  INTERFACE_INCLUDE_DIRECTORIES ${DESKSHELL_MBEDTLS_INCLUDE})

# GoogleTest from Debian's sources, built with the same (sanitizer) flags.
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)

# deskshell_native_test(<name> SOURCES ... LIBS ...)
function(deskshell_native_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE GTest::gtest GTest::gmock GTest::gtest_main ${T_LIBS})
  add_test(NAME ${name} COMMAND ${name} --gtest_color=no)
endfunction()

# deskshell_portable_test(<name> SOURCES ... LIBS ...): the same test sources
# run natively here and under Wine in the x86_64 build (cmake/WineTest.cmake).
function(deskshell_portable_test name)
  deskshell_native_test(${name} ${ARGN})
endfunction()

# Seconds each fuzz target runs in the test suite (0: build only).
set(DESKSHELL_FUZZ_SECONDS 25 CACHE STRING "Seconds each fuzz target runs under ctest")

# deskshell_fuzzer(<name> SOURCES ... LIBS ... [CORPUS dir]): built only with
# clang. With a seed corpus it also runs as a ctest test for
# DESKSHELL_FUZZ_SECONDS; new inputs go to build/fuzz-corpus/<name>, a finding
# fails the test and leaves its reproducer in build/fuzz-findings.
function(deskshell_fuzzer name)
  cmake_parse_arguments(T "" "CORPUS" "SOURCES;LIBS" ${ARGN})
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    return()
  endif()
  add_executable(${name} ${T_SOURCES})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${name} PRIVATE ${T_LIBS})
  if(T_CORPUS AND DESKSHELL_FUZZ_SECONDS GREATER 0)
    set(work ${CMAKE_BINARY_DIR}/fuzz-corpus/${name})
    set(findings ${CMAKE_BINARY_DIR}/fuzz-findings)
    file(MAKE_DIRECTORY ${work} ${findings})
    add_test(NAME ${name}_run
             COMMAND ${name} -max_total_time=${DESKSHELL_FUZZ_SECONDS} -timeout=10 -rss_limit_mb=2048
                     -print_final_stats=1 -artifact_prefix=${findings}/${name}-
                     ${work} ${T_CORPUS})
    set_tests_properties(${name}_run PROPERTIES LABELS fuzz TIMEOUT 300)
  endif()
endfunction()

foreach(dir IN LISTS DESKSHELL_PORTABLE_DIRS DESKSHELL_NATIVE_DIRS)
  add_subdirectory(${dir})
endforeach()
