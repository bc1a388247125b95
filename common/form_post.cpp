#include "common/form_post.h"

#include "common/inet_handle.h"

namespace common
{
namespace
{

constexpr char kFormHeader[] = "Content-Type: application/x-www-form-urlencoded";
constexpr DWORD kReadChunk = 1023;

FormPostResult Failed(DWORD status, const wchar_t* step)
{
    FormPostResult result;
    result.status = status;
    result.failure = std::wstring(step) + L" failed, error " + std::to_wstring(::GetLastError());
    return result;
}

} // namespace

FormPostResult PostForm(const ServiceEndpoint& endpoint, const std::wstring& target, const std::string& body,
                        const FormPostLimits& limits)
{
    unique_hinternet root(::InternetOpenW(nullptr, INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0));
    if (!root) return Failed(0, L"InternetOpen");
    unique_hinternet connection(::InternetConnectW(root.get(), endpoint.host.GetString(), endpoint.port, nullptr,
                                                   nullptr, INTERNET_SERVICE_HTTP, 0, 1));
    if (!connection) return Failed(0, L"InternetConnect");
    unique_hinternet request(::HttpOpenRequestW(connection.get(), L"POST", target.c_str(), nullptr, nullptr, nullptr,
                                                INTERNET_FLAG_KEEP_CONNECTION, 0));
    if (!request) return Failed(0, L"HttpOpenRequest");
    // On the request handle: WinINet ignores time-outs set on the root handle.
    DWORD ms = limits.timeoutMs;
    ::InternetSetOptionW(request.get(), INTERNET_OPTION_CONNECT_TIMEOUT, &ms, sizeof(ms));
    ::InternetSetOptionW(request.get(), INTERNET_OPTION_SEND_TIMEOUT, &ms, sizeof(ms));
    ::InternetSetOptionW(request.get(), INTERNET_OPTION_RECEIVE_TIMEOUT, &ms, sizeof(ms));
    if (!::HttpSendRequestA(request.get(), kFormHeader, static_cast<DWORD>(sizeof(kFormHeader) - 1),
                            const_cast<char*>(body.data()), static_cast<DWORD>(body.size())))
        return Failed(0, L"HttpSendRequest");

    FormPostResult result;
    DWORD size = sizeof(result.status);
    if (!::HttpQueryInfoW(request.get(), HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &result.status, &size,
                          nullptr))
        return Failed(0, L"HttpQueryInfo");
    if (result.status < 200 || result.status > 299)
    {
        result.failure = L"status " + std::to_wstring(result.status);
        return result;
    }

    char chunk[kReadChunk];
    for (;;)
    {
        DWORD read = 0;
        if (!::InternetReadFile(request.get(), chunk, sizeof(chunk), &read))
            return Failed(result.status, L"InternetReadFile");
        if (read == 0) break;
        if (result.reply.size() + read > limits.replyCapBytes)
        {
            result.reply.clear();
            result.failure = L"reply longer than " + std::to_wstring(limits.replyCapBytes) + L" bytes";
            return result;
        }
        result.reply.append(chunk, read);
    }
    return result;
}

} // namespace common
