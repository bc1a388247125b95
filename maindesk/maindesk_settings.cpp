#include "maindesk/maindesk_settings.h"

#include "common/shared_names.h"
#include "maindesk/shared/shared_commands.h"

#if defined(DESKSHELL_HUB_TEST_HOOKS)
#include "common/hub/hub_test_settings.h"
#include "common/logging.h"
#include "common/order_event.h"
#include "maindesk/shared/test_hooks.h"
#endif

namespace maindesk
{

#if defined(DESKSHELL_HUB_TEST_HOOKS)

MaindeskTestSettings& MaindeskTest()
{
    using Key = hub::test::TestKey<MaindeskTestSettings>;
    static MaindeskTestSettings settings = hub::test::LoadTestSettings<MaindeskTestSettings>(
        kTestSettingsVariable, {
                                   Key{L"stat", &MaindeskTestSettings::stat},
                                   Key{L"orderPrefix", &MaindeskTestSettings::orderPrefix},
                                   Key{L"mainTitle", &MaindeskTestSettings::mainTitle},
                                   Key{L"uninstallTitle", &MaindeskTestSettings::uninstallTitle},
                                   Key{L"updateTitle", &MaindeskTestSettings::updateTitle},
                                   Key{L"shellLog", &MaindeskTestSettings::shellLog},
                                   Key{L"shellRun", &MaindeskTestSettings::shellRun},
                                   Key{L"rebootLog", &MaindeskTestSettings::rebootLog},
                                   Key{L"failToken", &MaindeskTestSettings::failToken},
                                   Key{L"killMainMs", &MaindeskTestSettings::killMainMs},
                               });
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
        if (!s.orderPrefix.empty()) common::SetOrderEventPrefix(s.orderPrefix.c_str());
        if (!s.stat.empty() && !test::UseStatServer(s.stat))
            LOG4CPLUS_ERROR(common::GetClassLogger(L"TestSettings"),
                            kTestSettingsVariable << L": malformed value \"stat=" << s.stat << L"\" ignored");
        if (!s.shellLog.empty()) test::RecordShellLaunches(s.shellLog, s.shellRun);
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
