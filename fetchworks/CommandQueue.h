// Calls carried to the engine's thread. An export copies its arguments into a
// command, queues it, and sends the engine's window the message with the
// command's number; the window runs the queued commands in order. No address
// ever travels in a message, so a message from elsewhere can at most make a
// queued command run early.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace fetchworks
{

class CFileDownloader;

struct EngineCommand
{
    EngineCommand(UINT msg, WPARAM ctrl, std::function<LRESULT(CFileDownloader&)> fn)
        : message(msg), code(ctrl), run(std::move(fn))
    {
    }

    const UINT message; // the message that carries its number
    const WPARAM code;  // the wParam that comes with it
    const std::function<LRESULT(CFileDownloader&)> run;
    uint32_t number = 0;

    // Set on the engine's thread once it ran; read by the caller after its send.
    void Finish(LRESULT value) noexcept
    {
        result.store(value, std::memory_order_relaxed);
        done.store(true, std::memory_order_release);
    }
    bool Done() const noexcept { return done.load(std::memory_order_acquire); }
    LRESULT Result() const noexcept { return result.load(std::memory_order_relaxed); }

private:
    std::atomic<bool> done{false};
    std::atomic<LRESULT> result{0};
};

class CCommandQueue
{
public:
    // Queues the command and answers its number (never 0).
    uint32_t Push(std::shared_ptr<EngineCommand> command);
    // Forgets a command that will never be delivered.
    void Remove(uint32_t number);
    // Whether command `number` is still queued for this message and code.
    bool Holds(UINT message, WPARAM code, uint32_t number) const;
    // Takes the oldest queued command; null when none is left.
    std::shared_ptr<EngineCommand> TakeOldest();

private:
    mutable std::mutex m_lock;
    std::deque<std::shared_ptr<EngineCommand>> m_queue;
    uint32_t m_next = 1;
};

} // namespace fetchworks
