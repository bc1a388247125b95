// A Windows service for the service-control tests. Its command line (the
// service's image path) is: testsvc.exe <mode> <record file>
//   normal   appends "start" to the record file at each start, runs until
//            stopped
//   pending  reports start-pending and never runs (gives up after a minute)
//   fail     reports stopped with an error at once
#include <windows.h>
#include <shellapi.h>

#include <string>

namespace
{
std::wstring g_mode;
std::wstring g_record;
SERVICE_STATUS_HANDLE g_status = nullptr;
HANDLE g_stop = nullptr;

void Report(DWORD state, DWORD accepted, DWORD exitCode = NO_ERROR, DWORD waitHint = 0)
{
    SERVICE_STATUS status = {};
    status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    status.dwCurrentState = state;
    status.dwControlsAccepted = accepted;
    status.dwWin32ExitCode = exitCode;
    status.dwServiceSpecificExitCode = exitCode == ERROR_SERVICE_SPECIFIC_ERROR ? 1 : 0;
    status.dwWaitHint = waitHint;
    static DWORD checkPoint = 0;
    status.dwCheckPoint = state == SERVICE_START_PENDING ? ++checkPoint : 0;
    ::SetServiceStatus(g_status, &status);
}

void AppendStart()
{
    HANDLE file = ::CreateFileW(g_record.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    ::WriteFile(file, "start\n", 6, &written, nullptr);
    ::CloseHandle(file);
}

DWORD WINAPI Control(DWORD control, DWORD, void*, void*)
{
    if (control == SERVICE_CONTROL_STOP)
    {
        Report(SERVICE_STOP_PENDING, 0);
        ::SetEvent(g_stop);
    }
    return NO_ERROR;
}

void WINAPI ServiceMain(DWORD, wchar_t**)
{
    g_status = ::RegisterServiceCtrlHandlerExW(L"", Control, nullptr);
    if (!g_status) return;
    if (g_mode == L"fail")
    {
        Report(SERVICE_STOPPED, 0, ERROR_SERVICE_SPECIFIC_ERROR);
        return;
    }
    if (g_mode == L"pending")
    {
        Report(SERVICE_START_PENDING, 0, NO_ERROR, 120000);
        ::Sleep(60000);
        Report(SERVICE_STOPPED, 0);
        return;
    }
    AppendStart();
    Report(SERVICE_RUNNING, SERVICE_ACCEPT_STOP);
    ::WaitForSingleObject(g_stop, INFINITE);
    Report(SERVICE_STOPPED, 0);
}
} // namespace

int wmain()
{
    int argc = 0;
    wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
    if (!argv || argc < 3) return 2;
    g_mode = argv[1];
    g_record = argv[2];
    g_stop = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // An own-process service ignores the name in the table.
    wchar_t name[] = L"";
    SERVICE_TABLE_ENTRYW table[] = {{name, ServiceMain}, {nullptr, nullptr}};
    return ::StartServiceCtrlDispatcherW(table) ? 0 : 3;
}
