// The page-statistics side of the plug-in: the process's context (versions,
// network-adapter text, channel, edition, statistics switch and a send queue)
// and the query that answers a page's GetDownloadUrl.
#pragma once

#include <windows.h>

#include <atlstr.h>

#include <deque>

#include "common/handles.h"
#include "common/logging.h"
#include "pagectl/pagectl_settings.h"

namespace pagectl
{

// "1.0.0.0" when ZynConfig.ini has no version; versions are cut to this many characters.
inline constexpr wchar_t kDefaultProVersion[] = L"1.0.0.0";
inline constexpr DWORD kVersionMaxChars = 63;
inline constexpr wchar_t kDefaultCustomize[] = L"DZ_ORNA";
inline constexpr wchar_t kDefaultChannel[] = L"(null)";
// A reply is one read of at most this many bytes.
inline constexpr DWORD kPageStatReplyBytes = 1024;

// The network adapter's text: its address, or on failure exactly one of
// "Alloc Memory failed!", "ReAlloc Memory failed!", "GetAdaptersInfo Return failed!".
ATL::CStringW AdapterText();

// One per process, made on first use from ZynConfig.ini beside the library
// (versions, Customize, stat) and beside the host program (Channel).
class CPageStatContext
{
public:
    DECLARE_CLASS_LOGGER(CPageStatContext)
    static CPageStatContext& Instance();

    const ATL::CStringW& ProVersion() const noexcept { return m_proVersion; }
    const ATL::CStringW& OriVersion() const noexcept { return m_oriVersion; }
    const ATL::CStringW& AdapterText() const noexcept { return m_adapter; }
    const ATL::CStringW& Channel() const noexcept { return m_channel; }
    const ATL::CStringW& Customize() const noexcept { return m_customize; }
    bool StatOn() const noexcept { return m_stat; }

    // Queues an address for the sender, which fetches each one through the
    // URL cache. Its thread starts with the first address queued.
    void Queue(const ATL::CStringW& url);
    // Stops a started sender (the library is about to unload). Addresses
    // still queued are dropped.
    static void StopSender() noexcept;
    // Whether the sender's thread runs (for tests).
    static bool SenderRunning() noexcept;

private:
    CPageStatContext();

    ATL::CStringW m_proVersion;
    ATL::CStringW m_oriVersion;
    ATL::CStringW m_adapter;
    ATL::CStringW m_channel;
    ATL::CStringW m_customize;
    bool m_stat = true;
};

// The query's path: "/mg_stat.fcg?u=2102&u1=..&u2=..&u3=..&u4=..&u5=<n>&u6=1018",
// each text URL-encoded.
ATL::CStringW BuildPageStatPath(const ATL::CStringW& u1, const ATL::CStringW& u2, const ATL::CStringW& u3,
                                const ATL::CStringW& u4, int u5);

// POSTs `path` with an empty form body and answers the first at most
// kPageStatReplyBytes bytes of the reply as ANSI text, or "" on any failure.
ATL::CStringW PostPageStat(const PageStatEndpoint& endpoint, const ATL::CStringW& path);

} // namespace pagectl
