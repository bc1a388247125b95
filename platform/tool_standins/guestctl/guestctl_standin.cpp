// Stand-in for the VirtualBox control tool, for tests only; built as
// GuestctlX86.exe and GuestctlX64.exe. Each run appends its file name, its
// current folder and its arguments to "guestctl_standin.record.jsonl" beside
// itself, then takes the tool's single-instance mutex as the tool does (a
// second run waits for it within a bound, and exits -1 when the bound runs
// out), and answers the verb from the scenario "guestctl_standin.scenario.json"
// beside itself (README.md).
#include "common/handles.h"
#include "common/shared_names.h"
#include "platform/tool_standins/standin_io.h"
#include "platform/vbox_com/model/json_io.h"
#include "platform/vbox_com/model/text.h"

#include <windows.h>

#include <string>
#include <vector>

namespace
{
constexpr DWORD kDefaultMutexWaitMs = 100 * 1000;
constexpr int kFailure = -1;

const wchar_t* const kVerbs[] = {
    names::kGuestctlVerbCheck,  names::kGuestctlVerbStart,     names::kGuestctlVerbClose,
    names::kGuestctlVerbCheckAndStart, names::kGuestctlVerbRepair, names::kGuestctlVerbUnlock,
    names::kGuestctlVerbReset,  names::kGuestctlVerbCheckRun,  names::kGuestctlVerbRepairHdd,
    names::kGuestctlVerbCloneHdd};

// Both programs share one record and one scenario.
std::wstring FileBeside(const wchar_t* name)
{
    return vboxcom::FolderOf(vboxcom::ModulePath(nullptr)) + L"\\" + name;
}

void Record(const std::vector<std::wstring>& args)
{
    standins::AppendRecord(FileBeside(L"guestctl_standin.record.jsonl"), standins::RunRecord(args));
}

int RunVerb(const std::vector<std::wstring>& args, const Json::Value& scenario)
{
    if (args.size() < 2)
    {
        standins::WriteOut(vboxcom::ToUtf8(names::kGuestctlParamError) + "\n");
        return kFailure;
    }
    const wchar_t* verb = nullptr;
    for (const wchar_t* known : kVerbs)
    {
        if (vboxcom::EqualNoCase(args[1], known)) verb = known;
    }
    if (!verb) return kFailure;

    const Json::Value verbs = scenario.get("verbs", Json::Value(Json::objectValue));
    const Json::Value entry = verbs.isObject() ? verbs.get(vboxcom::ToUtf8(verb), Json::Value()) : Json::Value();
    ::Sleep(standins::Milliseconds(entry, "delayMs"));
    if (verb == names::kGuestctlVerbClose) return 0;
    const Json::Value exitCode = entry.isObject() ? entry.get("exit", Json::Value(0)) : Json::Value(0);
    return exitCode.isInt() ? exitCode.asInt() : 0;
}

int Run()
{
    const std::vector<std::wstring> args = vboxcom::CommandLineArgs();
    Record(args);
    const Json::Value scenario = standins::ReadScenario(FileBeside(L"guestctl_standin.scenario.json"));

    common::unique_handle mutex(::CreateMutexW(nullptr, TRUE, names::kGuestctlMutex));
    if (!mutex) return kFailure;
    if (::GetLastError() == ERROR_ALREADY_EXISTS)
    {
        const Json::Value wait = scenario.get("mutexWaitMs", Json::Value());
        const DWORD waitMs = wait.isUInt() ? wait.asUInt() : kDefaultMutexWaitMs;
        const DWORD result = ::WaitForSingleObject(mutex.get(), waitMs);
        if (result != WAIT_OBJECT_0 && result != WAIT_ABANDONED) return kFailure;
    }
    const int code = RunVerb(args, scenario);
    ::ReleaseMutex(mutex.get());
    return code;
}
} // namespace

int wmain()
{
    try
    {
        return Run();
    }
    catch (...)
    {
        return kFailure;
    }
}
