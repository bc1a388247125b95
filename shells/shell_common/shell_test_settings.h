// The names and bounds the shells share with other programs: their
// single-instance mutexes, the windows they look for, the starter's bus and its
// waits. The product's own, or in the test build those of the shells' test
// settings, so that programs started by tests running at the same time never
// meet each other's mutexes, windows and buses, and waits are short.
#pragma once

#include <windows.h>

#include <atlbase.h>
#include <atlstr.h>

#include <string>

namespace shells
{

// The program's own single-instance mutex: `product`, or the test setting `mutex`.
ATL::CStringW ShellMutexName(const wchar_t* product);
// The windows of the main hub, the game library hub, the update hub and the player.
ATL::CStringW MainHubWindowTitle();
ATL::CStringW GameLibraryWindowTitle();
ATL::CStringW UpdateHubWindowTitle();
ATL::CStringW PlayerWindowTitle();
// The bus mapping the starter joins; empty: the product's bus.
ATL::CStringW StarterBus();
// The bounds of the starter's waits and of the probe's tool: `product`, or a
// shorter test setting (a test setting never lengthens a wait).
DWORD ProcessWaitMs(DWORD product);
DWORD SendTimeoutMs(DWORD product);
DWORD ToolWaitMs(DWORD product);
// The product's HKLM keys (32-bit view) that the installer and uninstaller
// shells read and delete: the product key and the uninstall entry.
ATL::CStringW ProductKeyPath();
ATL::CStringW UninstallKeyPath();
// The folders whose product shortcuts the uninstaller deletes: the user's
// desktop and start-menu programs folders (CSIDL_DESKTOPDIRECTORY and
// CSIDL_PROGRAMS, empty when unknown).
ATL::CStringW DesktopFolder();
ATL::CStringW ProgramsFolder();
// The BlueStacks-based engine's driver and service, which the uninstaller deletes.
std::wstring BstDriverServiceName();
std::wstring BstServiceName();
// The installer hub's window, which the installer shell posts to.
ATL::CStringW InstallerHubWindowTitle();

// Read by the test build only.
inline constexpr wchar_t kTestSettingsVariable[] = L"SHELLS_TEST_SETTINGS";

#if defined(DESKSHELL_HUB_TEST_HOOKS)

// Keys of SHELLS_TEST_SETTINGS ("key=value;..."); an empty text or a 0 keeps the
// product's value. Each shell issue adds the keys of its own names.
struct ShellTestSettings
{
    std::wstring mutex;        // the program's own single-instance mutex
    std::wstring mainTitle;    // the main hub's window
    std::wstring gamesTitle;   // the game library hub's window
    std::wstring updateTitle;  // the update hub's window
    std::wstring playerTitle;  // the player's window
    std::wstring bus;          // the starter's bus mapping
    DWORD processWaitMs = 0;   // the starter's wait for the updater's process
    DWORD sendTimeoutMs = 0;   // the starter's send of 1030
    DWORD toolWaitMs = 0;      // the probe's wait for its tool
    std::wstring productKey;   // the product key (HKLM, 32-bit view)
    std::wstring uninstallKey; // the uninstall entry (HKLM, 32-bit view)
    std::wstring desktopFolder;  // in place of the user's desktop folder
    std::wstring programsFolder; // in place of the user's start-menu programs folder
    std::wstring services;     // "<driver>,<service>": in place of the engine's two services
    std::wstring installerTitle; // the installer hub's window
    std::wstring stat;         // <host>:<port>: the crash handler's statistics reporter
};

// This program's settings, read once from SHELLS_TEST_SETTINGS at the first use.
ShellTestSettings& ShellTest();

#endif

} // namespace shells
