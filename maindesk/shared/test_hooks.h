// Test hooks that the hubs linking maindesk_shared put in place from their
// test settings (test build only; see common/hub/hub_test_settings.h): shell
// launches written to a log, reboot requests recorded instead of made, and the
// statistics reporter aimed at a local server. Each acts on this module's own
// copy of the common library.
#pragma once

#if !defined(DESKSHELL_HUB_TEST_HOOKS)
#error "maindesk/shared/test_hooks.h belongs to builds with DESKSHELL_HUB_TEST_HOOKS only"
#endif

#include <windows.h>

#include <initializer_list>
#include <string>

namespace maindesk::test
{

// Every shell launch of this module (common::ShellStart, ExecuteAsAdmin,
// ExecuteAsAdminEx) appends one JSON line to `logPath`: "file", "parameters",
// "verb", "folder" (null when not given) and "show"; the program is started
// only with `run` (otherwise the launch succeeds without a process). An empty
// path restores the real launch.
void RecordShellLaunches(const std::wstring& logPath, bool run);

// Puts the reboot recorder in place of ExitWindowsEx for good: each request
// appends {"flags", "reason"} to `logPath` (nowhere when empty). With
// `failToken`, opening the process's token fails. Called again, it only
// changes the log and the flag.
void RecordReboots(const std::wstring& logPath, bool failToken);

// Appends {"hook": name, "args": [texts]} as one JSON line to `logPath`
// (nothing for an empty path): a call that a test replaced with a recorder.
void RecordCall(const std::wstring& logPath, const wchar_t* name, std::initializer_list<std::wstring> args);

} // namespace maindesk::test
