// Hostrig.dll stand-in: the outside guest-machine manager library as the
// VirtualBox-based engine calls it (guestdesk/hostrig_abi.h), for tests only.
// It is never shipped or registered; both builds put it in hostrig_standin\
// below the binaries' folder, and a test copies it where the engine looks.
//
// Exports: DllGetClassObject (the manager class only), DllCanUnloadNow, and
// the control functions below, which tests resolve with GetProcAddress.
//
// Objects (free-threaded): the manager (IHostrig) and one machine (IVBoxVm,
// with one connection point for the guest messages). Their IDispatch members
// answer E_NOTIMPL: the engine calls the vtables. Guest messages go to every
// connected sink as Invoke(DISPID 1, DISPATCH_METHOD) with three reversed
// arguments: the name, param1 and param2 (BSTRs unless a test fires others).
//
// Scenario: the JSON file named by HOSTRIG_STANDIN_SCENARIO, else
// Hostrig.scenario.json beside the DLL, read at the manager's Init; a missing
// or unreadable one means all defaults.
//   vmCount            machines the manager reports (1)
//   hresults           {"<member>": HRESULT}, a number or "0x..." text, per
//                      member of hostrig_abi.h and "Advise" (all S_OK); a
//                      failing member does nothing else
//   noVmInterface      the machine object offers no IVBoxVm (false)
//   noConnectionPoint  the machine has no connection point for the messages (false)
//   processPath        get_ProcessPath ("C:\\Hostrig\\HostrigPlayer.exe")
//   androidReadyMs     "ANDROIDREADY" this long after Start (100; -1 never)
//   installed          the packages installed at the start ([])
//   query              IsApkInstalled: "answer" replies "HASAPK" or "NOAPK",
//                      "silent" replies nothing ("answer")
//   installReports     the package "INSTLL_RESULT" names (the APK's file title);
//                      it joins the installed set
//   run                StartApk: "ok" ("RUN_RESULT" "ok", then "RUNAPP" with
//                      the package), "fail" ("RUN_RESULT" "fail") or "silent"
//   uninstall          UninstallApk: "ok" (the package leaves the set), "fail"
//                      or "silent"
//   synchronous        messages go out inside the call, on the caller's thread
//                      (delays slept there); otherwise from the stand-in's own
//                      thread, in order of their time (false)
//
// Journal: JSON lines to HOSTRIG_STANDIN_JOURNAL, else Hostrig.journal.jsonl
// beside the DLL, each with "pid" and "order": {"call": member, "args": [...],
// "thread": id, "hr": "0x..."} for every call, "Advise" (with "cookie") and
// "Unadvise" among them, and {"send": name, "param1": text, "thread": id} for
// every message as it goes out.
#pragma once

#include <windows.h>

extern "C" {
// Sends a guest message (param2 may be null: an empty BSTR), through the
// scenario's path (synchronous or the stand-in's thread). FALSE without a
// machine.
typedef BOOL (*HostrigStandinFireFn)(const wchar_t* name, const VARIANT* param1, const VARIANT* param2);
// Waits until no message is waiting to go out: TRUE, or FALSE after `ms`.
typedef BOOL (*HostrigStandinWaitIdleFn)(DWORD ms);
// Drops the messages waiting to go out and forgets the scenario and the
// installed set (the next Init reads them again).
typedef void (*HostrigStandinResetFn)();
}

namespace hostrig_standin
{
inline constexpr char kFire[] = "HostrigStandin_Fire";
inline constexpr char kWaitIdle[] = "HostrigStandin_WaitIdle";
inline constexpr char kReset[] = "HostrigStandin_Reset";
inline constexpr wchar_t kScenarioVariable[] = L"HOSTRIG_STANDIN_SCENARIO";
inline constexpr wchar_t kJournalVariable[] = L"HOSTRIG_STANDIN_JOURNAL";
} // namespace hostrig_standin
