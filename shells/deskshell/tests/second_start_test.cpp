// A second start of the main shell: with the test holding the shell's mutex,
// the shell brings the running main UI to the front, hands its command line to
// the main hub's and the game library hub's windows, and exits 1.
#include <gtest/gtest.h>

#include <memory>

#include "common/handles.h"
#include "common/shared_names.h"
#include "deskshell_test_util.h"

using deskshell_test::RecordingWindow;

namespace
{

// The command line as the hand-over carries it: UTF-16, no terminator.
std::vector<BYTE> Bytes(const std::wstring& text)
{
    const BYTE* data = reinterpret_cast<const BYTE*>(text.data());
    return std::vector<BYTE>(data, data + text.size() * sizeof(wchar_t));
}

const RecordingWindow::Message* Find(const std::vector<RecordingWindow::Message>& messages, UINT message)
{
    for (const RecordingWindow::Message& m : messages)
        if (m.message == message) return &m;
    return nullptr;
}

} // namespace

TEST(SecondStart, ForwardsTheCommandLineToTheRunningHubsAndExitsOne)
{
    const struct
    {
        const char* what;
        bool main;
        bool mainHung;
        bool games;
    } cases[] = {
        {"no main window: nothing forwarded, also not to the game library", false, false, true},
        {"main window only", true, false, false},
        {"both windows get the same record", true, false, true},
        {"a hung main window does not hang the start", true, true, false},
    };
    // With the engine: a start that wrongly went on would leave a transcript.
    deskshell_test::ShellTree tree(true);
    const std::wstring arguments = L"-startapp \"x y\" -z";
    const std::wstring commandLine = deskshell_test::ShellCommandLine(tree, arguments);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        const deskshell_test::ShellNames names = deskshell_test::ShellNames::Unique();
        common::unique_handle running(::CreateMutexW(nullptr, TRUE, names.mutex.c_str()));
        ASSERT_TRUE(running);
        std::unique_ptr<RecordingWindow> main, games;
        if (c.main) main = std::make_unique<RecordingWindow>(names.mainTitle);
        if (c.games) games = std::make_unique<RecordingWindow>(names.gamesTitle);
        if (c.mainHung) main->Hang();

        const deskshell_test::RunResult run = deskshell_test::RunShell(tree, names.Settings(), arguments, 30000);
        ASSERT_TRUE(run.finished);
        EXPECT_EQ(run.exitCode, 1u);
        EXPECT_EQ(::GetFileAttributesW(tree.TranscriptPath().c_str()), INVALID_FILE_ATTRIBUTES) << "the second start ran a UI";
        if (c.mainHung)
        {
            // The send is bounded (5 s), so a hung main UI cannot hang every later start.
            EXPECT_LT(run.ms, 8000u);
            continue;
        }
        if (!c.main)
        {
            EXPECT_TRUE(games->Messages().empty());
            continue;
        }
        // The post comes first, but the window's thread takes the send before a
        // posted message it has not fetched yet: only the records are judged.
        const auto received = main->Messages();
        ASSERT_EQ(received.size(), 2u);
        const RecordingWindow::Message* activate = Find(received, WM_ACTIVATE_MAIN_WND);
        const RecordingWindow::Message* copy = Find(received, WM_COPYDATA);
        ASSERT_TRUE(activate && copy);
        EXPECT_EQ(activate->wParam, 0u);
        EXPECT_EQ(activate->lParam, 0);
        EXPECT_EQ(copy->wParam, 0u) << "the sender window";
        EXPECT_EQ(copy->dwData, 0u);
        EXPECT_EQ(copy->cbData, commandLine.size() * 2);
        EXPECT_EQ(copy->bytes, Bytes(commandLine)) << "the command line, program path first";
        if (!c.games) continue;
        const auto forwarded = games->Messages();
        ASSERT_EQ(forwarded.size(), 1u);
        EXPECT_EQ(forwarded[0].message, static_cast<UINT>(WM_COPYDATA));
        EXPECT_EQ(forwarded[0].dwData, copy->dwData);
        EXPECT_EQ(forwarded[0].cbData, copy->cbData);
        EXPECT_EQ(forwarded[0].bytes, copy->bytes);
    }
}
