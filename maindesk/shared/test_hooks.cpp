#include "maindesk/shared/test_hooks.h"

#include <shellapi.h>

#include <json/json.h>

#include <cwchar>
#include <mutex>

#include "common/elevated_launch.h"
#include "common/handles.h"
#include "common/reboot.h"
#include "common/service_hosts.h"
#include "common/shared_names.h"
#include "common/stat_http.h"
#include "common/stat_report.h"

namespace maindesk::test
{

namespace
{
std::mutex g_lock;
std::wstring g_shellLog;
bool g_shellRun = false;
std::wstring g_rebootLog;
bool g_failToken = false;

Json::Value Text(const wchar_t* text)
{
    return text ? Json::Value(::WideToUtf8(text)) : Json::Value();
}

// One line at the end of the file; callers hold g_lock.
void AppendLine(const std::wstring& path, const Json::Value& value)
{
    if (path.empty()) return;
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    const std::string line = Json::writeString(builder, value) + "\n";
    common::unique_hfile file(::CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                            nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    DWORD written = 0;
    if (file) ::WriteFile(file.get(), line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
}

BOOL WINAPI LoggedShellExecuteEx(SHELLEXECUTEINFOW* info)
{
    bool run = false;
    {
        std::lock_guard<std::mutex> lock(g_lock);
        Json::Value line(Json::objectValue);
        line["file"] = Text(info->lpFile);
        line["parameters"] = Text(info->lpParameters);
        line["verb"] = Text(info->lpVerb);
        line["folder"] = Text(info->lpDirectory);
        line["show"] = info->nShow;
        AppendLine(g_shellLog, line);
        run = g_shellRun;
    }
    if (run) return ::ShellExecuteExW(info);
    info->hProcess = nullptr;
    return TRUE;
}

BOOL WINAPI RecordedOpenProcessToken(HANDLE process, DWORD access, HANDLE* token)
{
    {
        std::lock_guard<std::mutex> lock(g_lock);
        if (g_failToken)
        {
            ::SetLastError(ERROR_ACCESS_DENIED);
            return FALSE;
        }
    }
    return ::OpenProcessToken(process, access, token);
}

BOOL WINAPI RecordedExitWindowsEx(UINT flags, DWORD reason)
{
    std::lock_guard<std::mutex> lock(g_lock);
    Json::Value line(Json::objectValue);
    line["flags"] = flags;
    line["reason"] = static_cast<Json::UInt>(reason);
    AppendLine(g_rebootLog, line);
    return TRUE;
}
} // namespace

void RecordShellLaunches(const std::wstring& logPath, bool run)
{
    {
        std::lock_guard<std::mutex> lock(g_lock);
        g_shellLog = logPath;
        g_shellRun = run;
    }
    common::SetShellExecuteExForTest(logPath.empty() ? nullptr : &LoggedShellExecuteEx);
}

void RecordReboots(const std::wstring& logPath, bool failToken)
{
    {
        std::lock_guard<std::mutex> lock(g_lock);
        g_rebootLog = logPath;
        g_failToken = failToken;
    }
    common::SetOpenProcessTokenForTest(&RecordedOpenProcessToken);
    common::SetExitWindowsExForTest(&RecordedExitWindowsEx);
}

void RecordCall(const std::wstring& logPath, const wchar_t* name, std::initializer_list<std::wstring> args)
{
    Json::Value line(Json::objectValue);
    line["hook"] = Text(name);
    Json::Value list(Json::arrayValue);
    for (const std::wstring& arg : args) list.append(Text(arg.c_str()));
    line["args"] = list;
    std::lock_guard<std::mutex> lock(g_lock);
    AppendLine(logPath, line);
}

} // namespace maindesk::test
