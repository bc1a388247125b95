#include "common/elevated_launch.h"

#include <shlwapi.h>

#include "common/handles.h"
#include "common/logging.h"
#include "common/os_version.h"
#include "common/seam.h"
#include "common/window_find.h"

namespace
{
common::Seam<common::ShellExecuteExFn>& ShellExecuteSeam() noexcept
{
    static common::Seam<common::ShellExecuteExFn> seam(&::ShellExecuteExW);
    return seam;
}

class CElevatedLaunch
{
public:
    DECLARE_CLASS_LOGGER(CElevatedLaunch)

    // Starts the program; answers its process handle (possibly null, when the
    // shell started it without one), or INVALID_HANDLE_VALUE when the file is
    // missing or the start failed.
    static HANDLE Start(const ATL::CStringW& path, const ATL::CStringW& params, BOOL show, bool runas)
    {
        if (path.IsEmpty() || !::PathFileExistsW(path)) return INVALID_HANDLE_VALUE;

        ATL::CStringW folder(path);
        ::PathRemoveFileSpecW(folder.GetBuffer());
        folder.ReleaseBuffer();

        common::unique_handle process;
        if (!common::ShellStart(path, params, runas ? L"runas" : nullptr, show ? SW_SHOW : SW_HIDE, folder, nullptr,
                                &process))
            return INVALID_HANDLE_VALUE;
        return process.release();
    }

    static BOOL Execute(const ATL::CStringW& path, const ATL::CStringW& params, BOOL show, BOOL wait, DWORD waitMs)
    {
        const bool exe = ::_wcsicmp(::PathFindExtensionW(path), L".exe") == 0;
        common::unique_handle process;
        {
            HANDLE h = Start(path, params, show, exe && IsVistaOrLater());
            if (h == INVALID_HANDLE_VALUE) return FALSE;
            process.reset(h);
        }
        if (!wait) return TRUE;
        if (!process)
        {
            LOG_WARN(L"started " << path.GetString() << L" but got no process handle; cannot wait for it");
            return TRUE;
        }
        const DWORD result = ::WaitForSingleObject(process.get(), waitMs);
        if (result == WAIT_TIMEOUT)
            LOG_WARN(L"" << path.GetString() << L" still runs after " << waitMs << L" ms; no longer waiting for it");
        else if (result != WAIT_OBJECT_0)
            LOG_WARN(L"cannot wait for " << path.GetString() << L", error " << ::GetLastError());
        return TRUE;
    }

    static HANDLE ExecuteEx(const ATL::CStringW& path, const ATL::CStringW& params, BOOL show)
    {
        HANDLE process = Start(path, params, show, IsVistaOrLater() != FALSE);
        if (process) return process;
        // Callers test only for INVALID_HANDLE_VALUE and would wait on null.
        LOG_WARN(L"started " << path.GetString() << L" but got no process handle");
        return INVALID_HANDLE_VALUE;
    }
};
} // namespace

namespace common
{

ATL::CStringW QuoteArg(const wchar_t* text)
{
    ATL::CStringW out(L'"');
    size_t backslashes = 0;
    for (const wchar_t* p = text ? text : L""; ; ++p)
    {
        if (*p == L'\\')
        {
            ++backslashes;
            continue;
        }
        if (*p == L'\0')
        {
            // Doubled, so the closing quote stays a quote.
            out += ATL::CStringW(L'\\', static_cast<int>(backslashes * 2));
            break;
        }
        if (*p == L'"')
        {
            out += ATL::CStringW(L'\\', static_cast<int>(backslashes * 2 + 1));
        }
        else
        {
            out += ATL::CStringW(L'\\', static_cast<int>(backslashes));
        }
        out += *p;
        backslashes = 0;
    }
    out += L'"';
    return out;
}

ShellExecuteExFn SetShellExecuteExForTest(ShellExecuteExFn fn) noexcept
{
    return ShellExecuteSeam().Set(fn);
}

bool ShellStart(const wchar_t* path, const wchar_t* params, const wchar_t* verb, int show, const wchar_t* folder,
                HWND owner, unique_handle* process)
{
    if (process) process->reset();
    if (!path || !*path) return false;
    SHELLEXECUTEINFOW info = {};
    info.cbSize = sizeof(info);
    info.fMask = process ? SEE_MASK_NOCLOSEPROCESS : 0;
    info.hwnd = owner;
    info.lpVerb = verb;
    info.lpFile = path;
    info.lpParameters = params;
    info.lpDirectory = folder;
    info.nShow = show;
    if (!ShellExecuteSeam().Get()(&info)) return false;
    if (process) process->reset(info.hProcess);
    return true;
}

} // namespace common

BOOL ExecuteAsAdmin(const ATL::CStringW& path, const ATL::CStringW& params, BOOL show, BOOL wait, DWORD waitMs)
{
    return CElevatedLaunch::Execute(path, params, show, wait, waitMs);
}

HANDLE ExecuteAsAdminEx(const ATL::CStringW& path, const ATL::CStringW& params, BOOL show)
{
    return CElevatedLaunch::ExecuteEx(path, params, show);
}

void WaitWindowProcessExit(const wchar_t* title, DWORD timeoutMs)
{
    HWND window = common::FindWindowByTitle(title);
    if (!window) return;
    DWORD pid = 0;
    ::GetWindowThreadProcessId(window, &pid);
    if (pid == 0) return;
    common::unique_handle process(::OpenProcess(SYNCHRONIZE, FALSE, pid));
    if (process) ::WaitForSingleObject(process.get(), timeoutMs);
}
