// Helpers of the process tests: the test programs beside the test, processes
// that are ended in teardown, the files the console tool records, and a
// capture of the library's WARN lines.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>
#include <log4cplus/loglevel.h>

#include <string>
#include <vector>

#include "common/tests/test_util.h"
#include "testsupport/LogCapture.h"

namespace proctest
{

// The console tool (see process/proctool.cpp) and the sleeper.
inline std::wstring ToolPath() { return testutil::ProgramFolder() + L"proctool.exe"; }
inline std::wstring SleeperPath() { return testutil::ProgramFolder() + L"procsleeper.exe"; }

// The exit code once the process has ended within `ms`, else STILL_ACTIVE.
inline DWORD ExitCodeAfter(HANDLE process, DWORD ms)
{
    if (::WaitForSingleObject(process, ms) != WAIT_OBJECT_0) return STILL_ACTIVE;
    DWORD code = STILL_ACTIVE;
    ::GetExitCodeProcess(process, &code);
    return code;
}

// Processes a test started or found; those still running are ended (exit code
// 99) when the list goes.
class ProcessList
{
public:
    ProcessList() = default;
    ProcessList(const ProcessList&) = delete;
    ProcessList& operator=(const ProcessList&) = delete;
    ~ProcessList()
    {
        for (HANDLE h : m_handles)
        {
            if (::WaitForSingleObject(h, 0) == WAIT_TIMEOUT) ::TerminateProcess(h, 99);
            ::WaitForSingleObject(h, 5000);
            ::CloseHandle(h);
        }
    }

    // Starts `commandLine` with the test's console; nullptr on failure.
    HANDLE Start(const std::wstring& commandLine)
    {
        std::wstring command = commandLine;
        STARTUPINFOW startup = {};
        startup.cb = sizeof(startup);
        PROCESS_INFORMATION info = {};
        if (!::CreateProcessW(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info))
        {
            ADD_FAILURE() << "cannot start a test program, error " << ::GetLastError();
            return nullptr;
        }
        ::CloseHandle(info.hThread);
        m_handles.push_back(info.hProcess);
        return info.hProcess;
    }

    // Takes a process found by id; nullptr when it cannot be opened.
    HANDLE Adopt(DWORD pid)
    {
        HANDLE h = ::OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
        if (h) m_handles.push_back(h);
        return h;
    }

    // Takes a handle the test got elsewhere.
    HANDLE Own(HANDLE h)
    {
        if (h && h != INVALID_HANDLE_VALUE) m_handles.push_back(h);
        return h;
    }

private:
    std::vector<HANDLE> m_handles;
};

// The console tool's --record file: current folder, process id, arguments.
// Waits up to `ms` for it to appear; empty when it does not.
inline std::vector<std::wstring> ReadRecord(const std::wstring& path, DWORD ms = 10000)
{
    const DWORD start = ::GetTickCount();
    for (;;)
    {
        HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (file != INVALID_HANDLE_VALUE)
        {
            std::wstring text(::GetFileSize(file, nullptr) / sizeof(wchar_t), L'\0');
            DWORD read = 0;
            ::ReadFile(file, &text[0], static_cast<DWORD>(text.size() * sizeof(wchar_t)), &read, nullptr);
            ::CloseHandle(file);
            std::vector<std::wstring> fields;
            size_t begin = 0;
            for (size_t end; (end = text.find(L'\0', begin)) != std::wstring::npos; begin = end + 1)
                fields.push_back(text.substr(begin, end - begin));
            if (fields.size() >= 2) return fields;
        }
        if (::GetTickCount() - start >= ms) return {};
        ::Sleep(20);
    }
}

// The WARN (and higher) records of every logger while it lives, one
// "logger: message" line each.
class WarnCapture
{
public:
    std::wstring Text() const
    {
        std::wstring text;
        for (const testsupport::LogRecord& record : m_capture.Records())
            if (record.level >= log4cplus::WARN_LOG_LEVEL) text += record.logger + L": " + record.message + L"\n";
        return text;
    }

private:
    testsupport::LogCapture m_capture;
};

} // namespace proctest
