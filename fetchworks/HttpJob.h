// One plain HTTP download on a worker thread of its own: up to three attempts
// to read the whole answer into memory. The worker owns only its copy of the
// URL, its WinINet handles and the body it reads; it leaves the outcome in the
// job, which the engine shares, and posts WM_DOWNLOAD_HTTP_DONE with the job's
// serial number. It touches no engine state.
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "common/logging.h"

namespace fetchworks
{

struct HttpOutcome
{
    bool answered = false; // an answer was read in full
    DWORD status = 0;      // its final HTTP status
    std::string body;
};

class CHttpJob
{
public:
    DECLARE_CLASS_LOGGER(CHttpJob)

    static const wchar_t kAgent[];
    static const int kAttempts = 3;

    CHttpJob(std::wstring url, HWND window, uint32_t serial)
        : m_url(std::move(url)), m_window(window), m_serial(serial)
    {
    }

    // Starts the worker; false when no thread could be started.
    static bool Start(const std::shared_ptr<CHttpJob>& job);

    uint32_t Serial() const noexcept { return m_serial; }
    // Engine side: moves the outcome out once the worker has left it.
    bool TakeOutcome(HttpOutcome& outcome);

private:
    enum class Attempt
    {
        Answered, // done
        Retry,    // transport failure: worth another attempt
        Failed,   // will not get better: no further attempt
    };

    static unsigned __stdcall ThreadProc(void* param);
    void Run();
    Attempt FetchUrl(void* root, HttpOutcome& outcome);

    const std::wstring m_url;
    const HWND m_window;
    const uint32_t m_serial;

    std::mutex m_lock;
    bool m_finished = false;
    HttpOutcome m_outcome;
};

} // namespace fetchworks
