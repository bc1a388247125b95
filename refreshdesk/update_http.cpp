#include "refreshdesk/update_http.h"

#include "common/inet_handle.h"

#include <string>

namespace refreshdesk
{
namespace
{

constexpr wchar_t kFormHeader[] = L"Content-Type: application/x-www-form-urlencoded";
constexpr DWORD kReadChunk = 1023;

std::wstring Failed(const wchar_t* step)
{
    return std::wstring(step) + L" failed, error " + std::to_wstring(::GetLastError());
}

std::wstring Widen(const std::string& ascii)
{
    return std::wstring(ascii.begin(), ascii.end());
}

bool Fail(std::string& reply, std::wstring& why, std::wstring text)
{
    reply.clear();
    why = std::move(text);
    return false;
}

} // namespace

bool PostUpdateCheck(const common::ServiceEndpoint& endpoint, const std::string& target, const std::string& body,
                     const HttpLimits& limits, std::string& reply, std::wstring& why)
{
    reply.clear();
    why.clear();
    common::unique_hinternet root(::InternetOpenW(nullptr, INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0));
    if (!root) return Fail(reply, why, Failed(L"InternetOpen"));
    common::unique_hinternet connection(::InternetConnectW(root.get(), endpoint.host.GetString(), endpoint.port,
                                                           nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 0));
    if (!connection) return Fail(reply, why, Failed(L"InternetConnect"));
    // The target is built from escaped ASCII only.
    common::unique_hinternet request(::HttpOpenRequestW(connection.get(), L"POST", Widen(target).c_str(), nullptr,
                                                        nullptr, nullptr, INTERNET_FLAG_KEEP_CONNECTION, 0));
    if (!request) return Fail(reply, why, Failed(L"HttpOpenRequest"));
    // On the request handle: WinINet ignores time-outs set on the root handle.
    DWORD ms = limits.timeoutMs;
    ::InternetSetOptionW(request.get(), INTERNET_OPTION_CONNECT_TIMEOUT, &ms, sizeof(ms));
    ::InternetSetOptionW(request.get(), INTERNET_OPTION_SEND_TIMEOUT, &ms, sizeof(ms));
    ::InternetSetOptionW(request.get(), INTERNET_OPTION_RECEIVE_TIMEOUT, &ms, sizeof(ms));
    if (!::HttpSendRequestW(request.get(), kFormHeader, static_cast<DWORD>(-1L), const_cast<char*>(body.data()),
                            static_cast<DWORD>(body.size())))
        return Fail(reply, why, Failed(L"HttpSendRequest"));

    DWORD status = 0;
    DWORD size = sizeof(status);
    if (!::HttpQueryInfoW(request.get(), HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &size, nullptr))
        return Fail(reply, why, Failed(L"HttpQueryInfo"));
    if (status < 200 || status > 299) return Fail(reply, why, L"status " + std::to_wstring(status));

    char chunk[kReadChunk];
    for (;;)
    {
        DWORD read = 0;
        if (!::InternetReadFile(request.get(), chunk, sizeof(chunk), &read))
            return Fail(reply, why, Failed(L"InternetReadFile"));
        if (read == 0) break;
        if (reply.size() + read > limits.replyCapBytes)
            return Fail(reply, why, L"reply longer than " + std::to_wstring(limits.replyCapBytes) + L" bytes");
        reply.append(chunk, read);
    }
    return true;
}

} // namespace refreshdesk
