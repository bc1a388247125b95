# The protocol compiler must be the runtime's own version: generated code checks
# the runtime's version only when it runs, and a mismatch there ends the process.
# Included by Dependencies.cmake (PROTOC, RUNTIME_VERSION set), or run alone:
#   cmake -DPROTOC=<protoc> -DRUNTIME_VERSION=<x.y.z[.w]> -P check_protoc.cmake
if(NOT PROTOC)
  message(FATAL_ERROR "protoc not found (package protobuf-compiler, scripts/setup.sh installs it)")
endif()
execute_process(COMMAND ${PROTOC} --version OUTPUT_VARIABLE _protoc_out ERROR_VARIABLE _protoc_err
                RESULT_VARIABLE _protoc_rc OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT _protoc_rc EQUAL 0 OR NOT _protoc_out MATCHES "^libprotoc ([0-9]+\\.[0-9]+\\.[0-9]+)")
  message(FATAL_ERROR "${PROTOC} --version did not name a version: ${_protoc_out}${_protoc_err}")
endif()
set(_protoc_version ${CMAKE_MATCH_1})
# The runtime's package version may carry a fourth component (3.21.12.0).
string(REGEX MATCH "^[0-9]+\\.[0-9]+\\.[0-9]+" _runtime_version "${RUNTIME_VERSION}")
if(NOT _protoc_version VERSION_EQUAL _runtime_version)
  message(FATAL_ERROR "protoc ${_protoc_version} (${PROTOC}) does not match the protobuf runtime "
                      "${_runtime_version} of the dependency cache: install the protobuf-compiler "
                      "package of the runtime's Debian source, or set DESKSHELL_PROTOC to a protoc "
                      "${_runtime_version}")
endif()
