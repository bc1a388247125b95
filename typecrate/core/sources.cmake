# Sources of the portable Typecrate core, shared by the library and the
# benchmark's unsanitized copy of it. Code page 936 comes from Windows in the
# Windows build and from iconv natively.
set(TYPECRATE_CORE_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/typecrate.cpp
  ${CMAKE_CURRENT_LIST_DIR}/codecs.cpp
  ${CMAKE_CURRENT_LIST_DIR}/codec_io.cpp
  ${CMAKE_CURRENT_LIST_DIR}/bin_codec.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ben_codec.cpp
  ${CMAKE_CURRENT_LIST_DIR}/xml_writer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/xml_reader.cpp
  ${CMAKE_CURRENT_LIST_DIR}/xml_text.cpp
  ${CMAKE_CURRENT_LIST_DIR}/json_codec.cpp
  ${CMAKE_CURRENT_LIST_DIR}/http_codec.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ini_codec.cpp
  ${CMAKE_CURRENT_LIST_DIR}/log_codec.cpp
  ${CMAKE_CURRENT_LIST_DIR}/base64.cpp
  ${CMAKE_CURRENT_LIST_DIR}/code_page.cpp
  ${CMAKE_CURRENT_LIST_DIR}/memory_stream.cpp
  ${CMAKE_CURRENT_LIST_DIR}/decimal.cpp
  ${CMAKE_CURRENT_LIST_DIR}/hex.cpp
  ${CMAKE_CURRENT_LIST_DIR}/utf.cpp)
if(WIN32)
  list(APPEND TYPECRATE_CORE_SOURCES ${CMAKE_CURRENT_LIST_DIR}/code_page_windows.cpp)
else()
  list(APPEND TYPECRATE_CORE_SOURCES ${CMAKE_CURRENT_LIST_DIR}/code_page_iconv.cpp)
endif()
# expat for the XML reader, mbedtls for base64: the same Debian versions in
# both builds (built for MinGW by scripts/deps.sh, Debian's packages natively).
set(TYPECRATE_CORE_LIBS expat::expat deps_mbedcrypto)
