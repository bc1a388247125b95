# The protocol compiler check (cmake/check_protoc.cmake) with stand-in
# compilers: the runtime's version passes, any other fails and says why.
#   cmake -DCHECK=<check_protoc.cmake> -DWORK=<folder> -P protoc_version_check.cmake
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})

function(run_check version runtime out_rc out_err)
  set(protoc ${WORK}/protoc-${version})
  file(WRITE ${protoc} "#!/bin/sh\necho 'libprotoc ${version}'\n")
  file(CHMOD ${protoc} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
  execute_process(COMMAND ${CMAKE_COMMAND} -DPROTOC=${protoc} -DRUNTIME_VERSION=${runtime} -P ${CHECK}
                  RESULT_VARIABLE rc ERROR_VARIABLE err)
  set(${out_rc} ${rc} PARENT_SCOPE)
  set(${out_err} "${err}" PARENT_SCOPE)
endfunction()

run_check(3.21.12 3.21.12.0 rc err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "a protoc of the runtime's version was refused: ${err}")
endif()
foreach(other 3.6.1 3.21.11 4.21.12)
  run_check(${other} 3.21.12.0 rc err)
  string(REGEX REPLACE "[ \n]+" " " err "${err}")
  if(rc EQUAL 0 OR NOT err MATCHES "protoc ${other} .* does not match the protobuf runtime 3\\.21\\.12")
    message(FATAL_ERROR "protoc ${other} against runtime 3.21.12: rc ${rc}, ${err}")
  endif()
endforeach()
