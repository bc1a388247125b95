// Which Windows the process runs on.
#pragma once

#include <windows.h>

#include <optional>

// TRUE on Windows 6.0 (Vista) or later: major and minor version compared as
// greater or equal. It chooses the "runas" verb of the elevated launches.
BOOL IsVistaOrLater() noexcept;

// TRUE on Windows 6.1 (7) or later. It decides whether the product registers
// its compatibility layer.
BOOL IsWin7OrLater() noexcept;

// TRUE on Windows 6.2 (8) or later. The virtualisation probe's tool needs a
// compatibility layer there.
BOOL IsWin8OrLater() noexcept;

namespace common
{

// Test seam behind IsVistaOrLater and IsWin7OrLater: replaces
// VerifyVersionInfoW (nullptr restores it); answers the replacement it took
// the place of.
typedef BOOL(WINAPI* VerifyVersionInfoFn)(OSVERSIONINFOEXW* info, DWORD typeMask, DWORDLONG conditionMask);
VerifyVersionInfoFn SetVerifyVersionInfoForTest(VerifyVersionInfoFn fn) noexcept;

} // namespace common

// The running Windows is 64-bit: a 64-bit process, or a 32-bit one under WOW64.
// Ask this, not CSysUtil::IsWow64, whenever the question is about Windows itself.
bool Is64BitWindows();

namespace common
{

// Test seam: the answer of Is64BitWindows (std::nullopt restores the system's);
// answers the value it took the place of.
std::optional<bool> SetIs64BitWindowsForTest(std::optional<bool> answer);

} // namespace common
