#include "guestdesk/guestdesk_settings.h"

#include "common/shared_names.h"

#if defined(DESKSHELL_HUB_TEST_HOOKS)
#include "common/hub/hub_test_settings.h"

#include <mutex>
#endif

namespace guestdesk
{

#if defined(DESKSHELL_HUB_TEST_HOOKS)

GuestdeskTestSettings& GuestdeskTest()
{
    using Key = hub::test::TestKey<GuestdeskTestSettings>;
    static GuestdeskTestSettings settings = hub::test::LoadTestSettings<GuestdeskTestSettings>(
        kTestSettingsVariable, maindesk::test::WithCommonKeys<GuestdeskTestSettings>({
                                   Key{L"playerTitle", &GuestdeskTestSettings::playerTitle},
                               }));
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
    std::call_once(once, [] { maindesk::test::ApplyCommonTestSettings(kTestSettingsVariable, GuestdeskTest()); });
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
