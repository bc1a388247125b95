#include "common/reboot.h"

#include "common/handles.h"
#include "common/seam.h"

namespace common
{

namespace
{
Seam<OpenProcessTokenFn>& OpenTokenSeam() noexcept
{
    static Seam<OpenProcessTokenFn> seam(&::OpenProcessToken);
    return seam;
}

Seam<ExitWindowsExFn>& ExitWindowsSeam() noexcept
{
    static Seam<ExitWindowsExFn> seam(&::ExitWindowsEx);
    return seam;
}
} // namespace

bool RestartWindows() noexcept
{
    {
        unique_handle token;
        if (!OpenTokenSeam().Get()(::GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, token.put()))
            return false;
        TOKEN_PRIVILEGES privileges = {};
        privileges.PrivilegeCount = 1;
        privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
        if (::LookupPrivilegeValueW(nullptr, SE_SHUTDOWN_NAME, &privileges.Privileges[0].Luid))
            ::AdjustTokenPrivileges(token.get(), FALSE, &privileges, 0, nullptr, nullptr);
    }
    ExitWindowsSeam().Get()(EWX_REBOOT, 0);
    return true;
}

OpenProcessTokenFn SetOpenProcessTokenForTest(OpenProcessTokenFn fn) noexcept
{
    return OpenTokenSeam().Set(fn);
}

ExitWindowsExFn SetExitWindowsExForTest(ExitWindowsExFn fn) noexcept
{
    return ExitWindowsSeam().Set(fn);
}

} // namespace common
