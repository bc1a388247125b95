#include "crashcatch/crashcatch_settings.h"

#if defined(DESKSHELL_HUB_TEST_HOOKS)
#include "common/stat_report.h"
#include "shells/shell_common/shell_test_settings.h"
#endif

namespace crashcatch
{

void ApplyTestSettings()
{
#if defined(DESKSHELL_HUB_TEST_HOOKS)
    const std::wstring& stat = shells::ShellTest().stat;
    if (!stat.empty()) common::UseStatServerForTest(stat);
#endif
}

} // namespace crashcatch
