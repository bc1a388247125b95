#include "maindesk/maindesk_settings.h"

#include "common/shared_names.h"
#include "maindesk/shared/shared_commands.h"

#if defined(DESKSHELL_HUB_TEST_HOOKS)
#include "common/hub/hub_test_settings.h"
#include "maindesk/shared/test_hooks.h"
#endif

namespace maindesk
{

#if defined(DESKSHELL_HUB_TEST_HOOKS)

MaindeskTestSettings& MaindeskTest()
{
    using Key = hub::test::TestKey<MaindeskTestSettings>;
    static MaindeskTestSettings settings = hub::test::LoadTestSettings<MaindeskTestSettings>(
        kTestSettingsVariable, test::WithCommonKeys<MaindeskTestSettings>({
                                   Key{L"mainTitle", &MaindeskTestSettings::mainTitle},
                                   Key{L"uninstallTitle", &MaindeskTestSettings::uninstallTitle},
                                   Key{L"updateTitle", &MaindeskTestSettings::updateTitle},
                                   Key{L"rebootLog", &MaindeskTestSettings::rebootLog},
                                   Key{L"failToken", &MaindeskTestSettings::failToken},
                                   Key{L"killMainMs", &MaindeskTestSettings::killMainMs},
                               }));
    return settings;
}

namespace
{
ATL::CStringW OrDefault(const std::wstring& value, const wchar_t* product)
{
    return value.empty() ? ATL::CStringW(product) : ATL::CStringW(value.c_str());
}
} // namespace

ATL::CStringW MainHubTitle()
{
    return OrDefault(MaindeskTest().mainTitle, names::kMainHubWindowTitle);
}

ATL::CStringW UninstallHubTitle()
{
    return OrDefault(MaindeskTest().uninstallTitle, names::kMainHubUninstallWindowTitle);
}

ATL::CStringW UpdateHubTitle()
{
    return OrDefault(MaindeskTest().updateTitle, names::kUpdateHubWindowTitle);
}

DWORD KillMainWaitMs()
{
    return MaindeskTest().killMainMs;
}

void PrepareHubProcess()
{
    static const bool prepared = [] {
        const MaindeskTestSettings& s = MaindeskTest();
        test::ApplyCommonTestSettings(kTestSettingsVariable, s);
        test::RecordReboots(s.rebootLog, s.failToken);
        return true;
    }();
    (void)prepared;
}

#else

ATL::CStringW MainHubTitle()
{
    return names::kMainHubWindowTitle;
}

ATL::CStringW UninstallHubTitle()
{
    return names::kMainHubUninstallWindowTitle;
}

ATL::CStringW UpdateHubTitle()
{
    return names::kUpdateHubWindowTitle;
}

DWORD KillMainWaitMs()
{
    return kKillMainWaitMs;
}

void PrepareHubProcess()
{
}

#endif

} // namespace maindesk
