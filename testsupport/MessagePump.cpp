#include "testsupport/MessagePump.h"

#include <memory>

namespace testsupport
{
namespace
{
// Thread message that tells the loop to run its queued closures.
const UINT WM_RUN_QUEUED = WM_APP + 0x3A1;

void DispatchPending()
{
    MSG msg;
    while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
    {
        ::TranslateMessage(&msg);
        ::DispatchMessageW(&msg);
    }
}
} // namespace

bool PumpUntil(const std::function<bool()>& done, DWORD timeoutMs)
{
    const DWORD start = ::GetTickCount();
    for (;;)
    {
        DispatchPending();
        if (done()) return true;
        DWORD elapsed = ::GetTickCount() - start;
        if (elapsed >= timeoutMs) return false;
        DWORD wait = timeoutMs - elapsed;
        if (wait > 50) wait = 50;
        ::MsgWaitForMultipleObjects(0, nullptr, FALSE, wait, QS_ALLINPUT);
    }
}

void PumpFor(DWORD ms)
{
    PumpUntil([] { return false; }, ms);
}

MessageLoopThread::MessageLoopThread()
{
    m_ready = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    m_thread = std::thread([this] { Loop(); });
    ::WaitForSingleObject(m_ready, INFINITE);
}

MessageLoopThread::~MessageLoopThread()
{
    Stop();
    ::CloseHandle(m_ready);
}

void MessageLoopThread::Loop()
{
    MSG msg;
    // Makes the thread's message queue before anyone posts to it.
    ::PeekMessageW(&msg, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
    m_threadId = ::GetCurrentThreadId();
    ::SetEvent(m_ready);
    while (::GetMessageW(&msg, nullptr, 0, 0) > 0)
    {
        if (msg.hwnd == nullptr && msg.message == WM_RUN_QUEUED)
        {
            RunQueued();
            continue;
        }
        ::TranslateMessage(&msg);
        ::DispatchMessageW(&msg);
    }
    RunQueued();
}

void MessageLoopThread::RunQueued()
{
    for (;;)
    {
        std::function<void()> fn;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            if (m_queue.empty()) return;
            fn = std::move(m_queue.front());
            m_queue.pop_front();
        }
        fn();
    }
}

void MessageLoopThread::Post(std::function<void()> fn)
{
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_queue.push_back(std::move(fn));
    }
    ::PostThreadMessageW(m_threadId, WM_RUN_QUEUED, 0, 0);
}

bool MessageLoopThread::Run(std::function<void()> fn, DWORD timeoutMs)
{
    auto finished = std::shared_ptr<void>(::CreateEventW(nullptr, TRUE, FALSE, nullptr), ::CloseHandle);
    Post([fn = std::move(fn), finished] {
        fn();
        ::SetEvent(finished.get());
    });
    return ::WaitForSingleObject(finished.get(), timeoutMs) == WAIT_OBJECT_0;
}

void MessageLoopThread::Stop()
{
    if (!m_thread.joinable()) return;
    ::PostThreadMessageW(m_threadId, WM_QUIT, 0, 0);
    m_thread.join();
}

} // namespace testsupport
