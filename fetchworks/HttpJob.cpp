#include "fetchworks/HttpJob.h"

#include <wininet.h>
#include <process.h>

#include <cwchar>
#include <exception>
#include <new>
#include <vector>

#include "common/inet_handle.h"
#include "fetchworks/EngineSettings.h"
#include <FileDownloadManager.h>

namespace fetchworks
{
namespace
{
// Size of one InternetReadFile. Nothing outside the worker sees it; small
// reads cost a call into WinINet each, which dominates large bodies.
const DWORD kReadSize = 64 * 1024;

// Content-Length of the answer; false when it sent none.
bool QueryContentLength(HINTERNET request, uint64_t& length)
{
    wchar_t text[32] = {};
    DWORD size = sizeof(text);
    if (!::HttpQueryInfoW(request, HTTP_QUERY_CONTENT_LENGTH, text, &size, nullptr)) return false;
    wchar_t* end = nullptr;
    length = std::wcstoull(text, &end, 10);
    return end != text && *end == L'\0';
}
// Connect, send and receive timeouts of a WinINet handle.
void SetTimeouts(HINTERNET handle)
{
    DWORD timeout = Settings().httpTimeoutMs.load();
    ::InternetSetOptionW(handle, INTERNET_OPTION_CONNECT_TIMEOUT, &timeout, sizeof(timeout));
    ::InternetSetOptionW(handle, INTERNET_OPTION_SEND_TIMEOUT, &timeout, sizeof(timeout));
    ::InternetSetOptionW(handle, INTERNET_OPTION_RECEIVE_TIMEOUT, &timeout, sizeof(timeout));
}
} // namespace

const wchar_t CHttpJob::kAgent[] = L"HTTP Downloader";

bool CHttpJob::Start(const std::shared_ptr<CHttpJob>& job)
{
    // The thread owns a reference of its own until it ends.
    auto* ref = new std::shared_ptr<CHttpJob>(job);
    uintptr_t thread = ::_beginthreadex(nullptr, 0, &CHttpJob::ThreadProc, ref, 0, nullptr);
    if (thread == 0)
    {
        delete ref;
        return false;
    }
    ::CloseHandle(reinterpret_cast<HANDLE>(thread));
    return true;
}

unsigned __stdcall CHttpJob::ThreadProc(void* param)
{
    std::unique_ptr<std::shared_ptr<CHttpJob>> ref(static_cast<std::shared_ptr<CHttpJob>*>(param));
    (*ref)->Run();
    return 0;
}

bool CHttpJob::TakeOutcome(HttpOutcome& outcome)
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (!m_finished) return false;
    outcome = std::move(m_outcome);
    m_outcome = HttpOutcome();
    return true;
}

void CHttpJob::Run()
{
    HttpOutcome outcome;
    try
    {
        HINTERNET root = ::InternetOpenW(kAgent, INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
        if (!root) root = ::InternetOpenW(kAgent, INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
        if (!root)
        {
            LOG_ERROR(L"InternetOpen failed: " << ::GetLastError());
        }
        else
        {
            common::unique_hinternet rootHandle(root);
            // Options of the root handle hold for every request made from it.
            SetTimeouts(root);
            for (int attempt = 1; attempt <= kAttempts; ++attempt)
            {
                Attempt result = FetchUrl(root, outcome);
                if (result == Attempt::Answered) break;
                outcome = HttpOutcome();
                if (result == Attempt::Failed) break;
            }
        }
    }
    catch (const std::exception& e)
    {
        LOG_ERROR(L"download failed: " << e.what());
        outcome = HttpOutcome();
    }
    catch (...)
    {
        LOG_ERROR(L"download failed: unknown exception");
        outcome = HttpOutcome();
    }

    const bool answered = outcome.answered;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_outcome = std::move(outcome);
        m_finished = true;
    }
    if (!::PostMessageW(m_window, WM_DOWNLOAD_HTTP_DONE, answered ? 0 : static_cast<WPARAM>(-1),
                        static_cast<LPARAM>(m_serial)))
    {
        // Nobody will take the outcome: the engine's thread is gone.
        LOG_ERROR(L"cannot hand the result over: " << ::GetLastError());
        std::lock_guard<std::mutex> lock(m_lock);
        m_outcome = HttpOutcome();
    }
}

CHttpJob::Attempt CHttpJob::FetchUrl(void* root, HttpOutcome& outcome)
{
    Settings().fetchAttempts.fetch_add(1);
    const uint64_t cap = Settings().bodyCap.load();
    try
    {
        // The request is opened and sent in steps (what InternetOpenUrl does in
        // one call) so that its own handle carries the timeouts: Wine honours
        // them only there.
        URL_COMPONENTSW parts = {};
        parts.dwStructSize = sizeof(parts);
        std::vector<wchar_t> host(m_url.size() + 1), user(m_url.size() + 1), password(m_url.size() + 1),
            path(m_url.size() + 1), extra(m_url.size() + 1);
        parts.lpszHostName = host.data();
        parts.dwHostNameLength = static_cast<DWORD>(host.size());
        parts.lpszUserName = user.data();
        parts.dwUserNameLength = static_cast<DWORD>(user.size());
        parts.lpszPassword = password.data();
        parts.dwPasswordLength = static_cast<DWORD>(password.size());
        parts.lpszUrlPath = path.data();
        parts.dwUrlPathLength = static_cast<DWORD>(path.size());
        parts.lpszExtraInfo = extra.data();
        parts.dwExtraInfoLength = static_cast<DWORD>(extra.size());
        if (!::InternetCrackUrlW(m_url.c_str(), 0, 0, &parts) ||
            (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS))
        {
            LOG_ERROR(L"not a usable HTTP address: " << m_url);
            return Attempt::Failed;
        }
        common::unique_hinternet connection(::InternetConnectW(static_cast<HINTERNET>(root), host.data(),
                                                               parts.nPort, user[0] ? user.data() : nullptr,
                                                               password[0] ? password.data() : nullptr,
                                                               INTERNET_SERVICE_HTTP, 0, 0));
        if (!connection)
        {
            LOG_WARN(L"cannot connect for " << m_url << L": " << ::GetLastError());
            return Attempt::Retry;
        }
        std::wstring object = std::wstring(path.data()) + extra.data();
        if (object.empty()) object = L"/";
        DWORD flags = INTERNET_FLAG_RELOAD;
        if (parts.nScheme == INTERNET_SCHEME_HTTPS) flags |= INTERNET_FLAG_SECURE;
        common::unique_hinternet request(
            ::HttpOpenRequestW(connection.get(), L"GET", object.c_str(), nullptr, nullptr, nullptr, flags, 0));
        if (!request)
        {
            LOG_WARN(L"cannot open " << m_url << L": " << ::GetLastError());
            return Attempt::Retry;
        }
        SetTimeouts(request.get());
        if (!::HttpSendRequestW(request.get(), nullptr, 0, nullptr, 0))
        {
            LOG_WARN(L"request for " << m_url << L" failed: " << ::GetLastError());
            return Attempt::Retry;
        }

        DWORD status = 0, size = sizeof(status);
        if (!::HttpQueryInfoW(request.get(), HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &size,
                              nullptr))
            status = 0;
        uint64_t expected = 0;
        const bool known = QueryContentLength(request.get(), expected);
        if (known && expected > cap)
        {
            LOG_ERROR(L"body of " << m_url << L" is " << expected << L" bytes, above the limit of " << cap);
            return Attempt::Failed;
        }

        std::string body;
        body.reserve(known ? static_cast<size_t>(expected) : 1024);
        std::vector<char> piece(kReadSize);
        for (;;)
        {
            DWORD got = 0;
            if (!::InternetReadFile(request.get(), piece.data(), kReadSize, &got))
            {
                LOG_WARN(L"reading " << m_url << L" failed after " << body.size() << L" bytes: " << ::GetLastError());
                return Attempt::Retry;
            }
            if (got == 0) break;
            if (body.size() + got > cap)
            {
                LOG_ERROR(L"body of " << m_url << L" exceeds the limit of " << cap << L" bytes");
                return Attempt::Failed;
            }
            body.append(piece.data(), got);
        }
        // A connection that ends early leaves a body shorter than announced.
        if (known && body.size() != expected)
        {
            LOG_WARN(L"answer of " << m_url << L" ended after " << body.size() << L" of " << expected << L" bytes");
            return Attempt::Retry;
        }
        outcome.answered = true;
        outcome.status = status;
        outcome.body = std::move(body);
        return Attempt::Answered;
    }
    catch (const std::bad_alloc&)
    {
        LOG_ERROR(L"out of memory while reading " << m_url);
        return Attempt::Failed;
    }
}

} // namespace fetchworks
