#include "common/os_version.h"

#include "common/seam.h"
#include "common/sys_util.h"

namespace
{
common::Seam<common::VerifyVersionInfoFn>& VerifyVersionSeam() noexcept
{
    static common::Seam<common::VerifyVersionInfoFn> seam(&::VerifyVersionInfoW);
    return seam;
}

// Whether Windows is major.minor or later. VerifyVersionInfoW, unlike
// GetVersionExW, is not capped at 6.2 for programs without a manifest.
BOOL IsVersionOrLater(DWORD major, DWORD minor) noexcept
{
    OSVERSIONINFOEXW info = {};
    info.dwOSVersionInfoSize = sizeof(info);
    info.dwMajorVersion = major;
    info.dwMinorVersion = minor;
    ULONGLONG mask = 0;
    mask = ::VerSetConditionMask(mask, VER_MAJORVERSION, VER_GREATER_EQUAL);
    mask = ::VerSetConditionMask(mask, VER_MINORVERSION, VER_GREATER_EQUAL);
    return VerifyVersionSeam().Get()(&info, VER_MAJORVERSION | VER_MINORVERSION, mask);
}

common::ValueSeam<bool>& Is64BitSeam()
{
    static common::ValueSeam<bool> seam;
    return seam;
}
} // namespace

BOOL IsVistaOrLater() noexcept
{
    return IsVersionOrLater(6, 0);
}

BOOL IsWin7OrLater() noexcept
{
    return IsVersionOrLater(6, 1);
}

BOOL IsWin8OrLater() noexcept
{
    return IsVersionOrLater(6, 2);
}

namespace common
{

VerifyVersionInfoFn SetVerifyVersionInfoForTest(VerifyVersionInfoFn fn) noexcept
{
    return VerifyVersionSeam().Set(fn);
}

} // namespace common

bool Is64BitWindows()
{
    if (std::optional<bool> answer = Is64BitSeam().Get()) return *answer;
    return sizeof(void*) == 8 || CSysUtil::GetInstance().IsWow64();
}

namespace common
{

std::optional<bool> SetIs64BitWindowsForTest(std::optional<bool> answer)
{
    return Is64BitSeam().Set(answer);
}

} // namespace common
