// The window titles the main hub gives its window and looks for, and
// KILLMAINPROC's bound: the product's own values, or in the test build those of
// the hub's test settings (MAINDESK_TEST_SETTINGS, see below), so that tests
// running at the same time never share a title.
#pragma once

#include <windows.h>

#include <atlstr.h>

#include <string>

#include "maindesk/shared/shared_commands.h"

#if defined(DESKSHELL_HUB_TEST_HOOKS)
#include "maindesk/shared/common_test_settings.h"
#endif

namespace maindesk
{

ATL::CStringW MainHubTitle();
ATL::CStringW UninstallHubTitle();
ATL::CStringW UpdateHubTitle();
DWORD KillMainWaitMs();

// Runs once per process, in the first hub's FinalConstruct. In the test build it
// reads the test settings and puts their hooks in place; the reboot recorder
// always, so that no test reaches ExitWindowsEx (under Wine it would end the
// whole environment). Nothing in the shipping build.
void PrepareHubProcess();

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
};

// This module's settings, read from MAINDESK_TEST_SETTINGS at the first use.
MaindeskTestSettings& MaindeskTest();
#endif

} // namespace maindesk
