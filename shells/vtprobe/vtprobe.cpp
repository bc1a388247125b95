// Vtprobe: runs the virtualisation probe once and answers its result as the
// exit code, in ZynConfig.ini beside itself (IsSupportVTX, "null" while it
// runs) and as "szRet:<n>" on standard output. A probe started while another
// runs waits for the other's answer in the file instead of running the tool
// again.
#include <windows.h>

#include <atlstr.h>

#include <cstdio>
#include <string>

#include "common/ini.h"
#include "common/logging.h"
#include "common/module_path.h"
#include "common/shared_names.h"
#include "shells/shell_common/shell_startup.h"
#include "shells/shell_common/shell_test_settings.h"
#include "shells/vtprobe/probe_hav.h"

namespace
{

// How often and how far apart a waiting probe reads the running probe's answer.
constexpr int kAnswerReads = 200;
constexpr DWORD kAnswerReadPauseMs = 100;

// The answer of a probe that ran: "0" to "3" exactly; anything else ("null",
// a negative code, an earlier run's leftovers) is no answer.
bool ReadAnswer(const ATL::CStringW& config, int& answer)
{
    const ATL::CStringW value = common::ReadIniString(config, names::kSectionSetting, names::kKeyIsSupportVtx,
                                                      names::kVtxProbing, names::kConfigValueChars);
    if (value.GetLength() != 1 || value[0] < L'0' || value[0] > L'3') return false;
    answer = value[0] - L'0';
    return true;
}

int WaitForRunningProbe(const ATL::CStringW& config)
{
    for (int read = 0; read < kAnswerReads; ++read)
    {
        int answer = 0;
        if (ReadAnswer(config, answer)) return answer;
        ::Sleep(kAnswerReadPauseMs);
    }
    return names::kVtxDetectionFailed;
}

void WriteAnswer(const ATL::CStringW& config, const std::wstring& value)
{
    common::WriteIniString(names::kSectionSetting, names::kKeyIsSupportVtx, value, config);
}

} // namespace

int wmain()
{
    shells::HardenDllSearch();
    const shells::SingleInstance instance(shells::ShellMutexName(names::kVtprobeMutex));
    shells::ConfigureLogging();
    const ATL::CStringW config = common::HostRelativePath(names::kConfigIniBesideModule);
    if (instance.AnotherRuns()) return WaitForRunningProbe(config);

    WriteAnswer(config, names::kVtxProbing);
    const int result = vtprobe::ProbeHav(shells::ToolWaitMs(vtprobe::kHavToolWaitMs));
    std::printf("szRet:%d\n", result);
    std::fflush(stdout);
    WriteAnswer(config, std::to_wstring(result));
    // A negative result leaves the process as its DWORD.
    return result;
}
