#include "guestdesk/guestdesk_settings.h"

#include "common/config_service.h"
#include "common/shared_names.h"
#include "common/stat_http.h"
#include "common/sys_util.h"

#if defined(DESKSHELL_HUB_TEST_HOOKS)
#include "common/hub/hub_test_settings.h"

#include <mutex>
#endif

namespace guestdesk
{

namespace
{

ATL::CStringW FileProductVersion(const wchar_t* path)
{
    wchar_t version[CSysUtil::kVersionChars] = {};
    if (!path || !CSysUtil::GetInstance().GetProductVersion(path, version)) return ATL::CStringW();
    return version;
}

} // namespace

#if defined(DESKSHELL_HUB_TEST_HOOKS)

GuestdeskTestSettings& GuestdeskTest()
{
    using Key = hub::test::TestKey<GuestdeskTestSettings>;
    static GuestdeskTestSettings settings = hub::test::LoadTestSettings<GuestdeskTestSettings>(
        kTestSettingsVariable, maindesk::test::WithCommonKeys<GuestdeskTestSettings>({
                                   Key{L"playerTitle", &GuestdeskTestSettings::playerTitle},
                                   Key{L"configUrl", &GuestdeskTestSettings::configUrl},
                                   Key{L"checksum", &GuestdeskTestSettings::checksum},
                                   Key{L"mac", &GuestdeskTestSettings::mac},
                                   Key{L"productVersion", &GuestdeskTestSettings::productVersion},
                               }));
    return settings;
}

ATL::CStringW PlayerTitle()
{
    const std::wstring& title = GuestdeskTest().playerTitle;
    return title.empty() ? ATL::CStringW(names::kPlayerWindowTitle) : ATL::CStringW(title.c_str());
}

ATL::CStringW ConfigServiceUrl()
{
    const std::wstring& url = GuestdeskTest().configUrl;
    return url.empty() ? common::BuiltConfigServiceUrl() : ATL::CStringW(url.c_str());
}

ATL::CStringW ConfigChecksum()
{
    const std::wstring& checksum = GuestdeskTest().checksum;
    return checksum.empty() ? common::BuiltConfigChecksum() : ATL::CStringW(checksum.c_str());
}

ATL::CStringW MacAddress()
{
    const std::wstring& mac = GuestdeskTest().mac;
    return mac.empty() ? GetMacAddress() : ATL::CStringW(mac.c_str());
}

ATL::CStringW ProductVersionOf(const wchar_t* path)
{
    const std::wstring& version = GuestdeskTest().productVersion;
    return version.empty() ? FileProductVersion(path) : ATL::CStringW(version.c_str());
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

ATL::CStringW ConfigServiceUrl()
{
    return common::BuiltConfigServiceUrl();
}

ATL::CStringW ConfigChecksum()
{
    return common::BuiltConfigChecksum();
}

ATL::CStringW MacAddress()
{
    return GetMacAddress();
}

ATL::CStringW ProductVersionOf(const wchar_t* path)
{
    return FileProductVersion(path);
}

void PrepareHubProcess()
{
}

#endif

} // namespace guestdesk
