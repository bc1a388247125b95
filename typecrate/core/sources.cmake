# Sources of the portable Typecrate core, shared by the library and the
# benchmark's unsanitized copy of it.
set(TYPECRATE_CORE_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/typecrate.cpp
  ${CMAKE_CURRENT_LIST_DIR}/codecs.cpp
  ${CMAKE_CURRENT_LIST_DIR}/codec_io.cpp
  ${CMAKE_CURRENT_LIST_DIR}/bin_codec.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ben_codec.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pending_codecs.cpp
  ${CMAKE_CURRENT_LIST_DIR}/memory_stream.cpp
  ${CMAKE_CURRENT_LIST_DIR}/decimal.cpp
  ${CMAKE_CURRENT_LIST_DIR}/hex.cpp
  ${CMAKE_CURRENT_LIST_DIR}/utf.cpp)
