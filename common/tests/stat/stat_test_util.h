// Shared by the statistics tests, their helper program and their test DLL: a
// machine description that needs no WMI, reporter options aimed at a local
// statistics server, and readers for the logs.
#pragma once

#include <windows.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/stat_report.h"

namespace stattest
{

// A machine whose texts need escaping: spaces, brackets, "&", "#", "@".
inline common::StatMachineInfo FakeMachine()
{
    common::StatMachineInfo info;
    info.mac = L"0a-1b-2c-3d-4e-5f";
    info.os = L"Windows 7(64)";
    info.screen = L"1920*1080";
    info.cpu = L"Intel(R) Core(TM) i7 @ 2.0GHz";
    info.display = L"Card & Co #1[8.17.12]";
    info.board = L"ASUSTeK123";
    info.memory = L"7.88G";
    info.bios = L"American Megatrends";
    return info;
}

// The rd stamp every test reporter sends.
inline constexpr DWORD kFakeTick = 0x1234abcd;

// Waits shortened 25 times (at least 1 ms): a heartbeat period of 2 s.
inline DWORD FastWait(DWORD ms)
{
    return ms / 25 > 0 ? ms / 25 : 1;
}
inline constexpr DWORD kFastPeriodMs = 500 * 4;

// A name of the logon-wide ownership mutex that no other test run uses.
inline std::wstring UniqueMutexName()
{
    static std::atomic<int> counter{0};
    return L"StatTest_" + std::to_wstring(::GetCurrentProcessId()) + L"_" + std::to_wstring(++counter) + L"_" +
           std::to_wstring(::GetTickCount());
}

inline common::StatReporterOptions TestOptions(unsigned short port, const std::wstring& config,
                                               const std::wstring& logFolder, const std::wstring& mutexName,
                                               const std::wstring& module, bool fast)
{
    common::StatReporterOptions options;
    options.configPath = config.c_str();
    options.endpoint.host = L"127.0.0.1";
    options.endpoint.port = port;
    options.endpoint.timeoutMs = 5000;
    options.logFolder = logFolder.c_str();
    options.moduleName = module.c_str();
    options.machineInfo = &FakeMachine;
    options.tickCount = [] { return kFakeTick; };
    options.waitTime = fast ? &FastWait : static_cast<DWORD (*)(DWORD)>([](DWORD ms) { return ms; });
    options.ownerMutexName = mutexName.c_str();
    return options;
}

inline std::string ReadAll(const std::wstring& path)
{
    std::ifstream in(path.c_str(), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The CRLF-terminated lines of a file; a last line without CRLF is kept too.
inline std::vector<std::string> ReadLines(const std::wstring& path)
{
    const std::string text = ReadAll(path);
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
        lines.push_back(text.substr(start, end - start));
    if (start < text.size()) lines.push_back(text.substr(start));
    return lines;
}

// A wide text as the logs hold it (the thread's ANSI code page).
inline std::string Ansi(const wchar_t* text)
{
    const int n = ::WideCharToMultiByte(CP_THREAD_ACP, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 1) return std::string();
    std::string out(static_cast<size_t>(n), '\0');
    ::WideCharToMultiByte(CP_THREAD_ACP, 0, text, -1, &out[0], n, nullptr, nullptr);
    out.resize(static_cast<size_t>(n - 1));
    return out;
}

inline std::string Narrow(const std::wstring& text)
{
    return Ansi(text.c_str());
}

} // namespace stattest
