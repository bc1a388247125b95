// Gamedesk's settings that tests change: in the test build, the keys of
// GAMEDESK_TEST_SETTINGS (see common/hub/hub_test_settings.h); the shipping
// build has none and reads no variable.
#pragma once

#include <string>

namespace gamedesk
{

// Runs once per process, in the first hub's FinalConstruct once logging is
// configured: in the test build it reads the test settings and aims the
// statistics reporter and the web services where they say. Nothing in the
// shipping build.
void PrepareHubProcess();

// Read by the test build only.
inline constexpr wchar_t kTestSettingsVariable[] = L"GAMEDESK_TEST_SETTINGS";

#if defined(DESKSHELL_HUB_TEST_HOOKS)

// Keys of GAMEDESK_TEST_SETTINGS; endpoints are "<host>:<port>". Read once, by
// PrepareHubProcess; in-process tests use the seams themselves.
struct GamedeskTestSettings
{
    std::wstring stat;         // the statistics reporter's endpoint, with short waits
    std::wstring gameInfoHost; // common::ServiceHost::GameInfo
    std::wstring staticHost;   // common::ServiceHost::Static
    std::wstring apkCheckHost; // common::ServiceHost::ApkCheck
};

// This module's settings, read from GAMEDESK_TEST_SETTINGS at the first use.
GamedeskTestSettings& GamedeskTest();

#endif

} // namespace gamedesk
