// The child-process runner against the console tool.
#include "common/child_process.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "common/elevated_launch.h"
#include "common/tests/process_test_util.h"
#include "common/tests/test_util.h"

namespace
{
ATL::CStringW Tool(const std::wstring& args)
{
    return common::QuoteArg(proctest::ToolPath().c_str()) + L" " + args.c_str();
}

std::string LongOutput()
{
    std::string text;
    for (int line = 0; text.size() <= 10000; ++line) text += "line " + std::to_string(line) + " of the long output\r\n";
    return text;
}

const std::string kDaemonRest = "* daemon started successfully\r\nList of devices attached\r\n";

// A number the tool printed as "<key>=<n>"; -1 when missing.
long PrintedNumber(const std::string& output, const std::string& key)
{
    const size_t at = output.find(key + "=");
    return at == std::string::npos ? -1 : std::stol(output.substr(at + key.size() + 1));
}

TEST(ChildProcess, ReadsWhatTheCommandPrints)
{
    const struct
    {
        const char* name;
        const wchar_t* args;
        bool once;
        std::string expected;
    } cases[] = {
        {"short, all", L"--print short", false, "short output\r\n"},
        {"short, once", L"--print short", true, "short output\r\n"},
        {"long, all", L"--print long", false, LongOutput()},
        {"nothing", L"--exit 3", false, ""},
        {"nothing, once", L"--exit 3", true, ""},
    };
    for (const auto& c : cases)
    {
        CChildProcess runner;
        ASSERT_TRUE(runner.Run(Tool(c.args))) << c.name;
        EXPECT_EQ(c.once ? runner.ReadOnce() : runner.ReadOutput(), c.expected) << c.name;
        runner.Close();
    }
}

TEST(ChildProcess, ReadOnceStopsAfterOneRead)
{
    CChildProcess runner;
    ASSERT_TRUE(runner.Run(Tool(L"--print long")));
    const std::string first = runner.ReadOnce();
    const std::string all = LongOutput();
    ASSERT_FALSE(first.empty());
    EXPECT_LE(first.size(), 4096u);
    EXPECT_LT(first.size(), all.size());
    EXPECT_EQ(all.compare(0, first.size(), first), 0);
    // The rest stays in the pipe for a later read.
    EXPECT_EQ(first + runner.ReadOutput(), all);
}

TEST(ChildProcess, DaemonNotRunningGivesEmptyThenTheRest)
{
    CChildProcess runner;
    ASSERT_TRUE(runner.Run(Tool(L"--print daemon")));
    EXPECT_EQ(runner.ReadOutput(), "");
    EXPECT_EQ(runner.ReadOutput(), kDaemonRest);
}

TEST(ChildProcess, RunFailsForAMissingProgram)
{
    testutil::TempFolder folder;
    CChildProcess runner;
    EXPECT_FALSE(runner.Run(common::QuoteArg((folder / L"missing.exe").c_str())));
    EXPECT_EQ(runner.ReadOutput(), "");
    EXPECT_EQ(runner.ReadOnce(), "");
    runner.Close();
}

// The tool's process id, from its record file, opened for the test.
HANDLE RecordedProcess(proctest::ProcessList& processes, const std::wstring& record)
{
    const std::vector<std::wstring> fields = proctest::ReadRecord(record);
    if (fields.size() < 2) return nullptr;
    return processes.Adopt(static_cast<DWORD>(std::stoul(fields[1])));
}

TEST(ChildProcess, CloseEndsOnlyARunningCommand)
{
    testutil::TempFolder folder;
    proctest::ProcessList processes;

    // Still running: ended with 123.
    {
        const std::wstring record = folder / L"running.bin";
        CChildProcess runner;
        ASSERT_TRUE(runner.Run(Tool(L"--record " + std::wstring(common::QuoteArg(record.c_str())) + L" --sleep 30000")));
        HANDLE process = RecordedProcess(processes, record);
        ASSERT_NE(process, nullptr);
        runner.Close();
        EXPECT_EQ(proctest::ExitCodeAfter(process, 10000), 123u);
    }
    // Already ended: its own exit code stays.
    {
        const std::wstring record = folder / L"ended.bin";
        CChildProcess runner;
        ASSERT_TRUE(runner.Run(Tool(L"--record " + std::wstring(common::QuoteArg(record.c_str())) + L" --exit 5")));
        HANDLE process = RecordedProcess(processes, record);
        ASSERT_NE(process, nullptr);
        EXPECT_EQ(runner.ReadOutput(), "");
        ASSERT_EQ(proctest::ExitCodeAfter(process, 10000), 5u);
        runner.Close();
        EXPECT_EQ(proctest::ExitCodeAfter(process, 0), 5u);
    }
    // Destroyed without Close: the same as Close.
    {
        const std::wstring record = folder / L"destroyed.bin";
        HANDLE process = nullptr;
        {
            CChildProcess runner;
            ASSERT_TRUE(runner.Run(Tool(L"--record " + std::wstring(common::QuoteArg(record.c_str())) + L" --hang")));
            process = RecordedProcess(processes, record);
            ASSERT_NE(process, nullptr);
        }
        EXPECT_EQ(proctest::ExitCodeAfter(process, 10000), 123u);
    }
}

TEST(ChildProcess, ASecondRunReplacesTheFirst)
{
    CChildProcess runner;
    ASSERT_TRUE(runner.Run(Tool(L"--print short")));
    EXPECT_EQ(runner.ReadOutput(), "short output\r\n");
    ASSERT_TRUE(runner.Run(Tool(L"--print daemon")));
    EXPECT_EQ(runner.ReadOutput(), "");
    EXPECT_EQ(runner.ReadOutput(), kDaemonRest);
}

// A runner's pipe never reaches another runner's child: while runner B's
// long-running child is alive, runner A's child holds no pipe beyond its own
// standard handles, and each runner reads to the end of its own output.
TEST(ChildProcess, ConcurrentRunnersKeepTheirPipesApart)
{
    // What a child holds when no other runner is active (the system may have
    // pipes of its own in every process).
    long baseline = -1;
    {
        CChildProcess runner;
        ASSERT_TRUE(runner.Run(Tool(L"--count-pipes")));
        baseline = PrintedNumber(runner.ReadOutput(), "pipes");
        ASSERT_GE(baseline, 0);
    }

    HANDLE longStarted = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE shortDone = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::string longOutput;
    std::thread longRunner([&] {
        CChildProcess runner;
        const BOOL ok = runner.Run(Tool(L"--sleep 1500 --print short"));
        ::SetEvent(longStarted);
        if (!ok) return;
        ::WaitForSingleObject(shortDone, 30000);
        longOutput = runner.ReadOutput();
    });

    ASSERT_EQ(::WaitForSingleObject(longStarted, 30000), static_cast<DWORD>(WAIT_OBJECT_0));
    std::string outputs[4];
    std::thread shortRunners[4];
    for (int i = 0; i < 4; ++i)
    {
        shortRunners[i] = std::thread([&outputs, i] {
            CChildProcess runner;
            if (runner.Run(Tool(L"--count-pipes --print short"))) outputs[i] = runner.ReadOutput();
        });
    }
    for (std::thread& t : shortRunners) t.join();
    ::SetEvent(shortDone);
    longRunner.join();
    ::CloseHandle(longStarted);
    ::CloseHandle(shortDone);

    for (const std::string& output : outputs)
    {
        EXPECT_EQ(PrintedNumber(output, "pipes"), baseline) << output;
        EXPECT_NE(output.find("short output\r\n"), std::string::npos) << output;
    }
    EXPECT_EQ(longOutput, "short output\r\n");
}

TEST(ChildProcess, AGrandchildHoldingTheOutputDoesNotHoldTheRead)
{
    proctest::ProcessList processes;
    CChildProcess runner;
    ASSERT_TRUE(runner.Run(Tool(L"--grandchild 30000 --print short")));
    const DWORD start = ::GetTickCount();
    const std::string output = runner.ReadOutput();
    EXPECT_LT(::GetTickCount() - start, 15000u);
    EXPECT_NE(output.find("short output\r\n"), std::string::npos) << output;

    const long grandchild = PrintedNumber(output, "grandchild");
    ASSERT_GT(grandchild, 0) << output;
    HANDLE process = processes.Adopt(static_cast<DWORD>(grandchild));
    ASSERT_NE(process, nullptr);
    EXPECT_EQ(::WaitForSingleObject(process, 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "the grandchild should still run";
}

TEST(ChildProcess, AHangingCommandIsReadUntilTheDeadline)
{
    proctest::WarnCapture log;
    CChildProcess runner;
    ASSERT_TRUE(runner.Run(Tool(L"--print short --hang")));
    // The deadline leaves a loaded machine time to start the child and let it print.
    DWORD start = ::GetTickCount();
    EXPECT_EQ(runner.ReadOutput(3000), "short output\r\n");
    DWORD elapsed = ::GetTickCount() - start;
    EXPECT_GE(elapsed, 2950u);
    EXPECT_LT(elapsed, 15000u);

    start = ::GetTickCount();
    EXPECT_EQ(runner.ReadOnce(300), "");
    elapsed = ::GetTickCount() - start;
    EXPECT_GE(elapsed, 250u);
    EXPECT_LT(elapsed, 10000u);
    EXPECT_NE(log.Text().find(L".CChildProcess: "), std::wstring::npos) << log.Text();
}

} // namespace

namespace
{
// A bounded read keeps every byte up to its limit, "daemon not running"
// included, and leaves the rest in the pipe.
TEST(ChildProcess, ReadUpToKeepsAtMostTheLimitAndEveryText)
{
    const std::string all = LongOutput();
    const std::string daemon = "* daemon not running; starting now at tcp:5037\r\n" + kDaemonRest;
    const struct
    {
        const char* name;
        const wchar_t* args;
        size_t limit;
        std::string expected;
    } cases[] = {
        {"below the limit", L"--print short", 1000, "short output\r\n"},
        {"cut at the limit", L"--print long", 100, all.substr(0, 100)},
        {"limit beyond one pipe read", L"--print long", 9000, all.substr(0, 9000)},
        {"daemon text kept", L"--print daemon", 1000, daemon},
        {"nothing", L"--exit 3", 1000, ""},
    };
    for (const auto& c : cases)
    {
        CChildProcess runner;
        ASSERT_TRUE(runner.Run(Tool(c.args))) << c.name;
        EXPECT_EQ(runner.ReadUpTo(c.limit, 30000), c.expected) << c.name;
        EXPECT_FALSE(runner.ReadTimedOut()) << c.name;
        runner.Close();
    }

    CChildProcess runner;
    ASSERT_TRUE(runner.Run(Tool(L"--print long")));
    const std::string first = runner.ReadUpTo(10, 30000);
    EXPECT_EQ(first + runner.ReadOutput(), all);
}

TEST(ChildProcess, ReadUpToEndsAtTheDeadline)
{
    CChildProcess runner;
    ASSERT_TRUE(runner.Run(Tool(L"--print short --hang")));
    const DWORD start = ::GetTickCount();
    EXPECT_EQ(runner.ReadUpTo(1000, 3000), "short output\r\n");
    const DWORD elapsed = ::GetTickCount() - start;
    EXPECT_TRUE(runner.ReadTimedOut());
    EXPECT_GE(elapsed, 2950u);
    EXPECT_LT(elapsed, 15000u);
}
} // namespace
