#include "platform/tool_standins/testkit/standin_kit.h"

#include "common/handles.h"
#include "platform/tool_standins/standin_io.h"
#include "platform/vbox_com/model/journal.h"
#include "platform/vbox_com/model/json_io.h"
#include "platform/vbox_com/model/text.h"

#include <cwchar>

#include "common/process_walk.h"

namespace standins
{
namespace
{
// The built stand-ins lie in "tool_standins" beside the test program.
std::wstring BuiltPath(const wchar_t* name)
{
    return vboxcom::ModuleFolder(nullptr) + L"\\tool_standins\\" + name;
}

std::wstring WithoutExtension(const std::wstring& name)
{
    const size_t dot = name.find_last_of(L'.');
    return dot == std::wstring::npos ? name : name.substr(0, dot);
}

std::wstring Join(const std::wstring& folder, const std::wstring& name)
{
    if (!folder.empty() && (folder.back() == L'\\' || folder.back() == L'/')) return folder + name;
    return folder + L"\\" + name;
}

// The process that started `pid` and its program's file name; 0 when `pid` is
// not running.
DWORD ParentOf(DWORD pid, std::wstring& parentName)
{
    parentName.clear();
    const common::ProcessSnapshot snapshot;
    DWORD parent = 0;
    snapshot.ForEach([&](const PROCESSENTRY32W& entry) {
        if (entry.th32ProcessID == pid) parent = entry.th32ParentProcessID;
        return parent == 0;
    });
    if (parent == 0) return 0;
    snapshot.ForEach([&](const PROCESSENTRY32W& entry) {
        if (entry.th32ProcessID != parent) return true;
        parentName = entry.szExeFile;
        return false;
    });
    return parent;
}
} // namespace

ToolCopy ToolCopy::Adb(const std::wstring& folder, const std::wstring& name)
{
    const std::wstring base = Join(folder, WithoutExtension(name));
    return ToolCopy(BuiltPath(L"adb.exe"), folder, name, base + L".scenario.json", base + L".record.jsonl");
}

ToolCopy ToolCopy::Aapt(const std::wstring& folder, const std::wstring& name)
{
    const std::wstring base = Join(folder, WithoutExtension(name));
    return ToolCopy(BuiltPath(L"aapt.exe"), folder, name, base + L".scenario.json", base + L".record.jsonl");
}

ToolCopy ToolCopy::Recorder(const std::wstring& folder, const std::wstring& name)
{
    const std::wstring base = Join(folder, WithoutExtension(name));
    return ToolCopy(BuiltPath(L"recorder.exe"), folder, name, base + L".scenario.json", base + L".record.jsonl");
}

ToolCopy ToolCopy::HavTool(const std::wstring& folder)
{
    const std::wstring base = Join(folder, L"havtool");
    return ToolCopy(BuiltPath(L"havtool.exe"), folder, L"havtool.exe", base + L".scenario.json", base + L".record.jsonl");
}

ToolCopy ToolCopy::GamepaneBst(const std::wstring& folder)
{
    const std::wstring base = Join(folder, L"GamepaneBst");
    return ToolCopy(BuiltPath(L"GamepaneBst.exe"), folder, L"GamepaneBst.exe", base + L".scenario.json",
                    base + L".record.jsonl");
}

ToolCopy ToolCopy::Guestctl(const std::wstring& folder, const std::wstring& name)
{
    return ToolCopy(BuiltPath(name.c_str()), folder, name, Join(folder, L"guestctl_standin.scenario.json"),
                    Join(folder, L"guestctl_standin.record.jsonl"));
}

ToolCopy::ToolCopy(const std::wstring& built, const std::wstring& folder, const std::wstring& name,
                   const std::wstring& scenario, const std::wstring& record)
    : m_built(built), m_path(Join(folder, name)), m_scenario(scenario), m_record(record)
{
}

bool ToolCopy::Install() const
{
    return ::CopyFileW(m_built.c_str(), m_path.c_str(), FALSE) != FALSE;
}

void ToolCopy::WriteScenario(const Json::Value& scenario) const
{
    vboxcom::WriteFileReplacing(m_scenario, vboxcom::WriteJson(scenario));
}

std::vector<Json::Value> ToolCopy::Records() const
{
    return vboxcom::ReadJournal(m_record);
}

std::vector<std::wstring> RecordArgs(const Json::Value& record)
{
    std::vector<std::wstring> args;
    for (const Json::Value& arg : record["args"]) args.push_back(vboxcom::WideOf(arg));
    return args;
}

std::wstring RecordText(const Json::Value& record, const char* key)
{
    return vboxcom::WideOf(record[key]);
}

std::unique_ptr<testsupport::ChildProcess> StartAdbServer(const std::wstring& path)
{
    auto server = std::make_unique<testsupport::ChildProcess>();
    const std::wstring serve[] = {L"serve"};
    if (!server->Start(path, serve)) return server;
    const std::wstring name = AdbStopEventName(path);
    for (int attempt = 0; attempt < 200 && server->Running(); ++attempt)
    {
        if (common::unique_handle(::OpenEventW(SYNCHRONIZE, FALSE, name.c_str()))) break;
        ::Sleep(50);
    }
    return server;
}

bool IsProcessRunning(DWORD pid)
{
    common::unique_handle process(::OpenProcess(SYNCHRONIZE, FALSE, pid));
    return process && ::WaitForSingleObject(process.get(), 0) == WAIT_TIMEOUT;
}

void EndProcess(DWORD pid)
{
    common::unique_handle process(::OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid));
    if (!process) return;
    ::TerminateProcess(process.get(), 1);
    ::WaitForSingleObject(process.get(), 5000);
}

void EndScriptOf(DWORD pid)
{
    std::wstring name;
    const DWORD parent = ParentOf(pid, name);
    if (parent == 0 || ::_wcsicmp(name.c_str(), L"cmd.exe") != 0) return;
    common::unique_handle script(::OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, parent));
    // The script waits for its stand-in: with the stand-in still running once
    // the handle is held, the id cannot have passed to another process.
    if (!script || !IsProcessRunning(pid)) return;
    ::TerminateProcess(script.get(), 1);
    ::WaitForSingleObject(script.get(), 5000);
}

} // namespace standins
