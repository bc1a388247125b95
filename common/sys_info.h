// Facts about the machine for the statistics reports and the installer: the
// processor, the Windows version, free disk space, the screen, and what WMI
// knows of the display adapter, the main board and the BIOS. Failures give an
// empty text or 0; nothing keeps state between calls.
#pragma once

#include <windows.h>

#include <atlstr.h>

// The processor's marketing name (registry "ProcessorNameString"); empty when
// it cannot be read.
ATL::CStringW GetCpuName();

// Kilobytes of the volume `drive` ("C"): free space when `free` is set, the
// total size otherwise. 0 when "<drive>:\" does not exist (nothing is asked
// then). Computed in 64 bits, so volumes over 4 TB count right.
ULONGLONG GetDiskFreeSize(const ATL::CStringW& drive, BOOL free);
// GetDiskFreeSize of the letter 'A' + index.
ULONGLONG GetDriveFreeSize(int index, BOOL free);

// The Windows name from GetVersionExW's version number: "Windows 2000" ...
// "Windows 8"; empty for versions without a name here (6.3, 5.3, 7.1, ...);
// 7.0 and later with minor 0 are "Windows 8". (IsWin7OrLater: os_version.h.)
ATL::CStringW GetOsName();

// "width*height" of the screen in pixels.
ATL::CStringW GetScreenResolution();

// Each asks WMI once, through its own connection:
// the display adapter as "caption[driver version]" (the last one WMI lists);
ATL::CStringW GetDisplayCardInfo();
// a property of the main board (a maker "To be filled" reads "O.E.M");
ATL::CStringW GetBaseBoardInfo(const ATL::CStringW& property);
// a property of the BIOS.
ATL::CStringW GetBiosInfo(const ATL::CStringW& property);

namespace common
{

// Test seams (nullptr restores the system call; each answers the replacement it
// took the place of). Wine always reports one Windows version, and no test
// volume is larger than 4 TB.
typedef BOOL(WINAPI* GetVersionExFn)(OSVERSIONINFOW* info);
GetVersionExFn SetGetVersionExForTest(GetVersionExFn fn) noexcept;
typedef BOOL(WINAPI* GetDiskFreeSpaceFn)(LPCWSTR root, DWORD* sectorsPerCluster, DWORD* bytesPerSector,
                                         DWORD* freeClusters, DWORD* totalClusters);
GetDiskFreeSpaceFn SetGetDiskFreeSpaceForTest(GetDiskFreeSpaceFn fn) noexcept;

} // namespace common
