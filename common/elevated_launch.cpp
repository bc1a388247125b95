#include "common/elevated_launch.h"

#include "common/handles.h"
#include "common/logging.h"
#include "common/os_version.h"

#include <shlwapi.h>

#include <atomic>

namespace common
{
namespace
{
std::atomic<ShellExecuteExFn> g_shellExecuteEx{nullptr};

BOOL CallShellExecuteEx(SHELLEXECUTEINFOW* info)
{
    ShellExecuteExFn fn = g_shellExecuteEx.load();
    return fn ? fn(info) : ::ShellExecuteExW(info);
}

log4cplus::Logger& LaunchLogger()
{
    static log4cplus::Logger logger = GetClassLogger(L"ExecuteAsAdmin");
    return logger;
}
} // namespace

ShellExecuteExFn SetShellExecuteExForTest(ShellExecuteExFn fn) noexcept
{
    return g_shellExecuteEx.exchange(fn);
}
} // namespace common

BOOL ExecuteAsAdmin(const ATL::CStringW& program, const ATL::CStringW& parameters, BOOL show, BOOL wait,
                    DWORD waitMs)
{
    if (!::PathFileExistsW(program)) return FALSE;

    ATL::CStringW folder = program;
    ::PathRemoveFileSpecW(folder.GetBuffer());
    folder.ReleaseBuffer();

    SHELLEXECUTEINFOW info = {};
    info.cbSize = sizeof(info);
    info.fMask = SEE_MASK_NOCLOSEPROCESS;
    info.lpFile = program;
    info.lpParameters = parameters;
    info.lpDirectory = folder;
    info.nShow = show ? SW_SHOW : SW_HIDE;
    if (IsVistaOrLater() && ::_wcsicmp(::PathFindExtensionW(program), L".exe") == 0) info.lpVerb = L"runas";

    if (!common::CallShellExecuteEx(&info)) return FALSE;
    common::unique_handle process(info.hProcess);
    if (!wait) return TRUE;
    if (!process)
    {
        LOG4CPLUS_WARN(common::LaunchLogger(), L"started without a process handle, cannot wait: "
                                                   << program.GetString());
        return TRUE;
    }
    if (::WaitForSingleObject(process.get(), waitMs) == WAIT_TIMEOUT)
        LOG4CPLUS_WARN(common::LaunchLogger(), L"still running after " << waitMs << L" ms, not waiting longer: "
                                                                       << program.GetString());
    return TRUE;
}
