#include "guestdesk/guestdesk_settings.h"

#include "common/shared_names.h"

#if defined(DESKSHELL_HUB_TEST_HOOKS)
#include "common/hub/hub_test_settings.h"
#include "common/logging.h"
#include "maindesk/shared/test_hooks.h"

#include <mutex>
#endif

namespace guestdesk
{

#if defined(DESKSHELL_HUB_TEST_HOOKS)

GuestdeskTestSettings& GuestdeskTest()
{
    using Key = hub::test::TestKey<GuestdeskTestSettings>;
    static GuestdeskTestSettings settings = hub::test::LoadTestSettings<GuestdeskTestSettings>(
        kTestSettingsVariable, {
                                   Key{L"stat", &GuestdeskTestSettings::stat},
                                   Key{L"playerTitle", &GuestdeskTestSettings::playerTitle},
                               });
    return settings;
}

ATL::CStringW PlayerTitle()
{
    const std::wstring& title = GuestdeskTest().playerTitle;
    return title.empty() ? ATL::CStringW(names::kPlayerWindowTitle) : ATL::CStringW(title.c_str());
}

void PrepareHubProcess()
{
    static std::once_flag once;
    std::call_once(once, [] {
        const GuestdeskTestSettings& s = GuestdeskTest();
        if (!s.stat.empty() && !maindesk::test::UseStatServer(s.stat))
            LOG4CPLUS_ERROR(common::GetClassLogger(L"TestSettings"),
                            kTestSettingsVariable << L": malformed value \"stat=" << s.stat << L"\" ignored");
    });
}

#else

ATL::CStringW PlayerTitle()
{
    return names::kPlayerWindowTitle;
}

void PrepareHubProcess()
{
}

#endif

} // namespace guestdesk
