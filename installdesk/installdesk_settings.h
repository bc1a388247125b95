// The installer hub's titles, bounds and drive checks: the product's own values,
// or in the test build those of the hub's test settings
// (INSTALLDESK_TEST_SETTINGS, see below), so that tests running at the same
// time never share a title, a bus or a drive letter.
#pragma once

#include "common/hub/hub_logging.h"

#if defined(DESKSHELL_HUB_TEST_HOOKS)
#include "maindesk/shared/common_test_settings.h"
#endif

#include <windows.h>

#include <atlstr.h>

#include <string>

namespace installdesk
{

// How long the install thread waits for the package supplier's order event
// before it unpacks anyway.
inline constexpr DWORD kPackageWaitMs = 10 * 60 * 1000;
// The slices of that wait: between them the thread looks whether the hub is
// still there.
inline constexpr DWORD kPackageWaitSliceMs = 1000;
// FinalRelease's bound for each wake-up of the main hub's window, which may
// belong to a hung thread.
inline constexpr DWORD kReleaseWakeMs = 2000;
// QUIT's bound on the statistics queue.
inline constexpr DWORD kQuitStatWaitMs = 10000;
// The bounds on each msiexec of the driver step, on SignTool, and on each
// download of the bundling edition (which runs on the UI thread).
inline constexpr DWORD kMsiexecWaitMs = 10 * 60 * 1000;
inline constexpr DWORD kSignToolWaitMs = 5 * 60 * 1000;
inline constexpr DWORD kBundleDownloadMs = 30 * 1000;

// The hub window's title, and the main hub's that CHECKENV, KILLMAINPROC and
// FinalRelease look for.
ATL::CStringW InstallerHubTitle();
ATL::CStringW MainHubTitle();
DWORD PackageWaitMs();
DWORD ReleaseWakeMs();
DWORD MsiexecWaitMs();
DWORD SignToolWaitMs();
DWORD BundleDownloadMs();

// Whether the drive root "X:\" exists (a folder there answers).
bool DriveRootExists(wchar_t letter);

// One line of the hub's debug output ("[CSetupCore] text").
void SetupLog(hub::LogLevel level, const std::wstring& text) noexcept;

// Runs once per process, in the first hub's constructor (before its bus peer
// joins). In the test build it reads the test settings and puts their hooks in
// place; nothing in the shipping build.
void PrepareHubProcess();

// Read by the test build only.
inline constexpr wchar_t kTestSettingsVariable[] = L"INSTALLDESK_TEST_SETTINGS";

#if defined(DESKSHELL_HUB_TEST_HOOKS)

// Keys of INSTALLDESK_TEST_SETTINGS: the common keys of the hubs that carry
// maindesk_shared, and these. In-process tests change the members directly
// (and use the seams themselves); titles, bounds, drive roots and the log are
// read at every use, the rest only by PrepareHubProcess.
struct InstalldeskTestSettings : maindesk::test::CommonTestSettings
{
    std::wstring hubTitle;      // empty: the product's title
    std::wstring mainTitle;     // empty: the product's title
    DWORD packageWaitMs = kPackageWaitMs;
    std::wstring driveRoots;    // letters of the drive roots that exist; empty: ask the system
    DWORD diskFreeMiB = 0;      // free (and total) space of every drive; 0: ask the system
    DWORD releaseWakeMs = kReleaseWakeMs;
    DWORD msiexecWaitMs = kMsiexecWaitMs;
    DWORD signToolWaitMs = kSignToolWaitMs;
    DWORD bundleDownloadMs = kBundleDownloadMs;
    std::wstring debugLog;      // also appends every debug line (UTF-8) to this file
};

// This module's settings, read from INSTALLDESK_TEST_SETTINGS at the first use.
InstalldeskTestSettings& InstalldeskTest();

// The GetDiskFreeSpaceW stand-in that diskFreeMiB puts in place: every drive
// has that much space, free and in all; with 0, the system's answer.
BOOL WINAPI TestDiskFreeSpace(LPCWSTR root, DWORD* sectorsPerCluster, DWORD* bytesPerSector, DWORD* freeClusters,
                              DWORD* totalClusters);
#endif

} // namespace installdesk
