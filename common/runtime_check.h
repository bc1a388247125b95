// Checks of what the guest engines need from the machine: enough memory and
// .NET Framework 2.0 with service pack 2. The update hub runs them before it
// queues runtime installers, the environment hub as check items.
#pragma once

#include <windows.h>

#include <atlstr.h>

#include <optional>

// Total physical memory: 1 when it is above 1800 MiB (0x70800000 bytes),
// else 0. `text` gets its size: "%.2fG" above 1 GiB, "%.2fM" above 1 MiB,
// "%.2fK" above 1 KiB, else the bytes followed by "B".
int CheckPhysicalMemory(ATL::CStringW& text);

// 1 when .NET Framework 2.0 with service pack 2 or later is installed: the
// first subkey of HKLM "SOFTWARE\Microsoft\NET Framework Setup\NDP" whose name
// contains "v2.0" decides, by its DWORD value "SP" being above 1. 0 otherwise,
// also when the key or that subkey does not open.
int IsNet20Sp2Installed();

namespace common
{

// Test seam: the total physical memory in bytes (std::nullopt restores
// GlobalMemoryStatusEx); answers the value it took the place of.
std::optional<DWORDLONG> SetPhysicalMemoryForTest(std::optional<DWORDLONG> totalBytes);

// Test seam: the HKLM path IsNet20Sp2Installed reads in place of the NDP key
// (std::nullopt restores it); answers the path it took the place of.
std::optional<ATL::CStringW> SetNdpKeyPathForTest(std::optional<ATL::CStringW> keyPath);

} // namespace common
