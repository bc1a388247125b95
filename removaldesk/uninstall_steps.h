// The uninstall hub's work outside its command table: the keep flag, the
// close-main worker, the uninstall worker and the hand-over to the
// uninstaller's second stage. The workers run on threads of their own and get
// everything they need by value.
#pragma once

#include <windows.h>

#include <atlstr.h>

#include <string>

#include "common/hub/hub_logging.h"
#include "maindesk/shared/shared_commands.h"

namespace removaldesk
{

// One line of the hub's diagnostics ("[CUninstallCore] text" on the debug output).
void UninstallLog(hub::LogLevel level, const std::wstring& text) noexcept;

// Whether the keep flag `arg` asks to spare AppData: an integer (VT_I1 to
// VT_UI8, VT_INT, VT_UINT) whose lowest byte is 1. Any other type, VT_BOOL
// true and texts included, does not.
bool KeepFlag(const VARIANT& arg) noexcept;

// The product root of the host program: its folder's parent, with a trailing
// backslash; empty when the path does not give one.
ATL::CStringW ProductRoot(const ATL::CStringW& hostPath);

// Deletes `link` only when it is a regular ".lnk" file (no folder, no reparse
// point) directly in the user's desktop folder; anything else is logged and
// left alone (the file naming it is writable by the user, the deleting worker
// runs elevated). True when it was deleted.
bool DeleteDesktopLink(const ATL::CStringW& link);

// What a worker needs of its hub, taken on the hub's thread when it starts.
struct WorkerJob
{
    maindesk::CommandContext context; // host program, main hub's title
    ATL::CStringW moduleDir;          // this library's folder, with a trailing backslash
    ATL::CStringW engineType;         // [Selector] mgrtype as INIT read it; empty without INIT
    bool vistaOrLater = false;        // elevate with "runas"
    bool keep = false;                // spare AppData
};

// The close-main worker before its report: asks the main hub's window to close
// (message 1030, bounded) and waits for it to go; when it outlasts the bound,
// ends the product's main program by its path and waits a little more. What
// still runs then is logged and left.
void CloseMainProgram(const WorkerJob& job);

// The uninstall worker before its report: the desktop link, the engine's
// removal (VirtualBox driver for engine "0", BlueStacks runtime for "1"), the
// quit tool, then the product root, AppData spared when job.keep is set.
// Waits are bounded; what fails is logged and passed over.
void RemoveInstallation(const WorkerJob& job);

// Starts the uninstaller's second stage from a private copy of the host
// program, for the product root (or only its Program folder when `keep`).
// False, starting nothing, when the root may not be removed or the copy
// could not start.
bool HandOverToSecondStage(const ATL::CStringW& hostPath, bool keep, bool vistaOrLater);

} // namespace removaldesk
