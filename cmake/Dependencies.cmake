# Third-party libraries from the cache that scripts/deps.sh builds.
if(NOT DEPS_ROOT)
  execute_process(COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/deps.sh
                  OUTPUT_VARIABLE _deps_out OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE _deps_rc)
  if(NOT _deps_rc EQUAL 0)
    message(FATAL_ERROR "scripts/deps.sh failed")
  endif()
  string(REGEX REPLACE ".*\n" "" _deps_out "${_deps_out}")
  set(DEPS_ROOT ${_deps_out} CACHE PATH "Dependency cache built by scripts/deps.sh")
endif()

# A build folder that moves to another cache (a changed recipe) forgets the
# package folders it found in the old one.
if(NOT "${DEPS_ROOT}" STREQUAL "${_DEPS_ROOT_FOUND}")
  foreach(_pkg GTest jsoncpp expat log4cplus protobuf)
    unset(${_pkg}_DIR CACHE)
  endforeach()
  set(_DEPS_ROOT_FOUND "${DEPS_ROOT}" CACHE INTERNAL "The cache the package folders were found in")
endif()

if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(DEPS_ARCH x86_64)
else()
  set(DEPS_ARCH i686)
endif()
set(DEPS_PREFIX ${DEPS_ROOT}/${DEPS_ARCH})
# A changed recipe gives a new cache folder: forget what earlier configure runs
# found in an older one (the packages' _DIR entries), so everything relinks.
get_cmake_property(_deps_cache_vars CACHE_VARIABLES)
foreach(_var IN LISTS _deps_cache_vars)
  get_property(_val CACHE ${_var} PROPERTY VALUE)
  if(NOT _var STREQUAL "DEPS_ROOT" AND _val MATCHES "/deskshell-deps/" AND NOT _val MATCHES "^${DEPS_ROOT}/")
    unset(${_var} CACHE)
  endif()
endforeach()
list(APPEND CMAKE_FIND_ROOT_PATH ${DEPS_PREFIX})
list(APPEND CMAKE_PREFIX_PATH ${DEPS_PREFIX})

find_package(GTest CONFIG REQUIRED)
find_package(jsoncpp CONFIG REQUIRED)
find_package(expat CONFIG REQUIRED)
find_package(log4cplus CONFIG REQUIRED)
find_package(protobuf CONFIG REQUIRED)

# The cache builds the runtime without the protocol compiler: the host's protoc
# generates the code, and must be of the runtime's version.
find_program(DESKSHELL_PROTOC protoc NO_CMAKE_FIND_ROOT_PATH)
set(PROTOC ${DESKSHELL_PROTOC})
set(RUNTIME_VERSION ${protobuf_VERSION})
include(${CMAKE_CURRENT_LIST_DIR}/check_protoc.cmake)
if(NOT TARGET protobuf::protoc)
  add_executable(protobuf::protoc IMPORTED GLOBAL)
  set_target_properties(protobuf::protoc PROPERTIES IMPORTED_LOCATION ${DESKSHELL_PROTOC})
endif()

add_library(deps_zlib STATIC IMPORTED GLOBAL)
set_target_properties(deps_zlib PROPERTIES
  IMPORTED_LOCATION /usr/${MINGW_TRIPLET}/lib/libz.a
  INTERFACE_INCLUDE_DIRECTORIES /usr/${MINGW_TRIPLET}/include)

add_library(deps_png STATIC IMPORTED GLOBAL)
set_target_properties(deps_png PROPERTIES
  IMPORTED_LOCATION ${DEPS_PREFIX}/lib/libpng16.a
  INTERFACE_INCLUDE_DIRECTORIES ${DEPS_PREFIX}/include
  INTERFACE_LINK_LIBRARIES deps_zlib)

add_library(deps_qrencode STATIC IMPORTED GLOBAL)
set_target_properties(deps_qrencode PROPERTIES
  IMPORTED_LOCATION ${DEPS_PREFIX}/lib/libqrencode.a
  INTERFACE_INCLUDE_DIRECTORIES ${DEPS_PREFIX}/include)

add_library(deps_mbedcrypto STATIC IMPORTED GLOBAL)
set_target_properties(deps_mbedcrypto PROPERTIES
  IMPORTED_LOCATION ${DEPS_PREFIX}/lib/libmbedcrypto.a
  INTERFACE_INCLUDE_DIRECTORIES ${DEPS_PREFIX}/include
  INTERFACE_LINK_LIBRARIES bcrypt)

# TinyXML and minizip ship no build files of their own: their few sources are
# compiled here, from the unpacked upstream tarballs in the cache.
set(_tinyxml ${DEPS_ROOT}/src/tinyxml)
add_library(deps_tinyxml STATIC
  ${_tinyxml}/tinyxml.cpp ${_tinyxml}/tinyxmlparser.cpp
  ${_tinyxml}/tinyxmlerror.cpp ${_tinyxml}/tinystr.cpp)
target_compile_definitions(deps_tinyxml PUBLIC TIXML_USE_STL)
target_include_directories(deps_tinyxml SYSTEM PUBLIC ${_tinyxml})
target_compile_options(deps_tinyxml PRIVATE -w)

set(_minizip ${DEPS_ROOT}/src/minizip)
add_library(deps_minizip STATIC
  ${_minizip}/ioapi.c ${_minizip}/unzip.c ${_minizip}/zip.c ${_minizip}/iowin32.c)
target_include_directories(deps_minizip SYSTEM PUBLIC ${_minizip})
target_link_libraries(deps_minizip PUBLIC deps_zlib)
target_compile_options(deps_minizip PRIVATE -w)
