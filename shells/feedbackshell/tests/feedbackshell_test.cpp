// The report shell in product trees: it closes the main program first (asking
// once, ending it after about six seconds), keeps itself to one instance and
// runs its skin, which reads the crash handler's arguments.
#include <gtest/gtest.h>

#include "common/handles.h"
#include "common/shared_names.h"
#include "platform/tool_standins/testkit/standin_kit.h"
#include "shells/deskshell/tests/deskshell_test_util.h"
#include "testsupport/ChildProcess.h"

using deskshell_test::FindLine;
using deskshell_test::Joined;
using deskshell_test::RecordingWindow;
using deskshell_test::RunShell;
using deskshell_test::ShellNames;
using deskshell_test::ShellTree;

namespace
{

// The shell with the UI engine and the shipped test skin.
struct ReportTree
{
    ReportTree() : tree(false, "", deskshell_test::kFeedbackshell)
    {
        tree.Copy(names::kVellumDll);
        tree.Copy(L"Feedbackshell.vlp");
    }
    ShellTree tree;
};

size_t CountOf(const std::vector<RecordingWindow::Message>& messages, UINT message)
{
    size_t count = 0;
    for (const auto& m : messages) count += m.message == message ? 1 : 0;
    return count;
}

} // namespace

TEST(Feedbackshell, ReportUiGetsTheCrashArgumentsWhole)
{
    ReportTree t;
    const ShellNames names = ShellNames::Unique();
    const auto run = RunShell(t.tree, names.Settings(),
                              L"-file \"C:\\Some User\\Temp\\1.0-2026-a.exe-a.exe-0x10.dmp\" -info a.exe.a.exe.0x10");
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0u);
    EXPECT_LT(run.ms, 15000u) << "no main program: the UI opens at once";
    const auto lines = t.tree.Transcript();
    EXPECT_EQ(FindLine(lines, "log file"), "log file C:\\Some User\\Temp\\1.0-2026-a.exe-a.exe-0x10.dmp") << Joined(lines);
    EXPECT_EQ(FindLine(lines, "log info"), "log info a.exe.a.exe.0x10") << Joined(lines);
    EXPECT_EQ(lines.empty() ? "" : lines.back(), "end quit 0");
}

TEST(Feedbackshell, AMainWindowThatClosesIsAskedOnce)
{
    ReportTree t;
    const ShellNames names = ShellNames::Unique();
    RecordingWindow main(names.mainTitle);
    main.CloseOn(WM_CLOSE_MAIN_WND);
    const auto run = RunShell(t.tree, names.Settings());
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0u);
    EXPECT_EQ(CountOf(main.Messages(), WM_CLOSE_MAIN_WND), 1u);
    EXPECT_FALSE(main.Exists());
    EXPECT_EQ(t.tree.Transcript().back(), "end quit 0");
}

TEST(Feedbackshell, ASecondStartAsksTheMainProgramToCloseThenEnds)
{
    ReportTree t;
    const ShellNames names = ShellNames::Unique();
    common::unique_handle held(::CreateMutexW(nullptr, TRUE, names.mutex.c_str()));
    ASSERT_TRUE(held);
    RecordingWindow main(names.mainTitle);
    main.CloseOn(WM_CLOSE_MAIN_WND);
    const auto run = RunShell(t.tree, names.Settings());
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 1u);
    EXPECT_EQ(CountOf(main.Messages(), WM_CLOSE_MAIN_WND), 1u);
    EXPECT_TRUE(t.tree.Transcript().empty()) << "no UI";
}

// A main program that ignores the request is ended after the checks, with the
// player and adb.
TEST(Feedbackshell, AMainProgramThatStaysIsEnded)
{
    ReportTree t;
    const ShellNames names = ShellNames::Unique();
    t.tree.Copy(L"hubprobe.exe", L"Deskshell.exe");
    t.tree.Copy(L"testhub.dll");
    standins::ToolCopy player = standins::ToolCopy::Recorder(t.tree.Program(), L"Gamepane.exe");
    standins::ToolCopy adb = standins::ToolCopy::Recorder(t.tree.Program(), L"adb.exe");
    Json::Value hang(Json::objectValue);
    hang["hang"] = true;
    testsupport::ChildProcess playerRun, adbRun, mainRun;
    for (auto* copy : {&player, &adb})
    {
        ASSERT_TRUE(copy->Install());
        copy->WriteScenario(hang);
    }
    ASSERT_TRUE(playerRun.Start(player.Path(), static_cast<const std::wstring*>(nullptr), 0));
    ASSERT_TRUE(adbRun.Start(adb.Path(), static_cast<const std::wstring*>(nullptr), 0));
    // The main-like test hub titled as the main hub, pumping; it ignores 1030.
    const std::wstring args[] = {t.tree.Program() + L"testhub.dll", L"{07BED7D6-B69E-4A7C-BA50-2E2025B4485E}",
                                 L"call", L"title", L"s:" + names.mainTitle, L"pump", L"60000"};
    ASSERT_TRUE(mainRun.Start(t.tree.Program() + L"Deskshell.exe", args));
    ASSERT_TRUE(testsupport::PumpUntil(
        [&] { return ::FindWindowExW(HWND_MESSAGE, nullptr, nullptr, names.mainTitle.c_str()) != nullptr; }, 20000));

    const auto run = RunShell(t.tree, names.Settings());
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0u);
    EXPECT_GE(run.ms, 5500u) << "31 checks, 200 ms apart";
    ASSERT_TRUE(mainRun.Wait(10000));
    EXPECT_EQ(mainRun.ExitCode(), 0u);
    EXPECT_TRUE(playerRun.Wait(10000));
    EXPECT_TRUE(adbRun.Wait(10000));
    EXPECT_EQ(t.tree.Transcript().back(), "end quit 0");
}
