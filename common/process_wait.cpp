#include "common/process_wait.h"

#include "common/handles.h"
#include "common/logging.h"
#include "common/shared_names.h"

namespace
{
// How long an ended program may take to go, once told.
constexpr DWORD kEndWaitMs = 5000;

struct ProcessWait
{
    DECLARE_CLASS_LOGGER(ProcessWait)
};
} // namespace

namespace common
{

WaitResult WaitProcess(HANDLE process, DWORD boundMs, DWORD& exitCode)
{
    if (!process || process == INVALID_HANDLE_VALUE) return WaitResult::Failed;
    switch (::WaitForSingleObject(process, boundMs))
    {
    case WAIT_OBJECT_0:
        if (::GetExitCodeProcess(process, &exitCode)) return WaitResult::Ended;
        LOG4CPLUS_WARN(ProcessWait::_Logger(), L"cannot read an exit code, error " << ::GetLastError());
        return WaitResult::Failed;
    case WAIT_TIMEOUT:
        return WaitResult::TimedOut;
    default:
        LOG4CPLUS_WARN(ProcessWait::_Logger(), L"cannot wait for a process, error " << ::GetLastError());
        return WaitResult::Failed;
    }
}

WaitResult RunHiddenAndWait(const wchar_t* path, DWORD boundMs, DWORD& exitCode)
{
    if (!path || !*path) return WaitResult::Failed;
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_HIDE;
    PROCESS_INFORMATION info = {};
    if (!::CreateProcessW(path, nullptr, nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &startup, &info))
    {
        LOG4CPLUS_WARN(ProcessWait::_Logger(), L"cannot start " << LogSafe(path) << L", error " << ::GetLastError());
        return WaitResult::Failed;
    }
    unique_handle process(info.hProcess);
    unique_handle thread(info.hThread);
    const WaitResult result = WaitProcess(process.get(), boundMs, exitCode);
    if (result == WaitResult::TimedOut)
    {
        LOG4CPLUS_WARN(ProcessWait::_Logger(),
                       L"" << LogSafe(path) << L" still runs after " << boundMs << L" ms; ending it");
        ::TerminateProcess(process.get(), names::kExitCodeEndedByRunner);
        ::WaitForSingleObject(process.get(), kEndWaitMs);
    }
    return result;
}

bool WaitLettingSendsThrough(HANDLE object, DWORD timeoutMs)
{
    const ULONGLONG deadline = ::GetTickCount64() + timeoutMs;
    for (;;)
    {
        const ULONGLONG now = ::GetTickCount64();
        const DWORD left = now >= deadline ? 0 : static_cast<DWORD>(deadline - now);
        const DWORD wait = ::MsgWaitForMultipleObjects(1, &object, FALSE, left, QS_SENDMESSAGE);
        if (wait == WAIT_OBJECT_0) return true;
        if (wait != WAIT_OBJECT_0 + 1) return false;
        MSG msg;
        ::PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE); // runs the sent messages
    }
}

} // namespace common
