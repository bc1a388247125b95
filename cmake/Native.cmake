# Native (host clang) build of the portable libraries only: no Windows header,
# unit tests under AddressSanitizer and UBSan, libFuzzer targets and benchmarks.
# Portable libraries add themselves here as they arrive.
option(DESKSHELL_SANITIZE "Build with AddressSanitizer and UBSan" ON)
if(DESKSHELL_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=address,undefined)
endif()
find_package(GTest REQUIRED)
include_directories(${CMAKE_SOURCE_DIR})

# deskshell_native_test(<name> SOURCES ... LIBS ...)
function(deskshell_native_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE GTest::gtest GTest::gtest_main ${T_LIBS})
  add_test(NAME ${name} COMMAND ${name} --gtest_color=no)
endfunction()

# deskshell_fuzzer(<name> SOURCES ... LIBS ...): built only with clang.
function(deskshell_fuzzer name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    add_executable(${name} ${T_SOURCES})
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_libraries(${name} PRIVATE ${T_LIBS})
  endif()
endfunction()

foreach(dir IN LISTS DESKSHELL_PORTABLE_DIRS)
  add_subdirectory(${dir})
endforeach()
