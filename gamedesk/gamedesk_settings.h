// Gamedesk's settings that tests change: in the test build, the keys of
// GAMEDESK_TEST_SETTINGS (see common/hub/hub_test_settings.h); the shipping
// build has none and reads no variable.
#pragma once

#include <windows.h>

#include <atlstr.h>

#if defined(DESKSHELL_HUB_TEST_HOOKS)
#include "maindesk/shared/common_test_settings.h"
#endif

namespace gamedesk
{

// Runs once per process, in the first hub's FinalConstruct once logging is
// configured: in the test build it reads the test settings and puts their
// hooks in place (the statistics reporter, the web services, ...). Nothing in
// the shipping build.
void PrepareHubProcess();

// The titles of the windows the hub looks for: the guest machine hub's (a game
// starts through it) and the player's (brought forward for a command-line
// target). The product's, or the test settings' guestHubTitle and playerTitle.
ATL::CStringW GuestHubTitle();
ATL::CStringW PlayerTitle();

// How long the icon worker may take for one icon before it gives up.
constexpr DWORD kIconDownloadLimitMs = 60 * 1000;
DWORD IconDownloadLimitMs();

// The version check's connect, send and receive time-outs, each.
constexpr DWORD kInetTimeoutMs = 30 * 1000;
DWORD InetTimeoutMs();

// How long one key-mapping or url_config.js download may take.
constexpr DWORD kKeyConfigLimitMs = 60 * 1000;
DWORD KeyConfigLimitMs();

// How long aapt may take to list an APK before it is ended, and how much of
// its listing is read: games with many locales print their labels before the
// icon and activity lines.
constexpr DWORD kAaptWaitMs = 60 * 1000;
constexpr size_t kBadgingMaxBytes = 4u * 1024 * 1024;
DWORD AaptWaitMs();

// Read by the test build only.
inline constexpr wchar_t kTestSettingsVariable[] = L"GAMEDESK_TEST_SETTINGS";

#if defined(DESKSHELL_HUB_TEST_HOOKS)

// Keys of GAMEDESK_TEST_SETTINGS: the common keys of the hubs that carry
// maindesk_shared (maindesk/shared/common_test_settings.h: stat, gameInfoHost,
// staticHost, apkCheckHost, ...) and Gamedesk's own. The common keys are
// applied once, by PrepareHubProcess (in-process tests use the seams
// themselves); Gamedesk's own are read at every use, so in-process tests change
// the members directly.
struct GamedeskTestSettings : maindesk::test::CommonTestSettings
{
    std::wstring guestHubTitle;                   // empty: the guest machine hub's title
    std::wstring playerTitle;                     // empty: the player's title
    DWORD iconDownloadMs = kIconDownloadLimitMs; // the icon worker's bound
    DWORD inetMs = kInetTimeoutMs;               // the version check's time-outs
    DWORD keyConfigMs = kKeyConfigLimitMs;       // a key-mapping download's bound
    DWORD aaptMs = kAaptWaitMs;                  // aapt's bound
};

// This module's settings, read from GAMEDESK_TEST_SETTINGS at the first use.
GamedeskTestSettings& GamedeskTest();

#endif

} // namespace gamedesk
