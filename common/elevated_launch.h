// Starting programs elevated ("runas" from Vista on) in their own folder,
// quoting arguments for their command lines, and waiting for the process that
// owns a window.
#pragma once

#include <windows.h>
#include <shellapi.h>

#include <atlstr.h>

#include "common/handles.h"

// How long ExecuteAsAdmin waits by default: long enough for the installers
// that run under it, and still bounded so a hung program cannot hang its caller.
inline constexpr DWORD kExecuteAsAdminDefaultWaitMs = 30 * 60 * 1000;

namespace common
{

// One command-line argument quoted by the rules of CommandLineToArgvW (and of
// the C runtime's argument parser): always in double quotes, inner quotes
// escaped, backslashes before a quote and at the end doubled; an empty text
// becomes "". Callers that put outside text into a parameter string validate
// it and quote each argument with this, so the text cannot add arguments.
ATL::CStringW QuoteArg(const wchar_t* text);

// Test seam: replaces ShellExecuteExW for both launchers (nullptr restores
// it); answers the replacement it took the place of.
typedef BOOL(WINAPI* ShellExecuteExFn)(SHELLEXECUTEINFOW* info);
ShellExecuteExFn SetShellExecuteExForTest(ShellExecuteExFn fn) noexcept;

// Starts `path` through the shell (ShellExecuteExW, through the seam above):
// `params` may be null or empty, `verb` null for the default action, `show` a
// SW_ value, `folder` the working folder (null: the caller's), `owner` the
// window that owns any prompt (may be null). Does not check that the file
// exists (a bare name such as "msiexec" is searched by the shell). With
// `process`, asks for the process handle and hands it over (empty when the
// shell started the program without one); without, keeps none. True when the
// shell started it.
bool ShellStart(const wchar_t* path, const wchar_t* params, const wchar_t* verb, int show, const wchar_t* folder,
                HWND owner, unique_handle* process = nullptr);

} // namespace common

// Starts `path` with the parameter string `params` in the program's own folder,
// shown or hidden; the verb is "runas" from Vista on for an ".exe" (any case),
// else the default action. With `wait`, waits for the program to end, at most
// `waitMs`; when the wait times out the program keeps running, a WARN line is
// logged and the result is still 1. Answers 0 when the file does not exist or
// the start failed (including a refused elevation prompt), else 1.
BOOL ExecuteAsAdmin(const ATL::CStringW& path, const ATL::CStringW& params, BOOL show, BOOL wait,
                    DWORD waitMs = kExecuteAsAdminDefaultWaitMs);

// As ExecuteAsAdmin without waiting, with the verb "runas" from Vista on
// whatever the extension. Answers the process handle (the caller waits on it,
// reads its exit code and closes it), or INVALID_HANDLE_VALUE when the file
// does not exist, the start failed or the shell gave no process handle.
HANDLE ExecuteAsAdminEx(const ATL::CStringW& path, const ATL::CStringW& params, BOOL show);

// Waits at most `timeoutMs` for the process that owns the window titled
// `title` (top-level or message-only) to end; returns at once when there is
// no such window or its process cannot be opened.
void WaitWindowProcessExit(const wchar_t* title, DWORD timeoutMs);
