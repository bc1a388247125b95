#include "gamedesk/gamedesk_settings.h"

#if defined(DESKSHELL_HUB_TEST_HOOKS)
#include "common/hub/hub_test_settings.h"
#include "common/logging.h"
#include "common/service_hosts.h"
#include "maindesk/shared/test_hooks.h"
#endif

namespace gamedesk
{

#if defined(DESKSHELL_HUB_TEST_HOOKS)

GamedeskTestSettings& GamedeskTest()
{
    using Key = hub::test::TestKey<GamedeskTestSettings>;
    static GamedeskTestSettings settings = hub::test::LoadTestSettings<GamedeskTestSettings>(
        kTestSettingsVariable, {
                                   Key{L"stat", &GamedeskTestSettings::stat},
                                   Key{L"gameInfoHost", &GamedeskTestSettings::gameInfoHost},
                                   Key{L"staticHost", &GamedeskTestSettings::staticHost},
                                   Key{L"apkCheckHost", &GamedeskTestSettings::apkCheckHost},
                               });
    return settings;
}

namespace
{

void Refused(const wchar_t* key, const std::wstring& value)
{
    LOG4CPLUS_ERROR(common::GetClassLogger(L"TestSettings"), kTestSettingsVariable << L": malformed value \"" << key
                                                                                   << L"=" << common::LogSafe(value)
                                                                                   << L"\" ignored");
}

void AimService(common::ServiceHost which, const wchar_t* key, const std::wstring& value)
{
    if (value.empty()) return;
    if (const std::optional<common::ServiceEndpoint> endpoint = common::ParseServiceEndpoint(value))
        common::SetServiceEndpointForTest(which, *endpoint);
    else
        Refused(key, value);
}

} // namespace

void PrepareHubProcess()
{
    static const bool prepared = [] {
        const GamedeskTestSettings& s = GamedeskTest();
        if (!s.stat.empty() && !maindesk::test::UseStatServer(s.stat)) Refused(L"stat", s.stat);
        AimService(common::ServiceHost::GameInfo, L"gameInfoHost", s.gameInfoHost);
        AimService(common::ServiceHost::Static, L"staticHost", s.staticHost);
        AimService(common::ServiceHost::ApkCheck, L"apkCheckHost", s.apkCheckHost);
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
