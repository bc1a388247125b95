#include "gamedesk/gamedesk_settings.h"

#if defined(DESKSHELL_HUB_TEST_HOOKS)
#include "common/hub/hub_test_settings.h"
#endif

namespace gamedesk
{

#if defined(DESKSHELL_HUB_TEST_HOOKS)

GamedeskTestSettings& GamedeskTest()
{
    static GamedeskTestSettings settings = hub::test::LoadTestSettings<GamedeskTestSettings>(
        kTestSettingsVariable, maindesk::test::CommonTestKeys<GamedeskTestSettings>());
    return settings;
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

void PrepareHubProcess()
{
}

#endif

} // namespace gamedesk
