// The real Sparkgate.exe in product trees: the player start (one at a time, on
// the bus), the restart of one of the product's programs after 1030 to its
// window, and the update hand-over (wait, end only the product's own, move,
// start the main program).
#include <gtest/gtest.h>

#include <memory>

#include "common/handles.h"
#include "common/ipc_channel.h"
#include "common/shared_names.h"
#include "common/tests/test_util.h"
#include "platform/tool_standins/testkit/standin_kit.h"
#include "shells/shell_common/tests/shell_test_util.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/FixtureTree.h"
#include "testsupport/Polling.h"

using shell_test::RecordingWindow;
using shell_test::RunResult;

namespace
{

// A negative check waits this long for a start that should not come.
constexpr DWORD kSettleMs = 1000;

// <temp>\sparkgate-<pid>-<n>\Program\ with Sparkgate.exe and the recorder as
// Moonreel.exe and Deskshell.exe; names of the test's own.
class StarterTree
{
public:
    explicit StarterTree(bool moonreel = true)
        : m_mutex(shell_test::UniqueName(L"mutex")), m_bus(shell_test::UniqueName(L"bus")),
          m_playerTitle(shell_test::UniqueName(L"player"))
    {
        m_tree.Copy(shell_test::Binaries() + names::kStarterExe);
        if (moonreel)
        {
            EXPECT_TRUE(Moonreel().Install());
        }
        EXPECT_TRUE(Deskshell().Install());
    }

    std::wstring Root() const { return m_tree.Root(); }
    std::wstring Program() const { return m_tree.Program(); }
    std::wstring Starter() const { return m_tree.Program() + names::kStarterExe; }
    const std::wstring& Mutex() const { return m_mutex; }
    const std::wstring& Bus() const { return m_bus; }
    const std::wstring& PlayerTitle() const { return m_playerTitle; }
    standins::ToolCopy Moonreel() const { return standins::ToolCopy::Recorder(Program(), L"Moonreel.exe"); }
    standins::ToolCopy Deskshell() const { return standins::ToolCopy::Recorder(Program(), L"Deskshell.exe"); }

    // A pending update: TempUpdate\Program\new.txt.
    void PendUpdate() const
    {
        ASSERT_TRUE(common::CreateFolderPath((Root() + L"TempUpdate\\Program").c_str()));
        testutil::WriteFile(Root() + L"TempUpdate\\Program\\new.txt", "update");
    }
    bool UpdateMoved() const
    {
        return testutil::ReadFile(Program() + L"new.txt") == "update" &&
               !testutil::Exists(Root() + L"TempUpdate\\Program");
    }

    RunResult Run(const std::wstring& arguments, const std::wstring& extraSettings = L"") const
    {
        const std::wstring settings = L"mutex=" + m_mutex + L";bus=" + m_bus + L";playerTitle=" + m_playerTitle +
                                      (extraSettings.empty() ? L"" : L";" + extraSettings);
        return shell_test::RunProgram(shell_test::CommandLine(Starter(), arguments), settings, 60000);
    }

private:
    testsupport::FixtureTree m_tree{L"sparkgate"};
    std::wstring m_mutex, m_bus, m_playerTitle;
};

std::vector<Json::Value> RecordsOnceThere(const standins::ToolCopy& tool, size_t count = 1)
{
    testsupport::WaitUntil([&] { return tool.Records().size() >= count; }, 15000);
    return tool.Records();
}

std::vector<Json::Value> RecordsAfterSettling(const standins::ToolCopy& tool)
{
    ::Sleep(kSettleMs);
    return tool.Records();
}

} // namespace

TEST(PlayerStart, StartsMoonreelWithItsWholeCommandLineWhileOnTheBus)
{
    const struct
    {
        const wchar_t* arguments;
        std::vector<std::wstring> passedOn; // after Sparkgate's own path
    } cases[] = {
        {L"-h -rapk \"123\"", {L"-h", L"-rapk", L"123"}},
        {L"-UPDATE x 1", {L"-UPDATE", L"x", L"1"}}, // switches are compared exactly
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(shell_test::Utf8(c.arguments));
        const StarterTree tree;
        // The test's own peer keeps the bus mapping, so the starter's record stays readable.
        CIpcChannel observer(L"observer", IpcChannelOptions::ForBus(tree.Bus().c_str()));
        ASSERT_TRUE(observer.IsJoined());

        const RunResult run = tree.Run(c.arguments);
        ASSERT_TRUE(run.finished);
        EXPECT_EQ(run.exitCode, 0u);
        const auto records = RecordsOnceThere(tree.Moonreel());
        ASSERT_EQ(records.size(), 1u);
        std::vector<std::wstring> expected{tree.Starter()};
        expected.insert(expected.end(), c.passedOn.begin(), c.passedOn.end());
        EXPECT_EQ(standins::RecordArgs(records[0]), expected);
        EXPECT_TRUE(observer.FindPeer(names::kPeerStarter).has_value()) << "the starter joined the bus";
        EXPECT_TRUE(tree.Deskshell().Records().empty());
    }
}

TEST(PlayerStart, OneStartAtATime)
{
    const struct
    {
        const char* what;
        bool heldMutex;
        bool playerWindow;
        bool moonreel;
        DWORD exitCode;
    } cases[] = {
        {"a start under way, a player window: it comes to the front", true, true, true, 1},
        {"a start under way, no player window", true, false, true, 1},
        {"no player program: nothing starts", false, false, false, 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        const StarterTree tree(c.moonreel);
        common::unique_handle running;
        if (c.heldMutex) running.reset(::CreateMutexW(nullptr, TRUE, tree.Mutex().c_str()));
        std::unique_ptr<RecordingWindow> player;
        if (c.playerWindow) player = std::make_unique<RecordingWindow>(tree.PlayerTitle());

        const RunResult run = tree.Run(L"-h -rapk \"123\"");
        ASSERT_TRUE(run.finished);
        EXPECT_EQ(run.exitCode, c.exitCode);
        EXPECT_TRUE(RecordsAfterSettling(tree.Moonreel()).empty());
        if (!player) continue;
        const auto received = player->Messages();
        ASSERT_EQ(received.size(), 1u);
        EXPECT_EQ(received[0].message, WM_ACTIVATE_MAIN_WND);
        EXPECT_EQ(received[0].wParam, 0u);
        EXPECT_EQ(received[0].lParam, 0);
    }
}

TEST(Restart, ClosesTheWindowThenStartsTheProgram)
{
    const struct
    {
        const char* what;
        bool window;
        bool hung;
        const wchar_t* after; // arguments after "-restart <program> <title>"
    } cases[] = {
        {"1030 to the window first", true, false, L""},
        {"no such window: the program starts at once", false, false, L""},
        {"a hung window: the program starts after the bound", true, true, L""},
        {"the first switch decides", true, false, L" -update x 1"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        const StarterTree tree;
        tree.PendUpdate();
        const std::wstring title = shell_test::UniqueName(L"main");
        std::unique_ptr<RecordingWindow> window;
        if (c.window) window = std::make_unique<RecordingWindow>(title);
        if (c.hung) window->Hang();

        const std::wstring program = tree.Program() + L"Deskshell.exe";
        LARGE_INTEGER start = {};
        ::QueryPerformanceCounter(&start);
        const RunResult run = tree.Run(L"-restart \"" + program + L"\" \"" + title + L"\"" + c.after,
                                       L"sendTimeoutMs=500");
        ASSERT_TRUE(run.finished);
        EXPECT_EQ(run.exitCode, 0u);
        const auto records = RecordsOnceThere(tree.Deskshell());
        ASSERT_EQ(records.size(), 1u);
        EXPECT_TRUE(standins::RecordArgs(records[0]).empty());
        EXPECT_FALSE(tree.UpdateMoved()) << "a restart moves no update";
        EXPECT_TRUE(tree.Moonreel().Records().empty());
        if (c.hung)
        {
            EXPECT_GE(shell_test::MsBetween(start.QuadPart, records[0]["order"].asInt64()), 450.0);
            continue;
        }
        if (!window) continue;
        const auto received = window->Messages();
        ASSERT_EQ(received.size(), 1u);
        EXPECT_EQ(received[0].message, WM_CLOSE_MAIN_WND);
        EXPECT_EQ(received[0].wParam, 0u);
        EXPECT_EQ(received[0].lParam, 0);
        EXPECT_LT(received[0].order, records[0]["order"].asInt64()) << "closed before the start";
    }
}

TEST(Restart, OnlyProgramsOfItsOwnFolderAndOnlyWithBothValues)
{
    const StarterTree tree;
    tree.PendUpdate();
    const std::wstring other = tree.Root() + L"Other\\";
    ASSERT_TRUE(common::CreateFolderPath(other.c_str()));
    ASSERT_TRUE(standins::ToolCopy::Recorder(other, L"Deskshell.exe").Install());
    ASSERT_TRUE(common::CreateFolderPath((tree.Program() + L"Bst").c_str()));
    ASSERT_TRUE(standins::ToolCopy::Recorder(tree.Program() + L"Bst", L"Deskshell.exe").Install());
    testutil::WriteFile(tree.Program() + L"Deskshell.cmd", "@echo off\r\n");
    const std::wstring title = shell_test::UniqueName(L"main");
    RecordingWindow window(title);
    const std::wstring quotedTitle = L" \"" + title + L"\"";
    const struct
    {
        const char* what;
        std::wstring arguments;
    } cases[] = {
        {"another folder's program", L"-restart \"" + other + L"Deskshell.exe\"" + quotedTitle},
        {"a program below its folder", L"-restart \"" + tree.Program() + L"Bst\\Deskshell.exe\"" + quotedTitle},
        {"a file that is not a program", L"-restart \"" + tree.Program() + L"Deskshell.cmd\"" + quotedTitle},
        {"a program that does not exist", L"-restart \"" + tree.Program() + L"Nothing.exe\"" + quotedTitle},
        {"-restart without a title", L"-restart \"" + tree.Program() + L"Deskshell.exe\""},
        {"-update without a process id", L"-update 1"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        const RunResult run = tree.Run(c.arguments);
        ASSERT_TRUE(run.finished);
        EXPECT_EQ(run.exitCode, 0u);
    }
    ::Sleep(kSettleMs);
    EXPECT_TRUE(window.Messages().empty());
    EXPECT_TRUE(tree.Deskshell().Records().empty());
    EXPECT_TRUE(standins::ToolCopy::Recorder(other, L"Deskshell.exe").Records().empty());
    EXPECT_TRUE(tree.Moonreel().Records().empty());
    EXPECT_FALSE(tree.UpdateMoved());
}

TEST(Restart, AcceptsItsOwnFolderSpelledOtherwise)
{
    const StarterTree tree;
    // The same program through "..", in other letter case.
    std::wstring program = tree.Program() + L"..\\Program\\DESKSHELL.EXE";
    const RunResult run = tree.Run(L"-restart \"" + program + L"\" \"" + shell_test::UniqueName(L"none") + L"\"");
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0u);
    EXPECT_EQ(RecordsOnceThere(tree.Deskshell()).size(), 1u);
}

TEST(Update, EndsTheProductsOwnProcessAfterTheWaitThenMovesAndStarts)
{
    const StarterTree tree;
    tree.PendUpdate();
    const auto updater = shell_test::StartSleeper(tree.Program(), L"Selfrefresh.exe", 60000);
    ASSERT_TRUE(testsupport::WaitUntil(
        [&] { return !standins::ToolCopy::Recorder(tree.Program(), L"Selfrefresh.exe").Records().empty(); }, 15000));

    const RunResult run = tree.Run(L"-update x " + std::to_wstring(updater->Id()), L"processWaitMs=1000");
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0u);
    EXPECT_GE(run.ms, 900u) << "the updater got its time first";
    ASSERT_TRUE(updater->Wait(5000)) << "the updater still runs";
    EXPECT_EQ(updater->ExitCode(), 0u);
    EXPECT_TRUE(tree.UpdateMoved());
    const auto records = RecordsOnceThere(tree.Deskshell());
    ASSERT_EQ(records.size(), 1u);
    EXPECT_TRUE(standins::RecordArgs(records[0]).empty());
}

TEST(Update, LeavesAForeignProcessRunning)
{
    const StarterTree tree;
    tree.PendUpdate();
    const std::wstring other = tree.Root() + L"Other\\";
    ASSERT_TRUE(common::CreateFolderPath(other.c_str()));
    const auto foreign = shell_test::StartSleeper(other, L"Selfrefresh.exe", 10000);

    const RunResult run = tree.Run(L"-update x " + std::to_wstring(foreign->Id()), L"processWaitMs=1000");
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0u);
    EXPECT_TRUE(foreign->Running());
    EXPECT_TRUE(tree.UpdateMoved());
    EXPECT_EQ(RecordsOnceThere(tree.Deskshell()).size(), 1u);
    foreign->Kill();
}

TEST(Update, GoesOnAtOnceWithoutAProcessToWaitFor)
{
    testsupport::ChildProcess ended;
    const std::wstring noArgs[] = {L"/c", L"exit"};
    ASSERT_TRUE(ended.Start(L"C:\\windows\\system32\\cmd.exe", noArgs));
    ASSERT_TRUE(ended.Wait(15000));
    const std::wstring pids[] = {L"0", std::to_wstring(ended.Id())};
    for (const std::wstring& pid : pids)
    {
        SCOPED_TRACE(shell_test::Utf8(pid));
        const StarterTree tree;
        tree.PendUpdate();
        // Without a shorter bound: a wait would show as 20 s.
        const RunResult run = tree.Run(L"-update x " + pid);
        ASSERT_TRUE(run.finished);
        EXPECT_EQ(run.exitCode, 0u);
        EXPECT_LT(run.ms, 10000u);
        EXPECT_TRUE(tree.UpdateMoved());
        EXPECT_EQ(RecordsOnceThere(tree.Deskshell()).size(), 1u);
    }
}
