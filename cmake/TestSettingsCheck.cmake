# deskshell_check_no_test_settings(<target>)
# In builds without test settings (the i686 shipping build), checks after each
# link that the binary names no "<MODULE>_TEST_SETTINGS" variable: the test
# settings' code was left out, not merely unused.
function(deskshell_check_no_test_settings target)
  if(DESKSHELL_HUB_TEST_HOOKS)
    return()
  endif()
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -DBINARY=$<TARGET_FILE:${target}>
            -P ${CMAKE_SOURCE_DIR}/cmake/check_no_test_settings.cmake
    VERBATIM)
endfunction()
