// The host program the main hub works from, the window titles it gives its
// window and looks for, the windows of the UI engine and the player it finds,
// the key state its boss-key capture reads and KILLMAINPROC's bound: the
// product's own values, or in the test build those of the hub's test settings
// (MAINDESK_TEST_SETTINGS, see below), so that tests running at the same time
// never share a title and headless runs can hold keys.
#pragma once

#include <windows.h>

#include <atlstr.h>

#include <string>
#include <vector>

#include "common/adb_client.h"
#include "common/vbox_driver.h"
#include "maindesk/shared/shared_commands.h"

#if defined(DESKSHELL_HUB_TEST_HOOKS)
#include "maindesk/shared/common_test_settings.h"
#endif

namespace maindesk
{

// The host program's full path, from which the hub finds the product's files.
ATL::CStringW HostProgramPath();
// This library's folder (ending in "\"): the configuration's cache and the
// tab pictures.
ATL::CStringW HubModuleFolder();
// The configuration-URL service (scheme, host and port) and the checksum its
// replies carry: the build settings.
ATL::CStringW ConfigServiceUrl();
ATL::CStringW ConfigChecksum();
ATL::CStringW MainHubTitle();
ATL::CStringW UninstallHubTitle();
ATL::CStringW UpdateHubTitle();
// The game player's window, found by title.
ATL::CStringW PlayerWindowTitle();
// The main UI's window: the UI engine's class and the main UI's title.
ATL::CStringW UiWindowClass();
ATL::CStringW UiWindowTitle();
DWORD KillMainWaitMs();
// QUIT's bound on the player's window; the driver removal's bound on msiexec.
DWORD PlayerQuitWaitMs();
DWORD MsiexecWaitMs();
// VirtualBox's install key (HKLM, 64-bit view), which the update bridge tests.
ATL::CStringW VBoxInstallKey();
// How long the APK inspection waits for aapt's output.
inline constexpr DWORD kAaptWaitMs = 60000;
DWORD AaptWaitMs();
// The guest agent client's bound on each reply.
inline constexpr DWORD kAgentRecvMs = 10000;
DWORD AgentRecvMs();
// How long INIT waits for the bundle list (the build setting
// MAINDESK_GAME_LIST_WAIT_MS).
DWORD GameListWaitMs();
// What the hub's phone client asks of the system: the real calls, or in the
// test build no port owner (Wine names no TCP owner) and a shorter pause.
AdbSetup PhoneAdbSetup();
// Whether the key `vk` is held now (GetAsyncKeyState, or the test setting keys=).
bool KeyHeld(int vk);

// The whole address of the configuration script (ends in "/url_config.js"):
// the build setting MAINDESK_CONFIG_SCRIPT_URL.
std::string ConfigScriptUrl();
// The digests a downloaded driver package may have besides those of the
// packages the product ships: the build setting MAINDESK_DRIVER_PACKAGE_SHA256.
std::vector<std::string> DriverPackageDigests();
// How long a ZOvud run is waited for.
inline constexpr DWORD kZOvudWaitMs = 60000;
DWORD ZOvudWaitMs();
// The VirtualBox support installer: how long it is looked for by name when the
// shell gives no process handle, and how long it may run.
inline constexpr DWORD kInstallerFindMs = 60000;
inline constexpr DWORD kInstallerWaitMs = 30 * 60 * 1000;
DWORD InstallerFindMs();
DWORD InstallerWaitMs();

// Runs once per process, in the first hub's FinalConstruct. In the test build it
// reads the test settings and puts their hooks in place; the reboot recorder
// always, so that no test reaches ExitWindowsEx (under Wine it would end the
// whole environment). Nothing in the shipping build.
void PrepareHubProcess();

inline constexpr DWORD kPlayerQuitWaitMs = 5000;

// Read by the test build only.
inline constexpr wchar_t kTestSettingsVariable[] = L"MAINDESK_TEST_SETTINGS";

#if defined(DESKSHELL_HUB_TEST_HOOKS)

// Keys of MAINDESK_TEST_SETTINGS: the common keys of the hubs that carry
// maindesk_shared (maindesk/shared/common_test_settings.h: stat, orderPrefix,
// shellLog, shellRun, ...) and the main hub's own. In-process tests change the
// members directly; titles and the bound are read at every use, the rest only
// by PrepareHubProcess (in-process tests use the seams themselves).
struct MaindeskTestSettings : test::CommonTestSettings
{
    std::wstring mainTitle;   // empty: the product's title
    std::wstring uninstallTitle;
    std::wstring updateTitle;
    std::wstring rebootLog;   // a JSON line per reboot request
    bool failToken = false;   // opening the process token fails (RESTART)
    DWORD killMainMs = kKillMainWaitMs; // KILLMAINPROC's bound
    std::wstring keys;        // "alt,ctrl,shift" (any of them): held keys; empty: GetAsyncKeyState
    std::wstring playerTitle; // empty: the player's title
    std::wstring uiClass;     // empty: the UI engine's window class
    std::wstring uiTitle;     // empty: the main UI's title
    std::wstring hookLog;     // a JSON line per call of a hub hook (maindesk_hooks.h), in place of the hook
    std::wstring hostPath;    // the host program's path for the hub (a fixture tree's); empty: the process's
    std::wstring moduleDir;   // the hub's own folder, ending in "\" (a fixture tree's); empty: the library's
    std::wstring configUrl;   // empty: the configuration service of the build
    std::wstring checksum;    // empty: the checksum of the build
    DWORD playerQuitMs = kPlayerQuitWaitMs;    // QUIT's bound on the player's window
    DWORD msiexecMs = common::kMsiexecWaitMs;  // RUNFILE's bound on msiexec
    std::wstring vboxKey;     // read in place of VirtualBox's install key (the stand-in writes the real one)
    DWORD aaptMs = kAaptWaitMs; // the APK inspection's bound
    DWORD agentRecvMs = kAgentRecvMs; // the guest agent client's bound on a reply
    DWORD gameListWaitMs = 0;   // INIT's bound on the bundle list; 0: the build's
    bool adbNoPortOwner = false; // the phone client finds no program on adb's port
    DWORD adbPauseMs = 3000;    // the phone search's pause after finding nothing
    std::wstring configScriptUrl; // empty: the configuration script's address of the build
    std::wstring driverSha256;    // empty: the driver-package digests of the build (';' between)
    DWORD zovudMs = kZOvudWaitMs;
    DWORD installerFindMs = kInstallerFindMs;
    DWORD installerWaitMs = kInstallerWaitMs;
};

// This module's settings, read from MAINDESK_TEST_SETTINGS at the first use.
MaindeskTestSettings& MaindeskTest();
#endif

} // namespace maindesk
