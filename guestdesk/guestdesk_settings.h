// The player window title that the guest machine hub posts to, and in the test
// build the hub's test settings (GUESTDESK_TEST_SETTINGS, see
// common/hub/hub_test_settings.h), so that tests running at the same time never
// share a player window or a statistics service.
#pragma once

#include <windows.h>

#include <atlstr.h>

#include <string>

#if defined(DESKSHELL_HUB_TEST_HOOKS)
#include "maindesk/shared/common_test_settings.h"
#endif

namespace guestdesk
{

// The product's player title, or the test settings' playerTitle.
ATL::CStringW PlayerTitle();

// Runs once per process, in the first hub's FinalConstruct: in the test build it
// reads the test settings and puts the common keys in place (the statistics
// reporter's endpoint above all). Nothing in the shipping build.
void PrepareHubProcess();

// Read by the test build only.
inline constexpr wchar_t kTestSettingsVariable[] = L"GUESTDESK_TEST_SETTINGS";

#if defined(DESKSHELL_HUB_TEST_HOOKS)

// Keys of GUESTDESK_TEST_SETTINGS: the common keys of the hubs that carry
// maindesk_shared (maindesk/shared/common_test_settings.h; this hub uses stat)
// and the hub's own. In-process tests change the members directly;
// playerTitle is read at every report, the common keys only by
// PrepareHubProcess.
struct GuestdeskTestSettings : maindesk::test::CommonTestSettings
{
    std::wstring playerTitle; // empty: the product's player title
};

// This module's settings, read from GUESTDESK_TEST_SETTINGS at the first use.
GuestdeskTestSettings& GuestdeskTest();
#endif

} // namespace guestdesk
