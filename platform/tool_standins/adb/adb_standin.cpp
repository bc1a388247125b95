// Stand-in for the Android SDK's adb.exe, for tests only. Each run appends its
// raw command line and its arguments to "<name>.record.jsonl" beside itself
// and acts on the scenario "<name>.scenario.json" beside itself (README.md).
//
//   start-server          optionally leaves a lingering "server" that holds
//                         the inherited output handles for a while
//   kill-server           ends this copy's lingering server or serve process
//   devices               prints the scripted listing
//   -s <serial> install <apk>   prints the scripted install output
//   serve                 runs until this copy's kill-server (not recorded)
#include "common/handles.h"
#include "platform/tool_standins/standin_io.h"
#include "platform/vbox_com/model/json_io.h"
#include "platform/vbox_com/model/text.h"

#include <windows.h>

#include <string>
#include <vector>

namespace
{
// A serve process gives up by itself after this long, so a failed test
// cannot leave it behind for good.
constexpr DWORD kServeMaxMs = 5 * 60 * 1000;
// A hanging command waits this long unless it is ended first.
constexpr DWORD kHangMs = 2 * 60 * 1000;
// The gap after "daemon not running", so the rest arrives in a later read.
constexpr DWORD kDaemonGapMs = 300;

constexpr char kDaemonStarting[] =
    "* daemon not running; starting now at tcp:5037\n* daemon started successfully\n";
constexpr char kDaemonNotRunningLine[] = "* daemon not running; starting now at tcp:5037\n";
constexpr char kDefaultListing[] = "List of devices attached\n\n";
constexpr char kDefaultInstallOutput[] = "Performing Streamed Install\nSuccess\n";

std::wstring StopEventName()
{
    return standins::AdbStopEventName(vboxcom::ModulePath(nullptr));
}

int Serve(DWORD ms)
{
    common::unique_handle stop(::CreateEventW(nullptr, TRUE, FALSE, StopEventName().c_str()));
    if (!stop) return 1;
    ::ResetEvent(stop.get());
    ::WaitForSingleObject(stop.get(), ms);
    return 0;
}

std::string Text(const Json::Value& section, const char* key, const char* fallback)
{
    const Json::Value value = section.get(key, Json::Value());
    return value.isString() ? value.asString() : std::string(fallback);
}

bool Flag(const Json::Value& section, const char* key)
{
    const Json::Value value = section.get(key, Json::Value());
    return value.isBool() && value.asBool();
}

// A child that inherits this process's handles (the caller's output pipe
// among them) and lives `ms`, as a real adb's server does.
void LeaveLingeringServer(DWORD ms)
{
    const std::wstring self = vboxcom::ModulePath(nullptr);
    std::wstring command = L"\"" + self + L"\" linger " + std::to_wstring(ms);
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = ::GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION info = {};
    if (::CreateProcessW(self.c_str(), &command[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &info))
    {
        ::CloseHandle(info.hThread);
        ::CloseHandle(info.hProcess);
    }
}

void Record(const std::vector<std::wstring>& args)
{
    Json::Value record(Json::objectValue);
    record["raw"] = vboxcom::WideValue(::GetCommandLineW());
    Json::Value& list = record["args"] = Json::Value(Json::arrayValue);
    for (size_t i = 1; i < args.size(); ++i) list.append(vboxcom::WideValue(args[i]));
    standins::AppendRecord(standins::BesideSelf(L".record.jsonl"), record);
}

int Run(const std::vector<std::wstring>& args)
{
    if (args.size() < 2) return 1;
    const std::wstring& command = args[1];
    if (command == L"serve") return Serve(kServeMaxMs);
    if (command == L"linger") return Serve(args.size() > 2 ? std::wcstoul(args[2].c_str(), nullptr, 10) : 0);

    Record(args);
    const Json::Value scenario = standins::ReadScenario(standins::BesideSelf(L".scenario.json"));
    if (command == L"start-server")
    {
        const Json::Value section = scenario.get("start-server", Json::Value(Json::objectValue));
        ::Sleep(standins::Milliseconds(section, "delayMs"));
        if (const DWORD linger = standins::Milliseconds(section, "lingerMs")) LeaveLingeringServer(linger);
        const Json::Value exitCode = section.get("exit", Json::Value(0));
        return exitCode.isInt() ? exitCode.asInt() : 0;
    }
    if (command == L"kill-server")
    {
        const Json::Value section = scenario.get("kill-server", Json::Value(Json::objectValue));
        ::Sleep(standins::Milliseconds(section, "delayMs"));
        if (!Flag(section, "keepServer"))
        {
            if (common::unique_handle stop{::OpenEventW(EVENT_MODIFY_STATE, FALSE, StopEventName().c_str())})
                ::SetEvent(stop.get());
        }
        return 0;
    }
    if (command == L"devices")
    {
        const Json::Value section = scenario.get("devices", Json::Value(Json::objectValue));
        if (Flag(section, "hang")) ::Sleep(kHangMs);
        ::Sleep(standins::Milliseconds(section, "delayMs"));
        std::string output = Flag(section, "daemonLines") ? kDaemonStarting : "";
        output += Text(section, "output", kDefaultListing);
        standins::WriteOut(output);
        return 0;
    }
    if (command == L"-s" && args.size() >= 5 && args[3] == L"install")
    {
        const Json::Value section = scenario.get("install", Json::Value(Json::objectValue));
        if (Flag(section, "daemonFirst"))
        {
            standins::WriteOut(kDaemonNotRunningLine);
            ::Sleep(kDaemonGapMs);
        }
        if (Flag(section, "hang")) ::Sleep(kHangMs);
        ::Sleep(standins::Milliseconds(section, "delayMs"));
        standins::WriteOut(Text(section, "output", kDefaultInstallOutput));
        return 0;
    }
    standins::WriteOut("adb: unknown command\n");
    return 1;
}
} // namespace

int wmain()
{
    try
    {
        return Run(vboxcom::CommandLineArgs());
    }
    catch (...)
    {
        return 1;
    }
}
