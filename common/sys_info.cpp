#include "common/sys_info.h"

#include <shlwapi.h>

#include "common/handles.h"
#include "common/seam.h"
#include "common/wmi_connection.h"

namespace
{

common::Seam<common::GetVersionExFn>& VersionSeam() noexcept
{
    static common::Seam<common::GetVersionExFn> seam(&::GetVersionExW);
    return seam;
}

common::Seam<common::GetDiskFreeSpaceFn>& DiskSeam() noexcept
{
    static common::Seam<common::GetDiskFreeSpaceFn> seam(&::GetDiskFreeSpaceW);
    return seam;
}

bool WindowsVersion(DWORD& major, DWORD& minor)
{
    OSVERSIONINFOW info = {};
    info.dwOSVersionInfoSize = sizeof(info);
    if (!VersionSeam().Get()(&info)) return false;
    major = info.dwMajorVersion;
    minor = info.dwMinorVersion;
    return true;
}

} // namespace

ATL::CStringW GetCpuName()
{
    HKEY raw = nullptr;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0", 0, KEY_READ,
                        &raw) != ERROR_SUCCESS)
        return ATL::CStringW();
    common::unique_hkey key(raw);
    // 512 bytes as the value may fill them, plus room for a terminator that a
    // value stored without one lacks.
    wchar_t name[512 / sizeof(wchar_t) + 1] = {};
    DWORD type = 0;
    DWORD bytes = 512;
    if (::RegQueryValueExW(key.get(), L"ProcessorNameString", nullptr, &type, reinterpret_cast<BYTE*>(name),
                           &bytes) != ERROR_SUCCESS ||
        (type != REG_SZ && type != REG_EXPAND_SZ))
        return ATL::CStringW();
    name[bytes / sizeof(wchar_t)] = L'\0';
    return ATL::CStringW(name);
}

ULONGLONG GetDiskFreeSize(const ATL::CStringW& drive, BOOL free)
{
    ATL::CStringW root;
    root.Format(L"%s:\\", drive.GetString());
    if (!::PathFileExistsW(root)) return 0;
    DWORD sectorsPerCluster = 0, bytesPerSector = 0, freeClusters = 0, totalClusters = 0;
    if (!DiskSeam().Get()(root, &sectorsPerCluster, &bytesPerSector, &freeClusters, &totalClusters)) return 0;
    const ULONGLONG clusters = free ? freeClusters : totalClusters;
    return clusters / 1024 * bytesPerSector * sectorsPerCluster;
}

ULONGLONG GetDriveFreeSize(int index, BOOL free)
{
    if (index < 0 || index >= 26) return 0;
    return GetDiskFreeSize(ATL::CStringW(static_cast<wchar_t>(L'A' + index)), free);
}

ATL::CStringW GetOsName()
{
    DWORD major = 0, minor = 0;
    if (!WindowsVersion(major, minor)) return ATL::CStringW();
    if (major == 5)
    {
        if (minor == 0) return L"Windows 2000";
        if (minor == 1) return L"Windows XP";
        if (minor == 2) return L"Windows 2003";
    }
    else if (major == 6)
    {
        if (minor == 0) return L"Windows Vista";
        if (minor == 1) return L"Windows 7";
        if (minor == 2) return L"Windows 8";
    }
    else if (major >= 7 && minor == 0)
    {
        return L"Windows 8";
    }
    return ATL::CStringW();
}

ATL::CStringW GetScreenResolution()
{
    int width = 0, height = 0;
    if (HDC dc = ::GetDC(nullptr))
    {
        width = ::GetDeviceCaps(dc, HORZRES);
        height = ::GetDeviceCaps(dc, VERTRES);
        ::ReleaseDC(nullptr, dc);
    }
    ATL::CStringW text;
    text.Format(L"%d*%d", width, height);
    return text;
}

ATL::CStringW GetDisplayCardInfo()
{
    common::CWmiConnection connection;
    return common::QueryDisplayConfig(connection);
}

ATL::CStringW GetBaseBoardInfo(const ATL::CStringW& property)
{
    common::CWmiConnection connection;
    return common::QueryBaseBoardValue(connection, property);
}

ATL::CStringW GetBiosInfo(const ATL::CStringW& property)
{
    common::CWmiConnection connection;
    return common::QueryBiosValue(connection, property);
}

namespace common
{

GetVersionExFn SetGetVersionExForTest(GetVersionExFn fn) noexcept
{
    return VersionSeam().Set(fn);
}

GetDiskFreeSpaceFn SetGetDiskFreeSpaceForTest(GetDiskFreeSpaceFn fn) noexcept
{
    return DiskSeam().Set(fn);
}

} // namespace common
