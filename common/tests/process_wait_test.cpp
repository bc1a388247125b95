// Bounded waits for programs: the exit code of one that ends, and a hidden
// probe that hangs and is ended at its bound; a wait that lets only sent
// messages through.
#include "common/process_wait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "common/shared_names.h"
#include "common/sys_util.h"
#include "common/tests/process_test_util.h"

namespace
{

TEST(WaitProcess, ReadsTheExitCodeOrLeavesTheProgramRunning)
{
    proctest::ProcessList processes;
    HANDLE ends = processes.Start(L"\"" + proctest::ToolPath() + L"\" --exit 5");
    ASSERT_NE(ends, nullptr);
    DWORD exitCode = 0;
    EXPECT_EQ(common::WaitProcess(ends, 20000, exitCode), common::WaitResult::Ended);
    EXPECT_EQ(exitCode, 5u);

    HANDLE hangs = processes.Start(L"\"" + proctest::ToolPath() + L"\" --hang");
    ASSERT_NE(hangs, nullptr);
    exitCode = 77;
    const DWORD start = ::GetTickCount();
    EXPECT_EQ(common::WaitProcess(hangs, 300, exitCode), common::WaitResult::TimedOut);
    EXPECT_GE(::GetTickCount() - start, 250u);
    EXPECT_EQ(exitCode, 77u);
    EXPECT_EQ(::WaitForSingleObject(hangs, 0), static_cast<DWORD>(WAIT_TIMEOUT));

    EXPECT_EQ(common::WaitProcess(nullptr, 0, exitCode), common::WaitResult::Failed);
    EXPECT_EQ(common::WaitProcess(INVALID_HANDLE_VALUE, 0, exitCode), common::WaitResult::Failed);
}

TEST(RunHiddenAndWait, EndsAHangingProbeAtItsBound)
{
    testutil::TempFolder temp;
    // Without arguments the sleeper sleeps two minutes; a name of its own
    // tells whether it is still running.
    const std::wstring name = L"hangingprobe" + std::to_wstring(::GetCurrentProcessId()) + L".exe";
    const std::wstring probe = temp / name;
    ASSERT_TRUE(::CopyFileW(proctest::SleeperPath().c_str(), probe.c_str(), FALSE));

    DWORD exitCode = 0;
    const DWORD start = ::GetTickCount();
    EXPECT_EQ(common::RunHiddenAndWait(probe.c_str(), 500, exitCode), common::WaitResult::TimedOut);
    const DWORD elapsed = ::GetTickCount() - start;
    EXPECT_GE(elapsed, 450u);
    EXPECT_LT(elapsed, 15000u);
    EXPECT_EQ(CSysUtil::GetInstance().GetProcessIdByName(name.c_str()), 0u);

    // The console tool without arguments ends at once with 0.
    const std::wstring tool = temp / L"probe.exe";
    ASSERT_TRUE(::CopyFileW(proctest::ToolPath().c_str(), tool.c_str(), FALSE));
    exitCode = 99;
    EXPECT_EQ(common::RunHiddenAndWait(tool.c_str(), 20000, exitCode), common::WaitResult::Ended);
    EXPECT_EQ(exitCode, 0u);

    EXPECT_EQ(common::RunHiddenAndWait((temp / L"missing.exe").c_str(), 1000, exitCode), common::WaitResult::Failed);
    EXPECT_EQ(common::RunHiddenAndWait(L"", 1000, exitCode), common::WaitResult::Failed);
}

std::atomic<int> g_sent{0}, g_posted{0};

LRESULT CALLBACK CountingProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_APP) return ++g_sent;
    if (message == WM_APP + 1) return ++g_posted;
    return ::DefWindowProcW(window, message, wParam, lParam);
}

// A worker that sends to the waiting thread's window gets its answer while
// the wait lasts; a message posted to that window stays queued.
TEST(WaitLettingSendsThrough, HandlesSentMessagesOnlyAndEndsAtItsBound)
{
    const HWND window = ::CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    ASSERT_NE(window, nullptr);
    ::SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&CountingProc));
    HANDLE done = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(done, nullptr);
    ::PostMessageW(window, WM_APP + 1, 0, 0);
    LRESULT answer = 0;
    std::thread worker([&] {
        answer = ::SendMessageW(window, WM_APP, 0, 0);
        ::SetEvent(done);
    });
    EXPECT_TRUE(common::WaitLettingSendsThrough(done, 20000));
    worker.join();
    EXPECT_EQ(answer, 1);
    EXPECT_EQ(g_posted.load(), 0);

    ::ResetEvent(done);
    const DWORD start = ::GetTickCount();
    EXPECT_FALSE(common::WaitLettingSendsThrough(done, 300));
    EXPECT_GE(::GetTickCount() - start, 250u);
    MSG msg;
    EXPECT_TRUE(::PeekMessageW(&msg, window, WM_APP + 1, WM_APP + 1, PM_REMOVE));
    ::CloseHandle(done);
    ::DestroyWindow(window);
}

} // namespace
