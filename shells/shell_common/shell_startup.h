// What the shells, the starter and the probe share at start-up: the DLL search
// order, the single-instance mutex, the pending update and the crash handler.
// A shell calls them in this order:
//
//   shells::HardenDllSearch();                      // first of all
//   common::ScopedComInit apartment;
//   shells::SingleInstance instance(shells::ShellMutexName(names::kMainShellMutex));
//   if (instance.AnotherRuns()) ... exit 1
//   shells::ConfigureLogging();
//   shells::FinishPendingUpdate(root, true);
//   shells::InstallCrashHandler(programPath);
#pragma once

#include <windows.h>

#include "common/handles.h"

namespace shells
{

// The DLL search order without the current folder and PATH: the system folder
// and the program's own folder only. The programs may run elevated from a folder
// that users can write, where a DLL found by the default order would run
// elevated; everything they load themselves is loaded by full path. False where
// Windows lacks SetDefaultDllDirectories (then nothing changes).
bool HardenDllSearch() noexcept;

// The program's single-instance mutex, created with initial ownership and the
// shared-object descriptor of common/named_object_security.h, so that an
// elevated and an unelevated start meet one mutex. Held until destruction.
class SingleInstance
{
public:
    explicit SingleInstance(const wchar_t* name) noexcept;

    // Another instance holds the mutex: it existed, or it exists and may not be
    // opened (another instance made it with other rights).
    bool AnotherRuns() const noexcept { return m_anotherRuns; }

private:
    common::unique_handle m_mutex;
    bool m_anotherRuns = false;
};

// log4cplus from "log4cplus_Maindesk.cfg" beside the program; without the file
// logging stays unconfigured.
void ConfigureLogging();

// Moves the update that the updater left under `root` (the product root, with
// or without a trailing backslash) into place with MoveFolderTree:
// TempUpdate\Program and then TempUpdate\ProgramEx into Program, then
// TempUpdate\Bst into Program\Bst twice (the second move takes what the first
// left behind). A missing source moves nothing; a file whose copy fails stays in
// TempUpdate. With `pauseFirst` it first sleeps 500 ms when TempUpdate\Program
// exists, giving the updater that just handed over time to end.
void FinishPendingUpdate(const wchar_t* root, bool pauseFirst);

// Loads the crash handler library beside `programPath` (the program's full
// path) and calls its export with 0. The library stays loaded; a missing
// library or export is passed over. Answers whether the handler was installed.
bool InstallCrashHandler(const wchar_t* programPath);

} // namespace shells
