// Starting auxiliary programs, elevated from Vista on ("runas"), in their own
// folder, optionally waiting for them.
#pragma once

#include <windows.h>
#include <shellapi.h>

#include <atlstr.h>

// The longest ExecuteAsAdmin waits by default: long enough for the installers
// that run under it, short of hanging the caller for good on a stuck program.
inline constexpr DWORD kExecuteAsAdminDefaultWaitMs = 30 * 60 * 1000;

// Starts `program` with `parameters` in the program's folder, shown or hidden.
// The verb is "runas" for an ".exe" (any case) from Vista on, else the default
// action. With `wait`, waits for the program to end, at most `waitMs`; a program
// that outlives the bound keeps running (logged). 1 when the program was started,
// 0 when the file is missing or the start failed.
// Callers that put outside text into `parameters` quote and validate each argument.
BOOL ExecuteAsAdmin(const ATL::CStringW& program, const ATL::CStringW& parameters, BOOL show, BOOL wait,
                    DWORD waitMs = kExecuteAsAdminDefaultWaitMs);

namespace common
{
// Test seam: the ShellExecuteExW call behind the launchers. Returns the previous
// function; nullptr restores the real call.
using ShellExecuteExFn = BOOL(WINAPI*)(SHELLEXECUTEINFOW*);
ShellExecuteExFn SetShellExecuteExForTest(ShellExecuteExFn fn) noexcept;
} // namespace common
