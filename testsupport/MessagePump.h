// Message pumping for tests of code that reports through window messages: a
// bounded pump on the calling thread, and a thread with its own message loop
// that runs closures for owner-thread tests.
#pragma once

#include <windows.h>

#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace testsupport
{

// Dispatches the calling thread's messages until `done` answers true or the
// timeout ends; answers whether `done` came true. `done` is checked first and
// after every message.
bool PumpUntil(const std::function<bool()>& done, DWORD timeoutMs);

// Dispatches the calling thread's messages for the given time.
void PumpFor(DWORD ms);

// A thread that runs a message loop (GetMessage/DispatchMessage) and executes
// closures on it, in the order given.
class MessageLoopThread
{
public:
    MessageLoopThread();
    ~MessageLoopThread();
    MessageLoopThread(const MessageLoopThread&) = delete;
    MessageLoopThread& operator=(const MessageLoopThread&) = delete;

    DWORD ThreadId() const { return m_threadId; }
    // Queues `fn` and returns at once.
    void Post(std::function<void()> fn);
    // Runs `fn` on the thread and waits for it; false when it did not finish
    // within the timeout (it still runs later).
    bool Run(std::function<void()> fn, DWORD timeoutMs = 10000);
    // Ends the loop after the closures queued so far and joins the thread.
    void Stop();

private:
    void Loop();
    void RunQueued();

    std::mutex m_lock;
    std::deque<std::function<void()>> m_queue;
    std::thread m_thread;
    DWORD m_threadId = 0;
    HANDLE m_ready = nullptr;
};

} // namespace testsupport
