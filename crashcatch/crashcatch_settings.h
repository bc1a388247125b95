// The crash handler's test settings: in the test build, the statistics
// reporter's endpoint `stat=<host>:<port>` of SHELLS_TEST_SETTINGS (the shells'
// settings, shells/shell_common/shell_test_settings.h); nothing in the shipping
// build.
#pragma once

namespace crashcatch
{

// Before the reporter is made.
void ApplyTestSettings();

} // namespace crashcatch
