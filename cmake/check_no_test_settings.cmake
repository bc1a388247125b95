# Fails when BINARY holds the wide text "_TEST_SETTINGS" (see TestSettingsCheck.cmake).
file(STRINGS "${BINARY}" _found ENCODING UTF-16LE REGEX "_TEST_SETTINGS")
if(_found)
  message(FATAL_ERROR "${BINARY} carries test settings: ${_found}")
endif()
