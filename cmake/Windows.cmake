# Compiler settings shared by every Windows target. C++20 for designated
# initialisers (each hub's settings are filled by name).
set(CMAKE_CXX_STANDARD 20)
add_compile_definitions(
  UNICODE _UNICODE
  _WIN32_WINNT=0x0601 WINVER=0x0601 _WIN32_IE=0x0800 NTDDI_VERSION=0x06010000
  NOMINMAX STRICT)
add_compile_options(-Wall -Wextra -Wno-unused-parameter -Wno-missing-field-initializers
                    -Wno-cast-function-type)
# 32-bit builds check the same sources for pointer-through-int mistakes.
add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-Wno-class-memaccess>)

# Test hooks of the hubs and programs (common/hub/hub_test_settings.h: settings
# that tests set in-process or through <MODULE>_TEST_SETTINGS) and a real
# ATLASSERT: on in the x86_64 test build, off in the i686 shipping build, which
# then reads no test-settings variable and asserts nothing.
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(_deskshell_hooks_default ON)
else()
  set(_deskshell_hooks_default OFF)
endif()
option(DESKSHELL_HUB_TEST_HOOKS "Test settings of hubs and programs, and real ATLASSERTs (never shipped)"
       ${_deskshell_hooks_default})
if(DESKSHELL_HUB_TEST_HOOKS)
  if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    message(FATAL_ERROR "DESKSHELL_HUB_TEST_HOOKS must stay OFF in the i686 shipping build: "
                        "its modules would read test settings from the environment")
  endif()
  add_compile_definitions(DESKSHELL_HUB_TEST_HOOKS DESKSHELL_ATL_ASSERTS)
endif()

# Everything includes from the source root ("common/...") plus the ATL subset.
include_directories(${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/atl/include)

# All binaries land in one folder, like the product's Program folder.
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
set(CMAKE_LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
set(CMAKE_ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/lib)

# i686: the .def files name the stdcall exports (DllGetClassObject@12) undecorated.
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  add_link_options(-Wl,--enable-stdcall-fixup)
endif()
