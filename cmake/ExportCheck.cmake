# deskshell_check_exports(<target> NAMES <name>... [ABSENT <name>...])
# In the 32-bit build, checks after each link that the DLL exports every name
# undecorated (no "name@N", no leading "_"), and none of the ABSENT names.
# Outside programs resolve these entry points by their plain names.
function(deskshell_check_exports target)
  cmake_parse_arguments(E "" "" "NAMES;ABSENT" ${ARGN})
  if(NOT CMAKE_SIZEOF_VOID_P EQUAL 4)
    return()
  endif()
  string(REPLACE ";" "," _names "${E_NAMES}")
  string(REPLACE ";" "," _absent "${E_ABSENT}")
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -DOBJDUMP=${CMAKE_OBJDUMP} -DDLL=$<TARGET_FILE:${target}>
            -DNAMES=${_names} -DABSENT=${_absent}
            -P ${CMAKE_SOURCE_DIR}/cmake/check_exports.cmake
    VERBATIM)
endfunction()
