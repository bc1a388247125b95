#include "pagectl/page_stat.h"

#include <atlconv.h>

#include <atomic>
#include <memory>
#include <vector>

#include "common/inet_handle.h"
#include "common/ini.h"
#include "common/logging.h"
#include "common/module_path.h"
#include "common/module_thread.h"
#include "common/stat_http.h"

namespace pagectl
{
namespace
{
constexpr wchar_t kConfigName[] = L"..\\ZynConfig.ini";
constexpr wchar_t kSettingSection[] = L"Setting";

// The sender: its queue, wake-up and stop events and whether its thread runs.
// It lives for the process (the thread holds the library, so it never outlives
// the code it runs).
struct Sender
{
    CComAutoCriticalSection lock;
    std::deque<ATL::CStringW> queue;
    common::unique_handle wake{::CreateEventW(nullptr, FALSE, FALSE, nullptr)};
    common::unique_handle stop{::CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    std::atomic<bool> running{false};
};

Sender& TheSender()
{
    static Sender* sender = new Sender(); // never freed: a running thread may still wait on its events
    return *sender;
}

// Set on every handle: each level of WinINet keeps its own copy.
void SetTimeouts(HINTERNET handle, DWORD ms)
{
    for (DWORD option : {INTERNET_OPTION_CONNECT_TIMEOUT, INTERNET_OPTION_SEND_TIMEOUT, INTERNET_OPTION_RECEIVE_TIMEOUT})
        ::InternetSetOptionW(handle, option, &ms, sizeof(ms));
}

void FetchThroughCache(const ATL::CStringW& url)
{
    const common::unique_hinternet session(
        ::InternetOpenW(nullptr, INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0));
    if (!session) return;
    SetTimeouts(session.get(), GetPageStatEndpoint().timeoutMs);
    const common::unique_hinternet request(::InternetOpenUrlW(session.get(), url, nullptr, 0, 0, 0));
    if (!request)
    {
        LOG4CPLUS_WARN(CPageStatContext::_Logger(), L"statistics address not fetched, error " << ::GetLastError());
        return;
    }
    char buffer[4096];
    DWORD got = 0;
    for (int i = 0; i < 256 && ::InternetReadFile(request.get(), buffer, sizeof(buffer), &got) && got; ++i)
    {
    }
}

DWORD SenderLoop()
{
    Sender& s = TheSender();
    const HANDLE events[] = {s.stop.get(), s.wake.get()};
    while (::WaitForMultipleObjects(2, events, FALSE, INFINITE) == WAIT_OBJECT_0 + 1)
    {
        std::deque<ATL::CStringW> batch;
        {
            CComCritSecLock<CComAutoCriticalSection> lock(s.lock);
            batch.swap(s.queue);
        }
        for (const ATL::CStringW& url : batch)
        {
            if (::WaitForSingleObject(s.stop.get(), 0) == WAIT_OBJECT_0) break;
            FetchThroughCache(url);
        }
    }
    {
        CComCritSecLock<CComAutoCriticalSection> lock(s.lock);
        s.queue.clear();
        s.running = false;
    }
    return 0;
}
} // namespace

ATL::CStringW AdapterText()
{
    // The common helper adds the error codes to its last message; pages get
    // the plain text.
    constexpr wchar_t kInfoFailed[] = L"GetAdaptersInfo Return failed!";
    const ATL::CStringW text = GetMacAddress();
    if (text.Left(static_cast<int>(wcslen(kInfoFailed))) == kInfoFailed) return kInfoFailed;
    return text;
}

CPageStatContext& CPageStatContext::Instance()
{
    static CPageStatContext* context = new CPageStatContext(); // made once; a few texts, never freed
    return *context;
}

CPageStatContext::CPageStatContext()
{
    const ATL::CStringW config = common::ModuleRelativePath(kConfigName);
    m_proVersion = common::ReadIniString(config, kSettingSection, L"ProVersion", kDefaultProVersion,
                                         kVersionMaxChars + 1);
    m_oriVersion = common::ReadIniString(config, kSettingSection, L"OriVersion", kDefaultProVersion,
                                         kVersionMaxChars + 1);
    m_customize = common::ReadIniString(config, kSettingSection, L"Customize", kDefaultCustomize);
    m_stat = common::ReadIniInt(config, kSettingSection, L"stat", 1) == 1;
    m_adapter = pagectl::AdapterText();
    m_channel = common::ReadIniString(common::HostRelativePath(kConfigName), kSettingSection, L"Channel",
                                      kDefaultChannel);
}

void CPageStatContext::Queue(const ATL::CStringW& url)
{
    Sender& s = TheSender();
    CComCritSecLock<CComAutoCriticalSection> lock(s.lock);
    s.queue.push_back(url);
    if (!s.running)
    {
        ::ResetEvent(s.stop.get());
        if (!common::StartModuleThread(&SenderLoop))
        {
            LOG4CPLUS_ERROR(CPageStatContext::_Logger(), L"statistics sender not started, error " << ::GetLastError());
            s.queue.clear();
            return;
        }
        s.running = true;
    }
    ::SetEvent(s.wake.get());
}

void CPageStatContext::StopSender() noexcept
{
    Sender& s = TheSender();
    CComCritSecLock<CComAutoCriticalSection> lock(s.lock);
    if (s.running) ::SetEvent(s.stop.get());
}

bool CPageStatContext::SenderRunning() noexcept
{
    return TheSender().running;
}

ATL::CStringW BuildPageStatPath(const ATL::CStringW& u1, const ATL::CStringW& u2, const ATL::CStringW& u3,
                                const ATL::CStringW& u4, int u5)
{
    ATL::CStringW path;
    path.Format(L"/mg_stat.fcg?u=2102&u1=%s&u2=%s&u3=%s&u4=%s&u5=%d&u6=1018", EscapeUrlQuery(u1).GetString(),
                EscapeUrlQuery(u2).GetString(), EscapeUrlQuery(u3).GetString(), EscapeUrlQuery(u4).GetString(),
                u5);
    return path;
}

ATL::CStringW PostPageStat(const PageStatEndpoint& endpoint, const ATL::CStringW& path)
{
    const common::unique_hinternet session(
        ::InternetOpenW(nullptr, INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0));
    if (!session) return ATL::CStringW();
    SetTimeouts(session.get(), endpoint.timeoutMs);
    const common::unique_hinternet connection(::InternetConnectW(session.get(), endpoint.host, endpoint.port, nullptr,
                                                                 nullptr, INTERNET_SERVICE_HTTP, 0, 0));
    if (!connection) return ATL::CStringW();
    SetTimeouts(connection.get(), endpoint.timeoutMs);
    const common::unique_hinternet request(::HttpOpenRequestW(connection.get(), L"POST", path, nullptr, nullptr,
                                                              nullptr, INTERNET_FLAG_KEEP_CONNECTION, 0));
    if (!request) return ATL::CStringW();
    SetTimeouts(request.get(), endpoint.timeoutMs);
    static const wchar_t kHeader[] = L"Content-Type: application/x-www-form-urlencoded";
    if (!::HttpSendRequestW(request.get(), kHeader, static_cast<DWORD>(-1), nullptr, 0))
    {
        LOG4CPLUS_WARN(CPageStatContext::_Logger(), L"page statistics not reached, error " << ::GetLastError());
        return ATL::CStringW();
    }
    char buffer[kPageStatReplyBytes + 1] = {};
    DWORD got = 0;
    if (!::InternetReadFile(request.get(), buffer, kPageStatReplyBytes, &got)) return ATL::CStringW();
    if (got > kPageStatReplyBytes) got = kPageStatReplyBytes;
    const int chars = ::MultiByteToWideChar(CP_ACP, 0, buffer, static_cast<int>(got), nullptr, 0);
    ATL::CStringW reply;
    if (chars > 0)
    {
        ::MultiByteToWideChar(CP_ACP, 0, buffer, static_cast<int>(got), reply.GetBuffer(chars), chars);
        reply.ReleaseBuffer(chars);
    }
    return reply;
}

} // namespace pagectl
