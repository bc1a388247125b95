// The statistics service's wire: one HTTP GET of "/api/stat/box?" and a query,
// answered by JSON {"status": true|false, "data": "<new token>"}; and the text
// helpers that build the query (URL escaping, UTF-8, the MAC address).
#pragma once

#include <windows.h>
#include <wininet.h>

#include <atlstr.h>

#include <string>
#include <string_view>

namespace common
{

// The statistics host the library was built with (the CMake setting
// DESKSHELL_STAT_HOST).
const wchar_t* DefaultStatHost() noexcept;

// Where the statistics service lives; tests point it at 127.0.0.1.
struct StatEndpoint
{
    std::wstring scheme = L"http";
    std::wstring host = DefaultStatHost();
    INTERNET_PORT port = INTERNET_DEFAULT_HTTP_PORT;
    // WinINet's connect, send and receive time-outs.
    DWORD timeoutMs = 10000;

    // "scheme://host[:port]/api/stat/box?" followed by `query`, as the logs
    // show a request (the port only when it is not the scheme's own).
    ATL::CStringW RequestUrl(const ATL::CStringW& query) const;
};

inline constexpr wchar_t kStatPath[] = L"/api/stat/box?";
// A reply longer than this fails the exchange.
inline constexpr size_t kStatReplyCapBytes = 64 * 1024;
// Longest token the reporter accepts and stores.
inline constexpr size_t kStatTokenMaxChars = 259;

// True for 1 to kStatTokenMaxChars characters, each printable ASCII other than
// space, '[', ']' and '"': such a token reads back from an INI file unchanged
// and can add nothing to it.
bool IsAcceptableStatToken(std::string_view token) noexcept;

// GET of kStatPath + query. 1 when the request was sent and its whole reply
// (at most kStatReplyCapBytes) was read into `reply`; else 0.
int StatHttpGet(const StatEndpoint& endpoint, const ATL::CStringW& query, ATL::CStringA& reply);

// StatHttpGet and ParseStatReply: 1 when the reply's status is true and it
// carries an acceptable token (then in `data`). Otherwise 0, and `rawReply`
// (when given) gets the reply text, converted from the thread's ANSI code page.
int StatHttpRequest(const StatEndpoint& endpoint, const ATL::CStringW& query, ATL::CStringW& data,
                    ATL::CStringW* rawReply);

// True when `reply` is a JSON object whose "status" is the boolean true and
// whose "data" is a text that IsAcceptableStatToken accepts; `data` then holds
// it. Any other shape is false, with `data` empty. Never throws.
bool ParseStatReply(const std::string& reply, ATL::CStringW& data);

} // namespace common

// MAC address of the first network adapter, "xx-xx-xx-xx-xx-xx" in lower-case
// hexadecimal; on failure one of the messages "Alloc Memory failed!",
// "ReAlloc Memory failed!" or "GetAdaptersInfo Return failed!Err=0x%x,dwRet = 0x%x".
ATL::CStringW GetMacAddress();

// The text's UTF-8 bytes, escaped by EscapeUrlQueryA.
ATL::CStringW EscapeUrlQuery(const ATL::CStringW& text);
// Letters and digits stay; white space becomes "+"; every other byte (including
// "&", "=" and bytes from 0x80 up) becomes "%" and two upper-case hex digits.
ATL::CStringA EscapeUrlQueryA(const ATL::CStringA& text);
// UTF-8 form of a wide text (empty for null).
std::string WideToUtf8(const wchar_t* text);
