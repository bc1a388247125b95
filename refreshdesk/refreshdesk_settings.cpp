#include "refreshdesk/refreshdesk_settings.h"

#include "common/shared_names.h"

#if defined(DESKSHELL_HUB_TEST_HOOKS)
#include "common/hub/hub_test_settings.h"
#include "common/ipc_channel.h"
#include "common/logging.h"
#include "common/order_event.h"
#include "common/service_hosts.h"
#include "maindesk/shared/test_hooks.h"

#include <cwchar>
#endif

namespace refreshdesk
{

#if defined(DESKSHELL_HUB_TEST_HOOKS)

RefreshdeskTestSettings& RefreshdeskTest()
{
    using S = RefreshdeskTestSettings;
    using Key = hub::test::TestKey<S>;
    static S settings = hub::test::LoadTestSettings<S>(kTestSettingsVariable, {
                                                                                  Key{L"updateHost", &S::updateHost},
                                                                                  Key{L"mainTitle", &S::mainTitle},
                                                                                  Key{L"updateTitle", &S::updateTitle},
                                                                                  Key{L"mainMutex", &S::mainMutex},
                                                                                  Key{L"playerMutex", &S::playerMutex},
                                                                                  Key{L"vtprobeWaitMs", &S::vtprobeWaitMs},
                                                                                  Key{L"peerWaitMs", &S::peerWaitMs},
                                                                                  Key{L"httpTimeoutMs", &S::httpTimeoutMs},
                                                                                  Key{L"replyCapBytes", &S::replyCapBytes},
                                                                                  Key{L"restartWaitMs", &S::restartWaitMs},
                                                                                  Key{L"bus", &S::bus},
                                                                                  Key{L"orderPrefix", &S::orderPrefix},
                                                                                  Key{L"stat", &S::stat},
                                                                                  Key{L"shellLog", &S::shellLog},
                                                                                  Key{L"shellRun", &S::shellRun},
                                                                              });
    return settings;
}

namespace
{

ATL::CStringW OrDefault(const std::wstring& value, const wchar_t* product)
{
    return value.empty() ? ATL::CStringW(product) : ATL::CStringW(value.c_str());
}

void LogRefused(const wchar_t* key, const std::wstring& value)
{
    LOG4CPLUS_ERROR(common::GetClassLogger(L"TestSettings"),
                    kTestSettingsVariable << L": malformed value \"" << key << L"=" << value << L"\" ignored");
}

// "<host>:<port>" with a port from 1 to 65535.
bool ParseHostPort(const std::wstring& text, common::ServiceEndpoint& endpoint)
{
    const size_t colon = text.rfind(L':');
    if (colon == std::wstring::npos || colon == 0 || colon + 1 == text.size()) return false;
    wchar_t* end = nullptr;
    const unsigned long port = std::wcstoul(text.c_str() + colon + 1, &end, 10);
    if (!end || *end || port == 0 || port > 65535) return false;
    endpoint.host = text.substr(0, colon).c_str();
    endpoint.port = static_cast<INTERNET_PORT>(port);
    return true;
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
        const RefreshdeskTestSettings& s = RefreshdeskTest();
        if (!s.bus.empty()) common::SetDefaultIpcChannelOptionsForTest(IpcChannelOptions::ForBus(s.bus.c_str()));
        if (!s.orderPrefix.empty()) common::SetOrderEventPrefix(s.orderPrefix.c_str());
        if (!s.updateHost.empty())
        {
            common::ServiceEndpoint endpoint;
            if (ParseHostPort(s.updateHost, endpoint))
                common::SetServiceEndpointForTest(common::ServiceHost::Update, endpoint);
            else
                LogRefused(L"updateHost", s.updateHost);
        }
        if (!s.stat.empty() && !maindesk::test::UseStatServer(s.stat)) LogRefused(L"stat", s.stat);
        if (!s.shellLog.empty()) maindesk::test::RecordShellLaunches(s.shellLog, s.shellRun);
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
