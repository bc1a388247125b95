#include "gamedesk/gamedesk_settings.h"

#include "common/shared_names.h"

#if defined(DESKSHELL_HUB_TEST_HOOKS)
#include "common/hub/hub_test_settings.h"
#endif

namespace gamedesk
{

#if defined(DESKSHELL_HUB_TEST_HOOKS)

GamedeskTestSettings& GamedeskTest()
{
    using Key = hub::test::TestKey<GamedeskTestSettings>;
    static GamedeskTestSettings settings = hub::test::LoadTestSettings<GamedeskTestSettings>(
        kTestSettingsVariable,
        maindesk::test::WithCommonKeys<GamedeskTestSettings>({
            Key{L"guestHubTitle", &GamedeskTestSettings::guestHubTitle},
            Key{L"playerTitle", &GamedeskTestSettings::playerTitle},
            Key{L"iconDownloadMs", &GamedeskTestSettings::iconDownloadMs},
            Key{L"inetMs", &GamedeskTestSettings::inetMs},
            Key{L"keyConfigMs", &GamedeskTestSettings::keyConfigMs},
            Key{L"aaptMs", &GamedeskTestSettings::aaptMs},
        }));
    return settings;
}

DWORD IconDownloadLimitMs()
{
    return GamedeskTest().iconDownloadMs;
}

DWORD InetTimeoutMs()
{
    return GamedeskTest().inetMs;
}

DWORD KeyConfigLimitMs()
{
    return GamedeskTest().keyConfigMs;
}

DWORD AaptWaitMs()
{
    return GamedeskTest().aaptMs;
}

void PrepareHubProcess()
{
    static const bool prepared = [] {
        maindesk::test::ApplyCommonTestSettings(kTestSettingsVariable, GamedeskTest());
        return true;
    }();
    (void)prepared;
}

#else

DWORD IconDownloadLimitMs()
{
    return kIconDownloadLimitMs;
}

DWORD InetTimeoutMs()
{
    return kInetTimeoutMs;
}

DWORD KeyConfigLimitMs()
{
    return kKeyConfigLimitMs;
}

DWORD AaptWaitMs()
{
    return kAaptWaitMs;
}

void PrepareHubProcess()
{
}

#endif

ATL::CStringW GuestHubTitle()
{
#if defined(DESKSHELL_HUB_TEST_HOOKS)
    const std::wstring& title = GamedeskTest().guestHubTitle;
    if (!title.empty()) return title.c_str();
#endif
    return names::kGuestHubWindowTitle;
}

ATL::CStringW PlayerTitle()
{
#if defined(DESKSHELL_HUB_TEST_HOOKS)
    const std::wstring& title = GamedeskTest().playerTitle;
    if (!title.empty()) return title.c_str();
#endif
    return names::kPlayerWindowTitle;
}

} // namespace gamedesk
