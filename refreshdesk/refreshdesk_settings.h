// The names and bounds the update hub works with: the product's own values, or
// in the test build those of the hub's test settings (REFRESHDESK_TEST_SETTINGS,
// below), so that tests running at the same time never share a title, a mutex,
// a bus or an order event.
#pragma once

#include <windows.h>

#include <atlstr.h>

#include <cstddef>
#include <string>

#if defined(DESKSHELL_HUB_TEST_HOOKS)
#include "maindesk/shared/common_test_settings.h"
#endif

namespace refreshdesk
{

// Product bounds: no wait of the hub's thread is unbounded.
inline constexpr DWORD kVtprobeWaitMs = 2 * 60 * 1000;  // the virtualisation probe
inline constexpr DWORD kPeerWaitMs = 2 * 60 * 1000;     // order events 12288 and 8192
inline constexpr DWORD kPeerWaitSliceMs = 200;          // between looks at the peers' mutexes
inline constexpr DWORD kHttpTimeoutMs = 30000;          // connect, send and receive, each
inline constexpr size_t kReplyCapBytes = 8 * 1024 * 1024;
inline constexpr DWORD kRestartWaitMs = 60000;          // the main program's exit before the restart
inline constexpr DWORD kActivateMainWaitMs = 5000;      // WM_QUIT_FOR_UPDATE to a hung main hub
inline constexpr DWORD kApplyWaitMs = 5 * 60 * 1000;    // the main hub's go-ahead before applying
inline constexpr DWORD kRunFileWaitMs = 10 * 60 * 1000; // a program an update archive brought

ATL::CStringW MainHubTitle();
ATL::CStringW UpdateHubTitle();
ATL::CStringW MainShellMutex();
ATL::CStringW PlayerMutex();
DWORD VtprobeWaitMs();
DWORD PeerWaitMs();
DWORD HttpTimeoutMs();
size_t ReplyCapBytes();
DWORD RestartWaitMs();
DWORD ApplyWaitMs();
DWORD RunFileWaitMs();
// The host program's full path (INIT works from its folder).
ATL::CStringW HostPath();
// The tick count the download time is measured with.
DWORD Ticks();

// Runs once per process, before the hub joins the bus. In the test build it
// reads the test settings and puts their seams and hooks in place; nothing in
// the shipping build. Always true.
bool PrepareHubProcess();

// Read by the test build only.
inline constexpr wchar_t kTestSettingsVariable[] = L"REFRESHDESK_TEST_SETTINGS";

#if defined(DESKSHELL_HUB_TEST_HOOKS)

// Keys of REFRESHDESK_TEST_SETTINGS: the common keys of the hubs that carry
// maindesk_shared (maindesk/shared/common_test_settings.h: bus, orderPrefix,
// stat, shellLog, shellRun, updateHost, ...) and the update hub's own. In-process
// tests change the members directly; names and bounds are read at every use,
// the common keys only by PrepareHubProcess.
struct RefreshdeskTestSettings : maindesk::test::CommonTestSettings
{
    std::wstring mainTitle;   // empty: the product's names
    std::wstring updateTitle;
    std::wstring mainMutex;
    std::wstring playerMutex;
    DWORD vtprobeWaitMs = kVtprobeWaitMs;
    DWORD peerWaitMs = kPeerWaitMs;
    DWORD httpTimeoutMs = kHttpTimeoutMs;
    DWORD replyCapBytes = static_cast<DWORD>(kReplyCapBytes);
    DWORD restartWaitMs = kRestartWaitMs;
    DWORD applyWaitMs = kApplyWaitMs;
    DWORD runFileWaitMs = kRunFileWaitMs;
    std::wstring hostPath;  // empty: the process's own program
    std::wstring sdkFolder; // the download SDK's folder, as if Fetchworks had found it there
                            // (and the process not elevated, as Wine's token counts)
    DWORD ticks = 0;        // in-process tests: the tick count (0: the real one)
};

// This module's settings, read from REFRESHDESK_TEST_SETTINGS at the first use.
RefreshdeskTestSettings& RefreshdeskTest();
// Hands sdkFolder to Fetchworks (on the calling thread, which becomes the
// engine's when it is the process's first Fetchworks call).
void UseTestSdkFolder();
#endif

} // namespace refreshdesk
