#include "pagectl/site_lock.h"

#include <cwctype>
#include <string>

namespace pagectl
{
namespace
{
constexpr std::wstring_view kHttps = L"https://";
constexpr unsigned kHttpsPort = 443;

struct Origin
{
    std::wstring host; // lower case
    unsigned port = kHttpsPort;
};

bool StartsWithNoCase(std::wstring_view text, std::wstring_view prefix)
{
    if (text.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (std::towlower(text[i]) != prefix[i]) return false;
    return true;
}

// "https://host[:port]" followed by the rest of a URL. `rest` gets what follows
// the authority, which ends at "/", "?", "#" or "\" (browsers read a backslash
// as a slash in http URLs).
bool ParseHttpsOrigin(std::wstring_view text, Origin& origin, std::wstring_view& rest)
{
    if (!StartsWithNoCase(text, kHttps)) return false;
    text.remove_prefix(kHttps.size());
    const size_t end = text.find_first_of(L"/?#\\");
    const std::wstring_view authority = text.substr(0, end);
    rest = end == std::wstring_view::npos ? std::wstring_view() : text.substr(end);
    const size_t colon = authority.find(L':');
    const std::wstring_view host = authority.substr(0, colon);
    if (host.empty()) return false;
    origin.host.clear();
    for (wchar_t c : host)
    {
        const bool plain = (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9') ||
                           c == L'.' || c == L'-';
        if (!plain) return false; // user information ("@"), IPv6, percent escapes, ...
        origin.host += static_cast<wchar_t>(std::towlower(c));
    }
    origin.port = kHttpsPort;
    if (colon != std::wstring_view::npos)
    {
        const std::wstring_view digits = authority.substr(colon + 1);
        if (digits.empty() || digits.size() > 5) return false;
        unsigned port = 0;
        for (wchar_t c : digits)
        {
            if (c < L'0' || c > L'9') return false;
            port = port * 10 + static_cast<unsigned>(c - L'0');
        }
        if (port == 0 || port > 65535) return false;
        origin.port = port;
    }
    return true;
}
} // namespace

bool IsAllowedPageUrl(std::wstring_view url, std::wstring_view origins)
{
    Origin page;
    std::wstring_view rest;
    if (!ParseHttpsOrigin(url, page, rest)) return false;
    while (!origins.empty())
    {
        const size_t semicolon = origins.find(L';');
        const std::wstring_view entry = origins.substr(0, semicolon);
        origins = semicolon == std::wstring_view::npos ? std::wstring_view() : origins.substr(semicolon + 1);
        Origin allowed;
        std::wstring_view tail;
        if (!ParseHttpsOrigin(entry, allowed, tail) || !(tail.empty() || tail == L"/")) continue;
        if (allowed.host == page.host && allowed.port == page.port) return true;
    }
    return false;
}

} // namespace pagectl
