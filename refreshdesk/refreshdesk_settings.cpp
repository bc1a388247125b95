#include "refreshdesk/refreshdesk_settings.h"

#include "common/shared_names.h"

#include "common/module_path.h"

#if defined(DESKSHELL_HUB_TEST_HOOKS)
#include "common/hub/hub_test_settings.h"
#include "fetchworks/TestHooks.h"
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
                                                           Key{L"applyWaitMs", &S::applyWaitMs},
                                                           Key{L"runFileWaitMs", &S::runFileWaitMs},
                                                           Key{L"hostPath", &S::hostPath},
                                                           Key{L"sdkFolder", &S::sdkFolder},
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

DWORD ApplyWaitMs()
{
    return RefreshdeskTest().applyWaitMs;
}

DWORD RunFileWaitMs()
{
    return RefreshdeskTest().runFileWaitMs;
}

ATL::CStringW HostPath()
{
    const std::wstring& path = RefreshdeskTest().hostPath;
    return path.empty() ? common::GetModulePath(nullptr) : ATL::CStringW(path.c_str());
}

DWORD Ticks()
{
    const DWORD ticks = RefreshdeskTest().ticks;
    return ticks != 0 ? ticks : ::GetTickCount();
}

void UseTestSdkFolder()
{
    const std::wstring& folder = RefreshdeskTest().sdkFolder;
    if (folder.empty()) return;
    // Wine's token counts as elevated, which loads only SDK libraries whose
    // digest the build lists.
    FetchworksTest_SetElevated(0);
    FetchworksTest_SetSdkFolder(folder.c_str());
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

DWORD ApplyWaitMs()
{
    return kApplyWaitMs;
}

DWORD RunFileWaitMs()
{
    return kRunFileWaitMs;
}

ATL::CStringW HostPath()
{
    return common::GetModulePath(nullptr);
}

DWORD Ticks()
{
    return ::GetTickCount();
}

bool PrepareHubProcess()
{
    return true;
}

#endif

} // namespace refreshdesk
