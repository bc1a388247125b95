// The product's run, as scripts/run.sh shows it, under the product's own names:
// a second start meets the real mutex and hub windows, and a first start in a
// product tree with the real main hub and the shipped run skin, ended by a
// second start with -exit, shows the run's checks (deskshell_run_checks.txt,
// the file run.sh reads). The ctest resource
// lock deskshell_real_bus_names keeps other users of these names away.
#include <gtest/gtest.h>

#include <fstream>

#include "common/handles.h"
#include "common/shared_names.h"
#include "deskshell_test_util.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/Polling.h"
#include "testsupport/ProcessTempFolder.h"
#include "testsupport/ScopedEnv.h"

using deskshell_test::Joined;
using deskshell_test::RecordingWindow;

namespace
{

// The lines the run's transcript must hold the start of.
std::vector<std::string> RunChecks()
{
    std::ifstream in((deskshell_test::Binaries() + L"deskshell_run_checks.txt").c_str(), std::ios::binary);
    std::vector<std::string> checks;
    std::string line;
    while (std::getline(in, line))
    {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty() && line[0] != '#') checks.push_back(line);
    }
    return checks;
}

} // namespace

TEST(ProductRun, UsesTheProductNamesAndShowsTheRunChecks)
{
    const std::vector<std::string> checks = RunChecks();
    ASSERT_FALSE(checks.empty());
    deskshell_test::ShellTree tree(false);
    // Maindesk.dll loads the download engine with it.
    tree.Copy(L"Fetchworks.dll");
    tree.Copy(L"minizip.dll");
    tree.Copy(names::kVellumDll);
    tree.Copy(L"Deskshell.vlp");
    tree.Copy(L"Maindesk.dll");
    tree.Copy(L"typecrate.dll");
    tree.Copy(L"log4cplus_Maindesk.cfg");
    tree.Copy(L"Crashcatch.dll");
    // The shell logs to Deskshell.log in its temporary folder.
    testsupport::ProcessTempFolder temp(L"run");

    // Without test settings, a second start meets the product's mutex and windows.
    {
        common::unique_handle running(::CreateMutexW(nullptr, TRUE, names::kMainShellMutex));
        ASSERT_TRUE(running);
        RecordingWindow main(names::kMainHubWindowTitle);
        RecordingWindow games(names::kGameLibraryWindowTitle);
        const deskshell_test::RunResult run = deskshell_test::RunShell(tree, L"", L"-x");
        ASSERT_TRUE(run.finished);
        EXPECT_EQ(run.exitCode, 1u);
        EXPECT_EQ(main.Messages().size(), 2u);
        EXPECT_EQ(games.Messages().size(), 1u);
    }

    RecordingWindow updater(names::kUpdateHubWindowTitle);
    testsupport::ChildProcess shell;
    {
        testsupport::ScopedEnv log(L"VELLUM_LOG", tree.TranscriptPath());
        testsupport::ScopedEnv watchdog(L"VELLUM_TIMEOUT_MS", L"90000");
        ::DeleteFileW(tree.TranscriptPath().c_str());
        ASSERT_TRUE(shell.Start(tree.Shell(), static_cast<const std::wstring*>(nullptr), 0));
    }
    // Once the main hub has answered INIT, a second start with -exit ends the run.
    ASSERT_TRUE(testsupport::WaitUntil(
        [&] { return !deskshell_test::FindLine(tree.Transcript(), "call main INIT ").empty(); }, 60000))
        << Joined(tree.Transcript());
    const shell_test::RunResult second = shell_test::RunProgram(deskshell_test::ShellCommandLine(tree, L"-exit"), L"", 30000);
    ASSERT_TRUE(second.finished);
    EXPECT_EQ(second.exitCode, 1u);
    ASSERT_TRUE(shell.Wait(90000));
    EXPECT_EQ(shell.ExitCode(), 0u);
    ASSERT_EQ(updater.Messages().size(), 1u);
    EXPECT_EQ(updater.Messages()[0].message, WM_UPDATER_QUIT);
    const std::vector<std::string> lines = tree.Transcript();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "end quit 0") << Joined(lines);
    for (const std::string& check : checks)
        EXPECT_FALSE(deskshell_test::FindLine(lines, check).empty()) << "no line starting with: " << check << "\n"
                                                                      << Joined(lines);
    // The crash handler beside the shell was installed.
    std::ifstream log((temp.Path() + L"Deskshell.log").c_str(), std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("crash handler installed from"), std::string::npos) << text;
}
