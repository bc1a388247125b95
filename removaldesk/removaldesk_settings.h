// The uninstall hub's bounds, the main hub's title it looks for and the check
// of the folder it removes: the product's own values, or in the test build
// those of the hub's test settings (REMOVALDESK_TEST_SETTINGS, see below).
#pragma once

#include <windows.h>

#include <atlstr.h>

#include <string>

#include "common/vbox_driver.h"

#if defined(DESKSHELL_HUB_TEST_HOOKS)
#include "maindesk/shared/common_test_settings.h"
#endif

namespace removaldesk
{

// How long the close-main worker waits for the main hub's window to go after
// it was asked to close, and then after its program was ended.
inline constexpr DWORD kCloseMainWaitMs = 60 * 1000;
inline constexpr DWORD kAfterKillWaitMs = 2000;
// How long the uninstall worker waits for msiexec and for the quit tool; a
// program still running then is logged and left running.
using common::kMsiexecWaitMs;
inline constexpr DWORD kQuitToolWaitMs = 30 * 1000;

ATL::CStringW MainHubTitle();
DWORD CloseMainWaitMs();
DWORD MsiexecWaitMs();
DWORD QuitToolWaitMs();

// Whether `root` may be removed (or its main program ended) as the product's
// root: common::IsRemovableProductRoot, and in the test build only the root
// that the test settings name (the build's own Program folder looks like a
// product). `reason` tells why, for the log.
bool MayRemoveRoot(const ATL::CStringW& root, ATL::CStringW& reason);

// Runs once per process, in the first hub's FinalConstruct. In the test build
// it reads the test settings and puts their hooks in place; nothing in the
// shipping build.
void PrepareHubProcess();

// Read by the test build only.
inline constexpr wchar_t kTestSettingsVariable[] = L"REMOVALDESK_TEST_SETTINGS";

#if defined(DESKSHELL_HUB_TEST_HOOKS)

// Keys of REMOVALDESK_TEST_SETTINGS: the common keys of the hubs that carry
// maindesk_shared (programFiles, systemFolder, services, is64, shellLog,
// shellRun, stat, ...) and these. In-process tests change the members directly
// (and use the seams themselves); the title, the bounds and the root are read
// at every use, the rest only by PrepareHubProcess.
struct RemovaldeskTestSettings : maindesk::test::CommonTestSettings
{
    std::wstring uninstallRoot; // the only root that may be removed; empty: none
    DWORD closeMainWaitMs = kCloseMainWaitMs;
    DWORD msiexecWaitMs = kMsiexecWaitMs;
    DWORD quitToolWaitMs = kQuitToolWaitMs;
    std::wstring mainTitle; // empty: the product's title
};

// This module's settings, read from REMOVALDESK_TEST_SETTINGS at the first use.
RemovaldeskTestSettings& RemovaldeskTest();
#endif

} // namespace removaldesk
