#include "refreshdesk/refreshdesk_settings.h"

#include "common/shared_names.h"

#if defined(DESKSHELL_HUB_TEST_HOOKS)
#include "common/hub/hub_test_settings.h"
#endif

namespace refreshdesk
{

#if defined(DESKSHELL_HUB_TEST_HOOKS)

RefreshdeskTestSettings& RefreshdeskTest()
{
    using S = RefreshdeskTestSettings;
    using Key = hub::test::TestKey<S>;
    static S settings = hub::test::LoadTestSettings<S>(kTestSettingsVariable,
                                                       maindesk::test::WithCommonKeys<S>({
                                                           Key{L"mainTitle", &S::mainTitle},
                                                           Key{L"updateTitle", &S::updateTitle},
                                                           Key{L"mainMutex", &S::mainMutex},
                                                           Key{L"playerMutex", &S::playerMutex},
                                                           Key{L"vtprobeWaitMs", &S::vtprobeWaitMs},
                                                           Key{L"peerWaitMs", &S::peerWaitMs},
                                                           Key{L"httpTimeoutMs", &S::httpTimeoutMs},
                                                           Key{L"replyCapBytes", &S::replyCapBytes},
                                                           Key{L"restartWaitMs", &S::restartWaitMs},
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
    return OrDefault(RefreshdeskTest().mainTitle, names::kMainHubWindowTitle);
}

ATL::CStringW UpdateHubTitle()
{
    return OrDefault(RefreshdeskTest().updateTitle, names::kUpdateHubWindowTitle);
}

ATL::CStringW MainShellMutex()
{
    return OrDefault(RefreshdeskTest().mainMutex, names::kMainShellMutex);
}

ATL::CStringW PlayerMutex()
{
    return OrDefault(RefreshdeskTest().playerMutex, names::kPlayerMutex);
}

DWORD VtprobeWaitMs()
{
    return RefreshdeskTest().vtprobeWaitMs;
}

DWORD PeerWaitMs()
{
    return RefreshdeskTest().peerWaitMs;
}

DWORD HttpTimeoutMs()
{
    return RefreshdeskTest().httpTimeoutMs;
}

size_t ReplyCapBytes()
{
    return RefreshdeskTest().replyCapBytes;
}

DWORD RestartWaitMs()
{
    return RefreshdeskTest().restartWaitMs;
}

bool PrepareHubProcess()
{
    static const bool prepared = [] {
        maindesk::test::ApplyCommonTestSettings(kTestSettingsVariable, RefreshdeskTest());
        return true;
    }();
    return prepared;
}

#else

ATL::CStringW MainHubTitle()
{
    return names::kMainHubWindowTitle;
}

ATL::CStringW UpdateHubTitle()
{
    return names::kUpdateHubWindowTitle;
}

ATL::CStringW MainShellMutex()
{
    return names::kMainShellMutex;
}

ATL::CStringW PlayerMutex()
{
    return names::kPlayerMutex;
}

DWORD VtprobeWaitMs()
{
    return kVtprobeWaitMs;
}

DWORD PeerWaitMs()
{
    return kPeerWaitMs;
}

DWORD HttpTimeoutMs()
{
    return kHttpTimeoutMs;
}

size_t ReplyCapBytes()
{
    return kReplyCapBytes;
}

DWORD RestartWaitMs()
{
    return kRestartWaitMs;
}

bool PrepareHubProcess()
{
    return true;
}

#endif

} // namespace refreshdesk
