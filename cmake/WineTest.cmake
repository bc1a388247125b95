# Tests of the Windows build run under Wine: a 64-bit loader, a throwaway prefix
# in the build folder that is sandboxed before any test runs, and a persistent
# wineserver for the whole run (a test fixture starts and stops it).
find_program(WINE64_LOADER NAMES wine64 PATHS /usr/lib/wine /usr/lib64/wine NO_DEFAULT_PATH)
find_program(WINE64_LOADER NAMES wine64)
find_program(WINESERVER NAMES wineserver64 wineserver PATHS /usr/lib/wine NO_DEFAULT_PATH)
find_program(WINESERVER NAMES wineserver)

set(WINE_TEST_PREFIX ${CMAKE_BINARY_DIR}/wineprefix)
# DESKSHELL_NO_WINE_TESTS: a 64-bit build that only makes programs (the i686
# build's GuestctlX64.exe).
if(CMAKE_SIZEOF_VOID_P EQUAL 8 AND WINE64_LOADER AND NOT DESKSHELL_NO_WINE_TESTS)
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

# winedbg is off: a crashing test ends at once instead of waiting for the debugger.
set(WINE_TEST_ENV
  "WINEPREFIX=${WINE_TEST_PREFIX}"
  "HOME=${WINE_TEST_PREFIX}/home"
  "WINEDEBUG=-all"
  "WINEDLLOVERRIDES=mscoree,mshtml=;winemenubuilder.exe=d;winedbg.exe=d"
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

# deskshell_add_test(<name> SOURCES ... [LIBS ...] [DEPENDS ...] [TIMEOUT s] [ISOLATED])
# A GoogleTest executable run under Wine, with the working folder set to the
# binaries' folder so tests can load DLLs built beside them. Without ISOLATED
# the whole program is one ctest test. With ISOLATED each TEST/TEST_F of the
# sources becomes a ctest test of its own process (named <name>.<Suite>.<Case>),
# for code that keeps process-wide state. The cases are read from the sources
# when CMake configures: listing them by running the program would start Wine
# during the build.
function(deskshell_add_test name)
  cmake_parse_arguments(T "ISOLATED" "TIMEOUT" "SOURCES;LIBS;DEPENDS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE GTest::gtest GTest::gmock GTest::gtest_main ${T_LIBS})
  if(T_DEPENDS)
    add_dependencies(${name} ${T_DEPENDS})
  endif()
  if(NOT WINE_TESTS)
    return()
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set(_cases "")
  if(T_ISOLATED)
    foreach(_src IN LISTS T_SOURCES)
      get_filename_component(_path ${_src} ABSOLUTE)
      set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_path})
      file(STRINGS ${_path} _lines REGEX "^[ 	]*TEST(_F)?[ 	]*\\(")
      foreach(_line IN LISTS _lines)
        if(_line MATCHES "TEST(_F)?[ 	]*\\([ 	]*([A-Za-z0-9_]+)[ 	]*,[ 	]*([A-Za-z0-9_]+)[ 	]*\\)")
          list(APPEND _cases "${CMAKE_MATCH_2}.${CMAKE_MATCH_3}")
        endif()
      endforeach()
    endforeach()
    if(NOT _cases)
      message(FATAL_ERROR "${name}: ISOLATED but no TEST or TEST_F found in its sources")
    endif()
  endif()
  if(_cases)
    set(_tests "")
    foreach(_case IN LISTS _cases)
      add_test(NAME ${name}.${_case} COMMAND ${name} --gtest_color=no --gtest_filter=${_case}
               WORKING_DIRECTORY ${CMAKE_RUNTIME_OUTPUT_DIRECTORY})
      list(APPEND _tests ${name}.${_case})
    endforeach()
  else()
    add_test(NAME ${name} COMMAND ${name} --gtest_color=no
             WORKING_DIRECTORY ${CMAKE_RUNTIME_OUTPUT_DIRECTORY})
    set(_tests ${name})
  endif()
  _deskshell_wine_test_properties("${_tests}" ${T_TIMEOUT} "")
endfunction()

# The prefix, the fixture and a timeout for Wine tests; `env` adds variables.
function(_deskshell_wine_test_properties tests timeout env)
  # Wine's WinINet honours the proxy variables; tests talk to 127.0.0.1 only.
  set_tests_properties(${tests} PROPERTIES
    ENVIRONMENT "${WINE_TEST_ENV};${env}"
    ENVIRONMENT_MODIFICATION "http_proxy=unset:;https_proxy=unset:;HTTP_PROXY=unset:;HTTPS_PROXY=unset:;all_proxy=unset:;ALL_PROXY=unset:;no_proxy=unset:;NO_PROXY=unset:"
    FIXTURES_REQUIRED wine
    TIMEOUT ${timeout})
endfunction()

# deskshell_add_test_run(<name> PROGRAM <test target> [ARGS ...] [ENV var=value ...])
# One more run of a test program made by deskshell_add_test, with its own
# arguments and environment (Wine takes the locale, and so the ANSI code page,
# from the Linux side's LC_ALL).
function(deskshell_add_test_run name)
  cmake_parse_arguments(R "" "PROGRAM" "ARGS;ENV" ${ARGN})
  if(NOT WINE_TESTS)
    return()
  endif()
  add_test(NAME ${name} COMMAND ${R_PROGRAM} --gtest_color=no ${R_ARGS}
           WORKING_DIRECTORY ${CMAKE_RUNTIME_OUTPUT_DIRECTORY})
  _deskshell_wine_test_properties(${name} 300 "${R_ENV}")
endfunction()

# deskshell_portable_test(<name> SOURCES ... LIBS ...): the same test sources
# run under Wine here and natively with sanitizers (cmake/Native.cmake).
function(deskshell_portable_test name)
  deskshell_add_test(${name} ${ARGN})
endfunction()
