// How long the environment hub waits for the programs it starts, where it
// finds its host program and its own folder, and in the test build the hub's
// test settings (PROBEDESK_TEST_SETTINGS, see common/hub/hub_test_settings.h).
#pragma once

#include <windows.h>

#include <atlstr.h>

#include <string>

#if defined(DESKSHELL_HUB_TEST_HOOKS)
#include "maindesk/shared/common_test_settings.h"
#endif

namespace probedesk
{

// The bounds of the hub's waits. No wait on another process is unbounded: a
// probe that runs out is ended, an installer or tool that runs out is left
// running and logged.
struct Bounds
{
    DWORD shadeprobeWaitMs = 60 * 1000;
    DWORD vtprobeWaitMs = 2 * 60 * 1000;
    DWORD vmInitedWaitMs = 30 * 1000; // item 6 waits this long for VBOXINITED
    DWORD msiexecWaitMs = 10 * 60 * 1000;
    DWORD helperWaitMs = 10 * 60 * 1000; // the BlueStacks install helper
    DWORD serviceRetryMs = 1000;         // item 5's pause between two looks at the service
};

// The product's bounds, or those of the test settings.
Bounds CurrentBounds();

// The host program's full path (the probes and ZynConfig.ini of items 2 and 5
// lie beside it) and this module's folder with a trailing backslash (INIT's
// files, RunLib and the control tool): the running program and module, or in
// the test build what an in-process test put in place.
ATL::CStringW HostProgramPath();
ATL::CStringW ModuleFolder();

// Runs once per process, in the first hub's FinalConstruct: in the test build it
// reads the test settings and puts the common keys in place. Nothing in the
// shipping build.
void PrepareHubProcess();

// Read by the test build only.
inline constexpr wchar_t kTestSettingsVariable[] = L"PROBEDESK_TEST_SETTINGS";

#if defined(DESKSHELL_HUB_TEST_HOOKS)

// Keys of PROBEDESK_TEST_SETTINGS: the common keys of the hubs that carry
// maindesk_shared (maindesk/shared/common_test_settings.h) and the bounds
// (shadeprobeWaitMs, vtprobeWaitMs, vmInitedWaitMs, msiexecWaitMs, helperWaitMs,
// serviceRetryMs). Bounds are read at every use; the common keys only by
// PrepareHubProcess. hostPath and moduleFolder have no key: in-process tests
// set them, since their module and host program are the test program.
struct ProbedeskTestSettings : maindesk::test::CommonTestSettings
{
    DWORD shadeprobeWaitMs = Bounds().shadeprobeWaitMs;
    DWORD vtprobeWaitMs = Bounds().vtprobeWaitMs;
    DWORD vmInitedWaitMs = Bounds().vmInitedWaitMs;
    DWORD msiexecWaitMs = Bounds().msiexecWaitMs;
    DWORD helperWaitMs = Bounds().helperWaitMs;
    DWORD serviceRetryMs = Bounds().serviceRetryMs;
    std::wstring hostPath;     // empty: the running program
    std::wstring moduleFolder; // empty: this module's folder (with a trailing backslash)
};

// This module's settings, read from PROBEDESK_TEST_SETTINGS at the first use.
ProbedeskTestSettings& ProbedeskTest();
#endif

} // namespace probedesk
