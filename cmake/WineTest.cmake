# Tests of the Windows build run under Wine: a 64-bit loader, a throwaway prefix
# in the build folder that is sandboxed before any test runs, and a persistent
# wineserver for the whole run (a test fixture starts and stops it).
find_program(WINE64_LOADER NAMES wine64 PATHS /usr/lib/wine /usr/lib64/wine NO_DEFAULT_PATH)
find_program(WINE64_LOADER NAMES wine64)
find_program(WINESERVER NAMES wineserver64 wineserver PATHS /usr/lib/wine NO_DEFAULT_PATH)
find_program(WINESERVER NAMES wineserver)

set(WINE_TEST_PREFIX ${CMAKE_BINARY_DIR}/wineprefix)
if(CMAKE_SIZEOF_VOID_P EQUAL 8 AND WINE64_LOADER)
  set(WINE_TESTS ON)
  set(CMAKE_CROSSCOMPILING_EMULATOR bash ${CMAKE_SOURCE_DIR}/scripts/wine-run.sh ${WINE64_LOADER})
  # The binaries live on the prefix's drive C: (C:\Deskshell\Program), so that
  # module paths are ordinary Windows paths; the prefix has no other drive.
  set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${WINE_TEST_PREFIX}/drive_c/Deskshell/Program)
  set(CMAKE_LIBRARY_OUTPUT_DIRECTORY ${CMAKE_RUNTIME_OUTPUT_DIRECTORY})
else()
  # The 32-bit shipping build is compiled and linked, not run: 32-bit Wine
  # cannot run on this kernel.
  set(WINE_TESTS OFF)
endif()

set(WINE_TEST_ENV
  "WINEPREFIX=${WINE_TEST_PREFIX}"
  "HOME=${WINE_TEST_PREFIX}/home"
  "WINEDEBUG=-all"
  "WINEDLLOVERRIDES=mscoree,mshtml=;winemenubuilder.exe=d"
  "DISPLAY=")

if(WINE_TESTS)
  add_test(NAME wine_prefix_start
           COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/wine-prefix.sh start ${WINE_TEST_PREFIX}
                   ${WINE64_LOADER} ${WINESERVER})
  set_tests_properties(wine_prefix_start PROPERTIES FIXTURES_SETUP wine TIMEOUT 300)
  add_test(NAME wine_prefix_stop
           COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/wine-prefix.sh stop ${WINE_TEST_PREFIX}
                   ${WINE64_LOADER} ${WINESERVER})
  set_tests_properties(wine_prefix_stop PROPERTIES FIXTURES_CLEANUP wine)
  # Host-side proof that the prefix cannot reach the real machine.
  add_test(NAME wine_prefix_sandboxed
           COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/wine-prefix.sh check ${WINE_TEST_PREFIX}
                   ${WINE64_LOADER} ${WINESERVER})
  set_tests_properties(wine_prefix_sandboxed PROPERTIES FIXTURES_REQUIRED wine)
endif()

# deskshell_add_test(<name> SOURCES ... [LIBS ...] [DEPENDS ...] [TIMEOUT s])
# A GoogleTest executable run as one ctest test under Wine, with the working
# folder set to the binaries' folder so tests can load DLLs built beside them.
function(deskshell_add_test name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS;DEPENDS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE GTest::gtest GTest::gmock GTest::gtest_main ${T_LIBS})
  if(T_DEPENDS)
    add_dependencies(${name} ${T_DEPENDS})
  endif()
  if(WINE_TESTS)
    add_test(NAME ${name} COMMAND ${name} --gtest_color=no
             WORKING_DIRECTORY ${CMAKE_RUNTIME_OUTPUT_DIRECTORY})
    if(NOT T_TIMEOUT)
      set(T_TIMEOUT 300)
    endif()
    set_tests_properties(${name} PROPERTIES
      ENVIRONMENT "${WINE_TEST_ENV}"
      FIXTURES_REQUIRED wine
      TIMEOUT ${T_TIMEOUT})
  endif()
endfunction()

# deskshell_portable_test(<name> SOURCES ... LIBS ...): the same test sources
# run under Wine here and natively with sanitizers (cmake/Native.cmake).
function(deskshell_portable_test name)
  deskshell_add_test(${name} ${ARGN})
endfunction()
