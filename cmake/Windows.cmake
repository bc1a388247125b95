# Compiler settings shared by every Windows target.
add_compile_definitions(
  UNICODE _UNICODE
  _WIN32_WINNT=0x0601 WINVER=0x0601 _WIN32_IE=0x0800 NTDDI_VERSION=0x06010000
  NOMINMAX STRICT)
add_compile_options(-Wall -Wextra -Wno-unused-parameter -Wno-missing-field-initializers
                    -Wno-cast-function-type)
# 32-bit builds check the same sources for pointer-through-int mistakes.
add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-Wno-class-memaccess>)

# Everything includes from the source root ("common/...") plus the ATL subset.
include_directories(${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/platform/atl/include)

# All binaries land in one folder, like the product's Program folder.
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
set(CMAKE_LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
set(CMAKE_ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/lib)

# i686: the .def files name the stdcall exports (DllGetClassObject@12) undecorated.
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  add_link_options(-Wl,--enable-stdcall-fixup)
endif()
