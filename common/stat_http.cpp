#include "common/stat_http.h"

#include <iphlpapi.h>

#include <json/json.h>

#include <atlconv.h>

#include <memory>
#include <sstream>
#include <vector>

#include "common/inet_handle.h"

#ifndef DESKSHELL_STAT_HOST
#define DESKSHELL_STAT_HOST L"stat.brisko.example"
#endif

namespace common
{
namespace
{

// Set on every handle: each level of WinINet keeps its own copy.
void SetTimeouts(HINTERNET handle, DWORD ms)
{
    ::InternetSetOptionW(handle, INTERNET_OPTION_CONNECT_TIMEOUT, &ms, sizeof(ms));
    ::InternetSetOptionW(handle, INTERNET_OPTION_SEND_TIMEOUT, &ms, sizeof(ms));
    ::InternetSetOptionW(handle, INTERNET_OPTION_RECEIVE_TIMEOUT, &ms, sizeof(ms));
}

bool IsSecure(const StatEndpoint& endpoint)
{
    return ::_wcsicmp(endpoint.scheme.c_str(), L"https") == 0;
}

ATL::CStringW FromAnsi(const char* text, int length)
{
    return ATL::CStringW(std::wstring(ATL::detail::StrTraits<wchar_t>::Convert(text, length, CP_THREAD_ACP)));
}

} // namespace

const wchar_t* DefaultStatHost() noexcept
{
    return DESKSHELL_STAT_HOST;
}

ATL::CStringW StatEndpoint::RequestUrl(const ATL::CStringW& query) const
{
    ATL::CStringW url;
    const INTERNET_PORT own = IsSecure(*this) ? INTERNET_DEFAULT_HTTPS_PORT : INTERNET_DEFAULT_HTTP_PORT;
    if (port == own)
        url.Format(L"%s://%s%s%s", scheme.c_str(), host.c_str(), kStatPath, query.GetString());
    else
        url.Format(L"%s://%s:%u%s%s", scheme.c_str(), host.c_str(), static_cast<unsigned>(port), kStatPath,
                   query.GetString());
    return url;
}

bool IsAcceptableStatToken(std::string_view token) noexcept
{
    if (token.empty() || token.size() > kStatTokenMaxChars) return false;
    for (char c : token)
    {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u >= 0x7F || c == '[' || c == ']' || c == '"') return false;
    }
    return true;
}

int StatHttpGet(const StatEndpoint& endpoint, const ATL::CStringW& query, ATL::CStringA& reply)
{
    reply.Empty();
    const ATL::CStringW path = ATL::CStringW(kStatPath) + query;
    unique_hinternet root(::InternetOpenW(nullptr, INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0));
    if (!root) return 0;
    SetTimeouts(root.get(), endpoint.timeoutMs);
    unique_hinternet connection(::InternetConnectW(root.get(), endpoint.host.c_str(), endpoint.port, nullptr,
                                                 nullptr, INTERNET_SERVICE_HTTP, 0, 0));
    if (!connection) return 0;
    SetTimeouts(connection.get(), endpoint.timeoutMs);
    DWORD flags = INTERNET_FLAG_KEEP_CONNECTION;
    if (IsSecure(endpoint)) flags |= INTERNET_FLAG_SECURE;
    unique_hinternet request(::HttpOpenRequestW(connection.get(), L"GET", path, nullptr, nullptr, nullptr, flags, 0));
    if (!request) return 0;
    SetTimeouts(request.get(), endpoint.timeoutMs);
    if (!::HttpSendRequestW(request.get(), nullptr, 0, nullptr, 0)) return 0;

    std::string body;
    char chunk[4096];
    for (;;)
    {
        DWORD read = 0;
        if (!::InternetReadFile(request.get(), chunk, sizeof(chunk), &read)) return 0;
        if (read == 0) break;
        if (body.size() + read > kStatReplyCapBytes) return 0;
        body.append(chunk, read);
    }
    reply = ATL::CStringA(body.data(), static_cast<int>(body.size()));
    return 1;
}

bool ParseStatReply(const std::string& reply, ATL::CStringW& data)
{
    data.Empty();
    try
    {
        Json::CharReaderBuilder builder;
        Json::Value root;
        std::string errors;
        std::istringstream in(reply);
        if (!Json::parseFromStream(builder, in, &root, &errors) || !root.isObject()) return false;
        const Json::Value& status = root["status"];
        const Json::Value& token = root["data"];
        if (!status.isBool() || !status.asBool() || !token.isString()) return false;
        const std::string text = token.asString();
        if (!IsAcceptableStatToken(text)) return false;
        data = FromAnsi(text.data(), static_cast<int>(text.size()));
        return true;
    }
    catch (...)
    {
        data.Empty();
        return false;
    }
}

int StatHttpRequest(const StatEndpoint& endpoint, const ATL::CStringW& query, ATL::CStringW& data,
                    ATL::CStringW* rawReply)
{
    data.Empty();
    ATL::CStringA reply;
    if (StatHttpGet(endpoint, query, reply) == 1 &&
        ParseStatReply(std::string(reply.GetString(), static_cast<size_t>(reply.GetLength())), data))
        return 1;
    if (rawReply) *rawReply = FromAnsi(reply.GetString(), reply.GetLength());
    return 0;
}

} // namespace common

ATL::CStringW GetMacAddress()
{
    ULONG size = sizeof(IP_ADAPTER_INFO);
    std::unique_ptr<BYTE[]> buffer(new (std::nothrow) BYTE[size]);
    if (!buffer) return L"Alloc Memory failed!";
    DWORD result = ::GetAdaptersInfo(reinterpret_cast<IP_ADAPTER_INFO*>(buffer.get()), &size);
    if (result == ERROR_BUFFER_OVERFLOW)
    {
        buffer.reset(new (std::nothrow) BYTE[size]);
        if (!buffer) return L"ReAlloc Memory failed!";
        result = ::GetAdaptersInfo(reinterpret_cast<IP_ADAPTER_INFO*>(buffer.get()), &size);
    }
    ATL::CStringW text;
    if (result != NO_ERROR)
    {
        text.Format(L"GetAdaptersInfo Return failed!Err=0x%x,dwRet = 0x%x", ::GetLastError(), result);
        return text;
    }
    const BYTE* a = reinterpret_cast<IP_ADAPTER_INFO*>(buffer.get())->Address;
    text.Format(L"%02x-%02x-%02x-%02x-%02x-%02x", static_cast<unsigned>(a[0]), static_cast<unsigned>(a[1]),
                static_cast<unsigned>(a[2]), static_cast<unsigned>(a[3]), static_cast<unsigned>(a[4]),
                static_cast<unsigned>(a[5]));
    return text;
}

std::string WideToUtf8(const wchar_t* text)
{
    return ATL::CW2A(text, CP_UTF8).c_str();
}

ATL::CStringA EscapeUrlQueryA(const ATL::CStringA& text)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(static_cast<size_t>(text.GetLength()) * 3);
    for (int i = 0; i < text.GetLength(); ++i)
    {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        {
            out += static_cast<char>(c);
        }
        else if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f')
        {
            out += '+';
        }
        else
        {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0x0F];
        }
    }
    return ATL::CStringA(out.data(), static_cast<int>(out.size()));
}

ATL::CStringW EscapeUrlQuery(const ATL::CStringW& text)
{
    const std::string utf8 = WideToUtf8(text);
    const ATL::CStringA escaped = EscapeUrlQueryA(ATL::CStringA(utf8.data(), static_cast<int>(utf8.size())));
    // Pure ASCII: every code page converts it alike.
    return ATL::CStringW(escaped);
}
