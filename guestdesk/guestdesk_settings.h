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

// The configuration-URL service (common/config_service.h), or the test
// settings' configUrl and checksum.
ATL::CStringW ConfigServiceUrl();
ATL::CStringW ConfigChecksum();
// The first network adapter's MAC address (GetMacAddress), or the test
// settings' mac: Wine in a container may have no adapter.
ATL::CStringW MacAddress();
// The product version of the file at `path` ("a.b.c.d"; empty when it has
// none), or the test settings' productVersion.
ATL::CStringW ProductVersionOf(const wchar_t* path);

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
// playerTitle is read at every report, the service settings, mac and
// productVersion at every use, the common keys only by PrepareHubProcess.
struct GuestdeskTestSettings : maindesk::test::CommonTestSettings
{
    std::wstring playerTitle;    // empty: the product's player title
    std::wstring configUrl;      // the configuration service's scheme, host and port
    std::wstring checksum;       // the checksum its replies carry
    std::wstring mac;            // the MAC address the requests carry
    std::wstring productVersion; // the product version the local identity looks at
};

// This module's settings, read from GUESTDESK_TEST_SETTINGS at the first use.
GuestdeskTestSettings& GuestdeskTest();
#endif

} // namespace guestdesk
