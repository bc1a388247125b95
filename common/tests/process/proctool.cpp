// A console tool for the process tests. It carries out its arguments in order:
//   --record <file>    writes its current folder, its process id and every
//                      argument (as CommandLineToArgvW splits its command
//                      line) to <file>, UTF-16, each followed by a zero
//   --print <kind>     writes to standard output: short, long (more than 4 KB)
//                      or daemon ("daemon not running", a pause, then the rest)
//   --grandchild <ms>  starts a copy of itself that sleeps <ms> and inherits
//                      its standard output; prints "grandchild=<pid>"
//   --count-pipes      prints "pipes=<n>": the pipe handles it holds besides
//                      its standard handles
//   --window <title>   creates a message-only window with that title
//   --sleep <ms>       waits, dispatching window messages
//   --hang             waits two minutes
//   --exit <code>      exits with that code (else 0 at the end)
#include <windows.h>
#include <shellapi.h>

#include <cwchar>
#include <string>

namespace
{
void Write(const std::string& text)
{
    DWORD written = 0;
    ::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

void Record(const wchar_t* file, int argc, wchar_t** argv)
{
    std::wstring text;
    wchar_t folder[MAX_PATH] = {};
    ::GetCurrentDirectoryW(MAX_PATH, folder);
    text += folder;
    text += L'\0';
    text += std::to_wstring(::GetCurrentProcessId());
    text += L'\0';
    for (int i = 1; i < argc; ++i)
    {
        text += argv[i];
        text += L'\0';
    }
    HANDLE out = ::CreateFileW(file, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (out == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    ::WriteFile(out, text.data(), static_cast<DWORD>(text.size() * sizeof(wchar_t)), &written, nullptr);
    ::CloseHandle(out);
}

void Print(const wchar_t* kind)
{
    if (std::wcscmp(kind, L"short") == 0)
    {
        Write("short output\r\n");
    }
    else if (std::wcscmp(kind, L"long") == 0)
    {
        std::string text;
        for (int line = 0; text.size() <= 10000; ++line) text += "line " + std::to_string(line) + " of the long output\r\n";
        Write(text);
    }
    else if (std::wcscmp(kind, L"daemon") == 0)
    {
        Write("* daemon not running; starting now at tcp:5037\r\n");
        ::Sleep(500);
        Write("* daemon started successfully\r\nList of devices attached\r\n");
    }
}

void SleepPumping(DWORD ms)
{
    const DWORD start = ::GetTickCount();
    for (;;)
    {
        const DWORD elapsed = ::GetTickCount() - start;
        if (elapsed >= ms) return;
        ::MsgWaitForMultipleObjects(0, nullptr, FALSE, ms - elapsed, QS_ALLINPUT);
        MSG msg;
        while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageW(&msg);
    }
}

void StartGrandchild(const wchar_t* ms)
{
    wchar_t self[MAX_PATH] = {};
    ::GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring command = L"\"" + std::wstring(self) + L"\" --sleep " + ms;
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = ::GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION info = {};
    if (!::CreateProcessW(nullptr, &command[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &info)) return;
    Write("grandchild=" + std::to_string(info.dwProcessId) + "\r\n");
    ::CloseHandle(info.hThread);
    ::CloseHandle(info.hProcess);
}

void CountPipes()
{
    const HANDLE standard[] = {::GetStdHandle(STD_INPUT_HANDLE), ::GetStdHandle(STD_OUTPUT_HANDLE),
                               ::GetStdHandle(STD_ERROR_HANDLE)};
    int pipes = 0;
    for (ULONG_PTR value = 4; value < 0x10000; value += 4)
    {
        const HANDLE h = reinterpret_cast<HANDLE>(value);
        if (h == standard[0] || h == standard[1] || h == standard[2]) continue;
        if (::GetFileType(h) == FILE_TYPE_PIPE) ++pipes;
    }
    Write("pipes=" + std::to_string(pipes) + "\r\n");
}

void CreateTitledWindow(const wchar_t* title)
{
    WNDCLASSW wc = {};
    wc.lpfnWndProc = ::DefWindowProcW;
    wc.hInstance = ::GetModuleHandleW(nullptr);
    wc.lpszClassName = L"ProcToolWindow";
    ::RegisterClassW(&wc);
    ::CreateWindowExW(0, wc.lpszClassName, title, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
}
} // namespace

int wmain()
{
    int argc = 0;
    wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
    if (!argv) return 2;
    for (int i = 1; i < argc; ++i)
    {
        const std::wstring arg = argv[i];
        const wchar_t* value = i + 1 < argc ? argv[i + 1] : L"";
        if (arg == L"--record") Record(value, argc, argv), ++i;
        else if (arg == L"--print") Print(value), ++i;
        else if (arg == L"--grandchild") StartGrandchild(value), ++i;
        else if (arg == L"--count-pipes") CountPipes();
        else if (arg == L"--window") CreateTitledWindow(value), ++i;
        else if (arg == L"--sleep") SleepPumping(static_cast<DWORD>(_wtoi(value))), ++i;
        else if (arg == L"--hang") ::Sleep(120000);
        else if (arg == L"--exit") return _wtoi(value);
    }
    return 0;
}
