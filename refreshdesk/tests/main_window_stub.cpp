// A stand-in of the main hub's window for the update hub's tests (never
// shipped): a message-only window under the given title in a process of its
// own, which records WM_QUIT_FOR_UPDATE and WM_CLOSE_MAIN_WND, and ends or
// stays after the first WM_QUIT_FOR_UPDATE.
//
//   mainwindowstub.exe TITLE LOG exit|stay [LIFETIME_MS]
//     exit: the process ends 300 ms after the first WM_QUIT_FOR_UPDATE
//     stay: it stays until LIFETIME_MS (default 30000) has passed
// LOG gets "ready" once the window exists and "<message> <wParam> <lParam>"
// for each WM_QUIT_FOR_UPDATE and WM_CLOSE_MAIN_WND.
#include "common/shared_names.h"

#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

namespace
{

std::wstring g_log;
bool g_exitOnQuit = false;
constexpr UINT_PTR kEndTimer = 1;

void Append(const std::wstring& line)
{
    HANDLE file = ::CreateFileW(g_log.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    const std::string text(line.begin(), line.end());
    DWORD written = 0;
    ::WriteFile(file, (text + "\n").data(), static_cast<DWORD>(text.size() + 1), &written, nullptr);
    ::CloseHandle(file);
}

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_QUIT_FOR_UPDATE)
    {
        Append(std::to_wstring(message) + L" " + std::to_wstring(wParam) + L" " + std::to_wstring(lParam));
        if (g_exitOnQuit) ::SetTimer(window, kEndTimer, 300, nullptr);
        return 0;
    }
    if (message == WM_CLOSE_MAIN_WND)
    {
        Append(std::to_wstring(message) + L" " + std::to_wstring(wParam) + L" " + std::to_wstring(lParam));
        return 0;
    }
    if (message == WM_TIMER && wParam == kEndTimer) ::ExitProcess(0);
    return ::DefWindowProcW(window, message, wParam, lParam);
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc < 4) return 1;
    g_log = argv[2];
    g_exitOnQuit = std::wcscmp(argv[3], L"exit") == 0;
    const DWORD lifetime = argc > 4 ? static_cast<DWORD>(std::wcstoul(argv[4], nullptr, 10)) : 30000;

    WNDCLASSW wc = {};
    wc.lpfnWndProc = WindowProc;
    wc.hInstance = ::GetModuleHandleW(nullptr);
    wc.lpszClassName = L"DeskshellMainWindowStub";
    if (!::RegisterClassW(&wc)) return 2;
    HWND window = ::CreateWindowExW(0, wc.lpszClassName, argv[1], 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                    wc.hInstance, nullptr);
    if (!window) return 2;
    Append(L"ready");
    const ULONGLONG end = ::GetTickCount64() + lifetime;
    while (::GetTickCount64() < end)
    {
        ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 100, QS_ALLINPUT);
        MSG msg;
        while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageW(&msg);
    }
    return 0;
}
