// A DLL that starts its own copy of the statistics reporter, for the test that
// frees such a DLL while the reporter's threads run.
#include <windows.h>

#include "common/stat_report.h"
#include "stat_test_util.h"

extern "C" int __cdecl StartStatReporter(int port, const wchar_t* config, const wchar_t* logs, const wchar_t* mutex,
                                         const wchar_t* event)
{
    const common::StatReporterOptions options =
        stattest::TestOptions(static_cast<unsigned short>(port), config, logs, mutex, L"StatProbe", true);
    common::SetStatReporterDefaultsForTest([options] { return options; });
    CStatMgrReport::GetInstance().AddStat(event, nullptr);
    return 1;
}
