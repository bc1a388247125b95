#include "testsupport/MessagePump.h"

#include <gtest/gtest.h>

#include <atomic>

using testsupport::MessageLoopThread;
using testsupport::PumpUntil;

namespace
{
// Counts timer ticks dispatched to it.
int g_ticks = 0;
void CALLBACK OnTick(HWND, UINT, UINT_PTR, DWORD)
{
    ++g_ticks;
}

std::atomic<bool> g_loopTicked{false};
void CALLBACK OnLoopTick(HWND, UINT, UINT_PTR, DWORD)
{
    g_loopTicked = true;
}
} // namespace

TEST(PumpUntil, DispatchesMessagesUntilThePredicateHolds)
{
    g_ticks = 0;
    UINT_PTR timer = ::SetTimer(nullptr, 0, 10, &OnTick);
    ASSERT_NE(timer, 0u);
    const DWORD t0 = ::GetTickCount();
    EXPECT_TRUE(PumpUntil([] { return g_ticks >= 3; }, 5000));
    EXPECT_LT(::GetTickCount() - t0, 4000u);
    ::KillTimer(nullptr, timer);
}

TEST(PumpUntil, AnswersFalseAfterTheTimeout)
{
    const DWORD t0 = ::GetTickCount();
    EXPECT_FALSE(PumpUntil([] { return false; }, 300));
    DWORD elapsed = ::GetTickCount() - t0;
    EXPECT_GE(elapsed, 280u);
    EXPECT_LT(elapsed, 3000u);
}

TEST(MessageLoopThread, RunsClosuresInOrderOnItsThreadAndDispatchesMessages)
{
    MessageLoopThread loop;
    ASSERT_NE(loop.ThreadId(), 0u);
    EXPECT_NE(loop.ThreadId(), ::GetCurrentThreadId());

    std::atomic<int> order{0};
    int first = -1, second = -1;
    DWORD seen = 0;
    loop.Post([&] { first = order++; });
    ASSERT_TRUE(loop.Run([&] {
        second = order++;
        seen = ::GetCurrentThreadId();
    }));
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 1);
    EXPECT_EQ(seen, loop.ThreadId());

    // Timers of the thread are dispatched by its loop.
    UINT_PTR timer = 0;
    loop.Run([&] { timer = ::SetTimer(nullptr, 0, 10, &OnLoopTick); });
    EXPECT_TRUE(PumpUntil([] { return g_loopTicked.load(); }, 5000));
    loop.Run([&] { ::KillTimer(nullptr, timer); });

    // A closure that blocks past the wait is reported, and still runs.
    HANDLE gate = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::atomic<bool> late{false};
    EXPECT_FALSE(loop.Run([&] { ::WaitForSingleObject(gate, INFINITE); }, 100));
    loop.Post([&] { late = true; });
    ::SetEvent(gate);
    EXPECT_TRUE(PumpUntil([&] { return late.load(); }, 5000));
    loop.Stop();
    ::CloseHandle(gate);
}
