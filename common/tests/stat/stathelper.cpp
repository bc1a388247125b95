// Helper program of the statistics tests. It links the library and runs one
// part of a test in a process of its own:
//   stathelper send    port= config= logs= mutex= module= [fast=1] event= [text=]
//       a reporter that queues one event, waits until it was handled and exits
//       (0 when the queue emptied, 2 when not);
//   stathelper stay    port= config= logs= mutex= module= [fast=1]
//       a reporter that stays alive until the test ends the process;
//   stathelper history logs= module= tag= count=
//       appends `count` history lines tagged `tag` to the module's history log;
//   stathelper dll     dll= port= config= logs= mutex= event=
//       loads the test DLL, has it start its reporter and queue the event,
//       frees the DLL, runs on for a while and exits with 0.
#include <windows.h>

#include <cstdio>
#include <map>
#include <string>

#include "common/stat_log.h"
#include "common/stat_report.h"
#include "stat_test_util.h"

namespace
{

std::map<std::wstring, std::wstring> g_args;

std::wstring Arg(const wchar_t* name)
{
    auto it = g_args.find(name);
    return it == g_args.end() ? std::wstring() : it->second;
}

common::StatReporterOptions Options()
{
    return stattest::TestOptions(static_cast<unsigned short>(_wtoi(Arg(L"port").c_str())), Arg(L"config"),
                                 Arg(L"logs"), Arg(L"mutex"), Arg(L"module"), Arg(L"fast") == L"1");
}

int Send()
{
    CStatMgrReport reporter(Options());
    reporter.AddStatByString(Arg(L"event").c_str(), Arg(L"text").c_str());
    return reporter.WaitSendFinish(30000) ? 0 : 2;
}

int Stay()
{
    CStatMgrReport reporter(Options());
    std::printf("ready\n");
    std::fflush(stdout);
    ::Sleep(INFINITE);
    return 0;
}

int History()
{
    common::CStatLog log(Arg(L"logs").c_str(), Arg(L"module").c_str());
    log.OpenHistoryLog();
    const std::wstring tag = Arg(L"tag");
    const int count = _wtoi(Arg(L"count").c_str());
    // Lines of different lengths, so a torn or overlapping write shows.
    for (int i = 0; i < count; ++i)
    {
        std::wstring line = tag + L" " + std::to_wstring(i) + L" " + std::wstring(static_cast<size_t>(i % 97), L'x');
        log.WriteHistory(line.c_str());
    }
    return 0;
}

typedef int(__cdecl* StartFn)(int port, const wchar_t* config, const wchar_t* logs, const wchar_t* mutex,
                              const wchar_t* event);

int Dll()
{
    HMODULE dll = ::LoadLibraryW(Arg(L"dll").c_str());
    if (!dll) return 10;
    auto start = reinterpret_cast<StartFn>(::GetProcAddress(dll, "StartStatReporter"));
    if (!start) return 11;
    if (start(_wtoi(Arg(L"port").c_str()), Arg(L"config").c_str(), Arg(L"logs").c_str(), Arg(L"mutex").c_str(),
              Arg(L"event").c_str()) != 1)
        return 12;
    if (!::FreeLibrary(dll)) return 13;
    // The reporter's threads keep running in the (pinned) DLL meanwhile.
    ::Sleep(3000);
    return 0;
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc < 2) return 1;
    for (int i = 2; i < argc; ++i)
    {
        const std::wstring arg = argv[i];
        const size_t eq = arg.find(L'=');
        if (eq != std::wstring::npos) g_args[arg.substr(0, eq)] = arg.substr(eq + 1);
    }
    const std::wstring mode = argv[1];
    if (mode == L"send") return Send();
    if (mode == L"stay") return Stay();
    if (mode == L"history") return History();
    if (mode == L"dll") return Dll();
    return 1;
}
