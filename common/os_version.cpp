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
} // namespace

BOOL IsVistaOrLater() noexcept
{
    OSVERSIONINFOEXW info = {};
    info.dwOSVersionInfoSize = sizeof(info);
    info.dwMajorVersion = 6;
    info.dwMinorVersion = 0;
    ULONGLONG mask = 0;
    mask = ::VerSetConditionMask(mask, VER_MAJORVERSION, VER_GREATER_EQUAL);
    mask = ::VerSetConditionMask(mask, VER_MINORVERSION, VER_GREATER_EQUAL);
    return VerifyVersionSeam().Get()(&info, VER_MAJORVERSION | VER_MINORVERSION, mask);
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
    return sizeof(void*) == 8 || CSysUtil::GetInstance().IsWow64();
}
