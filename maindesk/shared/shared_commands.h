// The main hub's small shared commands and setting readers, which the
// installer, update, environment and uninstall hubs carry as well: each hub
// builds a CommandContext from its own members and hands it, with the
// command's arguments, to these functions. Command functions follow the
// handler rules of common/hub/hub.h: arguments already normalised by `call`,
// results written only through hub::SetResult.
#pragma once

#include <windows.h>

#include <atlbase.h>
#include <atlstr.h>

#include "common/shared_names.h"

namespace maindesk
{

// KILLMAINPROC's bound on a main window that belongs to another thread (which
// may be hung).
inline constexpr DWORD kKillMainWaitMs = 5000;

// What the shared commands need of the hub that runs them.
struct CommandContext
{
    ATL::CStringW hostPath;    // the host program's full path
    ATL::CStringW configPath;  // its ZynConfig.ini
    ATL::CStringW commandLine; // the host's command line (GetCommandLineW)
    int engineType = 0;        // [Selector] mgrtype as read at INIT
    int expressType = 0;       // [Selector] Express as read at INIT
    ATL::CStringW mainTitle = names::kMainHubWindowTitle;
    ATL::CStringW updateTitle = names::kUpdateHubWindowTitle;
    DWORD killMainWaitMs = kKillMainWaitMs; // bound of a send to another thread's main window
    const wchar_t* logClass = L"CMaindeskCore"; // the logger "<module>.<logClass>"
    const wchar_t* statCaller = nullptr;        // ADDSTAT names this caller on its DEBUG line
};

// --- Commands ---------------------------------------------------------------

// GETCONFIG, GETCONFIG_QVVIEW, GETCONFIG_SELECTOR: the text of key param1 in
// `section`, param2 when missing (at most names::kConfigValueChars - 1
// characters). E_INVALIDARG, reading nothing, for a non-text argument or a
// null result.
HRESULT GetConfig(const CommandContext& context, const wchar_t* section, const VARIANT& param1,
                  const VARIANT& param2, VARIANT* result);
// SETCONFIG: writes value param2 under key param1 in [Setting] through
// common::WriteIniString, which refuses texts that would add lines to the file
// (nothing is then written). S_OK whatever the write did; E_INVALIDARG for a
// non-text argument.
HRESULT SetConfig(const CommandContext& context, const VARIANT& param1, const VARIANT& param2, VARIANT* result);
// GETCURRENTPATH: the host program's folder with a trailing backslash.
HRESULT GetCurrentPath(const CommandContext& context, const VARIANT& param1, const VARIANT& param2,
                       VARIANT* result);
// GETCURPOSCOLOR: the colour under the mouse cursor (0x00BBGGRR) as VT_UI4.
HRESULT GetCurPosColor(const CommandContext& context, const VARIANT& param1, const VARIANT& param2,
                       VARIANT* result);
// ISWOW64: VT_I4 1 when Windows is 64-bit, else 0.
HRESULT IsWow64Cmd(const CommandContext& context, const VARIANT& param1, const VARIANT& param2, VARIANT* result);
// CHECKENV: VT_I4 1 while a window bears the main title, else 0.
HRESULT CheckEnv(const CommandContext& context, const VARIANT& param1, const VARIANT& param2, VARIANT* result);
// GETCURMODULE, GETEXPMODULE: VT_I4 of the engine and the express type.
HRESULT GetCurModule(const CommandContext& context, const VARIANT& param1, const VARIANT& param2, VARIANT* result);
HRESULT GetExpModule(const CommandContext& context, const VARIANT& param1, const VARIANT& param2, VARIANT* result);
// TRACE: param1 to the debugger output when it is text; S_OK always.
HRESULT Trace(const CommandContext& context, const VARIANT& param1, const VARIANT& param2, VARIANT* result);
// FEEDBACK: S_OK when both arguments are text, else E_INVALIDARG; no effect.
HRESULT Feedback(const CommandContext& context, const VARIANT& param1, const VARIANT& param2, VARIANT* result);
// KILLMAINPROC: SendToMainHub with WM_CLOSE_MAIN_WND. S_OK always.
HRESULT KillMainProc(const CommandContext& context, const VARIANT& param1, const VARIANT& param2, VARIANT* result);
// Sends `message` (wParam 0, lParam 0) to the window bearing the main title:
// directly when it belongs to the calling thread, else waiting at most
// killMainWaitMs and not at all for a hung thread. False when there is no such
// window or it did not take the message in time.
bool SendToMainHub(const CommandContext& context, UINT message);
// RESTARTDESKSHELL: starts Sparkgate.exe beside this module with "-restart",
// the host program's path and the main title, each quoted, shown and without
// waiting. S_OK always.
HRESULT RestartDeskshell(const CommandContext& context, const VARIANT& param1, const VARIANT& param2,
                         VARIANT* result);
// ADDSTAT: statistics event param1 with the text param2 (empty when not text),
// split at "|", from statCaller when it is set. S_FALSE, sending nothing, when
// param1 is not text.
HRESULT AddStat(const CommandContext& context, const VARIANT& param1, const VARIANT& param2, VARIANT* result);
// QUERYREGVALUEEZ: value param2 of key path param1, from HKEY_CURRENT_USER,
// else HKEY_LOCAL_MACHINE (the build's own view): string types as text up to their first zero, other
// types as "x%02X," per byte. The empty text and S_FALSE when the value cannot
// be read (or changed size between the two reads) and for non-text arguments.
HRESULT QueryRegValueEz(const CommandContext& context, const VARIANT& param1, const VARIANT& param2,
                        VARIANT* result);

// --- Setting readers (each reads the file anew; safe on any thread) ----------

// [Selector] mgrtype and Express, read as text (default "0") and converted
// with _wtoi.
int GetMgrType(const CommandContext& context);
int GetExpressType(const CommandContext& context);
// 0 when an argument of the host's command line equals "-ha" exactly, else
// [Setting] ShowType (default 1).
int GetShowType(const CommandContext& context);
// [Setting] Customize is exactly "DZ_VERIT" and [FileDownLoad] IsFirstBindRun
// is not 0.
bool IsBundlingFirstRun(const CommandContext& context);

// Starts the BlueStacks install helper of this Windows' width (..\Bst\ from
// the host program) with "uninstall", hidden, with the verb "runas" when
// `vistaOrLater`, without waiting; nothing when the helper is missing.
void RunBstUninstall(const CommandContext& context, bool vistaOrLater);

} // namespace maindesk
