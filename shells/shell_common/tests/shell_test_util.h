// Running the real shell programs from tests: names of each test's own for the
// programs' mutexes, windows and buses, a bounded run with the shells' test
// settings, and windows that record what the programs send them.
#pragma once

#include <windows.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "testsupport/ChildProcess.h"

#include "testsupport/MessagePump.h"

namespace shell_test
{

// The folder of the built binaries (the test program's own).
std::wstring Binaries();

// A logon-wide name no other test uses: "shell-test-<pid>-<n>-<what>".
std::wstring UniqueName(const wchar_t* what);

std::string Utf8(const std::wstring& text);

struct RunResult
{
    bool finished = false; // false: still running at the bound (then ended)
    DWORD exitCode = 0;
    ULONGLONG ms = 0;
    std::string output;    // standard output and error
};

// Runs `commandLine` from the test's folder with SHELLS_TEST_SETTINGS =
// `settings` and waits at most `boundMs`.
RunResult RunProgram(const std::wstring& commandLine, const std::wstring& settings, DWORD boundMs = 60000);

// `path` in double quotes, followed by `arguments` when there are any.
std::wstring CommandLine(const std::wstring& path, const std::wstring& arguments);

// A recorder copy `folder`\`name` that waits `ms` and ends, started and seen
// running (its first record is there): a process to hand over from or to end.
std::unique_ptr<testsupport::ChildProcess> StartSleeper(const std::wstring& folder, const std::wstring& name, DWORD ms);

// The lines of a text file (a transcript), without their line ends.
std::vector<std::string> ReadLines(const std::wstring& path);

// A message-only window with a title of the test's choice, on a thread of its
// own; it records every WM_COPYDATA and every message from WM_USER on.
class RecordingWindow
{
public:
    struct Message
    {
        UINT message = 0;
        WPARAM wParam = 0;
        LPARAM lParam = 0;           // not for WM_COPYDATA
        ULONG_PTR dwData = 0;        // WM_COPYDATA only
        DWORD cbData = 0;
        std::vector<BYTE> bytes;
        LONGLONG order = 0;          // the performance counter when it came
    };

    explicit RecordingWindow(const std::wstring& title);
    ~RecordingWindow();
    RecordingWindow(const RecordingWindow&) = delete;
    RecordingWindow& operator=(const RecordingWindow&) = delete;

    std::vector<Message> Messages() const;
    // The window's thread stops pumping until the window goes.
    void Hang();
    // From now on the window destroys itself, once recorded, on `message`.
    void CloseOn(UINT message) { m_closeOn = message; }
    bool Exists() const { return ::IsWindow(m_window) != FALSE; }

    static LRESULT CALLBACK Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

private:
    testsupport::MessageLoopThread m_thread;
    HWND m_window = nullptr;
    HANDLE m_release = nullptr;
    std::atomic<UINT> m_closeOn{0};
    mutable std::mutex m_lock;
    std::vector<Message> m_messages;
};

// Milliseconds between two performance-counter stamps (records' "order").
double MsBetween(long long earlier, long long later);

} // namespace shell_test
