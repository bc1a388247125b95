// Restarting Windows. The two calls that would really act (opening the
// process's token, so a test can fail it, and ExitWindowsEx, which under Wine
// would end the whole Wine environment with the test runner) go through seams;
// the privilege step between them always runs for real.
#pragma once

#include <windows.h>

namespace common
{

// Asks Windows to restart: opens this process's token for adjusting
// privileges and querying (nothing more happens when that fails), enables
// SeShutdownPrivilege (its result ignored), closes the token and calls
// ExitWindowsEx(EWX_REBOOT, 0) (its result ignored). True when the restart
// was asked for.
bool RestartWindows() noexcept;

// Test seams (nullptr restores the real call); each answers the replacement
// it took the place of.
typedef BOOL(WINAPI* OpenProcessTokenFn)(HANDLE process, DWORD access, HANDLE* token);
typedef BOOL(WINAPI* ExitWindowsExFn)(UINT flags, DWORD reason);
OpenProcessTokenFn SetOpenProcessTokenForTest(OpenProcessTokenFn fn) noexcept;
ExitWindowsExFn SetExitWindowsExForTest(ExitWindowsExFn fn) noexcept;

} // namespace common
