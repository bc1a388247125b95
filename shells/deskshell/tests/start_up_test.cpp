// The first start of the main shell, step by step, through the real
// Deskshell.exe in product trees: the pending update moves before the updater
// and the UI start, a running updater is asked to quit, the updater starts with
// the shell's whole command line, the crash handler is installed, and the shell
// ends with 0 whatever the UI did.
#include <gtest/gtest.h>

#include <json/json.h>

#include <fstream>
#include <memory>

#include "atl/testing/script_host.h"
#include "common/file_mgr.h"
#include "common/shared_names.h"
#include "common/tests/bus_test_util.h"
#include "deskshell_test_util.h"
#include "platform/tool_standins/testkit/standin_kit.h"
#include "shells/shell_common/shell_test_settings.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/Polling.h"
#include "testsupport/ScopedEnv.h"

#include "testhub.h"

using deskshell_test::FindLine;
using deskshell_test::Joined;
using deskshell_test::RunShell;
using deskshell_test::ShellNames;
using deskshell_test::ShellTree;

namespace
{

bool Exists(const std::wstring& path)
{
    return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::string ReadFile(const std::wstring& path)
{
    std::ifstream in(path.c_str(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::wstring WithoutTrailingSlash(std::wstring path)
{
    if (!path.empty() && path.back() == L'\\') path.pop_back();
    return path;
}

// The updater's records, once `count` have come (it is not waited for).
std::vector<Json::Value> UpdaterRecords(const standins::ToolCopy& updater, size_t count)
{
    testsupport::WaitUntil([&] { return updater.Records().size() >= count; }, 15000);
    return updater.Records();
}

// The skin window's title that the tree's layout gives.
std::wstring SkinTitle(const ShellTree& tree)
{
    const std::string layout = ReadFile(tree.Program() + L"Deskshell.vlp\\Deskshell.xml");
    const size_t start = layout.find("title=\"") + 7;
    const std::string title = layout.substr(start, layout.find('"', start) - start);
    return std::wstring(title.begin(), title.end());
}

} // namespace

TEST(StartUp, MovesThePendingUpdateBeforeTheUpdaterAndTheUi)
{
    // The update brings the hub the UI creates and the updater it starts.
    ShellTree tree(true, "host.create(\"testhub.dll\", \"" + deskshell_test::Utf8(atl_testing::GuidText(CLSID_MainLikeHub)) +
                             "\", \"t\"); host.quit(0);");
    const std::wstring pending = tree.Root() + L"TempUpdate\\Program\\";
    ASSERT_TRUE(common::CreateFolderPath(pending.c_str()));
    ASSERT_TRUE(::CopyFileW((deskshell_test::Binaries() + L"testhub.dll").c_str(), (pending + L"testhub.dll").c_str(),
                            FALSE));
    ASSERT_TRUE(standins::ToolCopy::Recorder(pending, L"Selfrefresh.exe").Install());

    const deskshell_test::RunResult run = RunShell(tree, ShellNames::Unique().Settings());
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0u);
    const auto lines = tree.Transcript();
    EXPECT_EQ(FindLine(lines, "create t "), "create t testhub.dll " +
                                                deskshell_test::Utf8(atl_testing::GuidText(CLSID_MainLikeHub)) +
                                                " -> 0x00000000")
        << Joined(lines);
    EXPECT_EQ(lines.empty() ? "" : lines.back(), "end quit 0");
    EXPECT_FALSE(Exists(pending)) << "the pending update's folder stays";

    const auto records = UpdaterRecords(standins::ToolCopy::Recorder(tree.Program(), L"Selfrefresh.exe"), 1);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(::lstrcmpiW(standins::RecordText(records[0], "path").c_str(), (tree.Program() + L"Selfrefresh.exe").c_str()),
              0)
        << "the updater started from TempUpdate";
}

TEST(StartUp, AsksARunningUpdaterToQuitFirst)
{
    ShellTree tree(false);
    const standins::ToolCopy updater = standins::ToolCopy::Recorder(tree.Program(), L"Selfrefresh.exe");
    ASSERT_TRUE(updater.Install());
    const ShellNames names = ShellNames::Unique();
    const std::wstring log = bustest::TempPath(bustest::UniqueName(L"updatehublog") + L".txt");
    bustest::NamedEvent ready(L"ready");
    const std::wstring args[] = {L"--bus",   bustest::UniqueName(L"bus"), L"--window-title", names.updateTitle,
                                 L"--log",   log,   L"--ready", ready.name(), L"--lifetime", L"30000"};
    testsupport::ChildProcess peer;
    ASSERT_TRUE(peer.Start(L"updatehubpeer.exe", args));
    ASSERT_TRUE(ready.Wait(15000));

    const deskshell_test::RunResult run = RunShell(tree, names.Settings());
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0u) << "no engine: the shell still ends normally";
    ASSERT_TRUE(peer.Wait(15000)) << "the updater did not quit";
    const auto lines = bustest::ReadLines(log);
    EXPECT_EQ(bustest::LinesStartingWith(lines, L"window "), std::vector<std::wstring>{L"window 1047 0 0"});
    const auto end = bustest::LinesStartingWith(lines, L"end ");
    ASSERT_EQ(end.size(), 1u);

    // The old updater ended before the new one started.
    const auto records = UpdaterRecords(updater, 1);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_LT(std::stoll(end[0].substr(4)), records[0]["order"].asInt64());
    ::DeleteFileW(log.c_str());
}

TEST(StartUp, GoesOnWhenTheUpdaterIgnoresQuitAndPostsToNoOtherWindow)
{
    ShellTree tree(true);
    const standins::ToolCopy newUpdater = standins::ToolCopy::Recorder(tree.Program(), L"Selfrefresh.exe");
    ASSERT_TRUE(newUpdater.Install());
    const ShellNames names = ShellNames::Unique();
    deskshell_test::RecordingWindow updater(names.updateTitle);
    // Another test's updater: a title that this shell does not look for.
    deskshell_test::RecordingWindow other(ShellNames::Unique().updateTitle);

    const deskshell_test::RunResult run = RunShell(tree, names.Settings());
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0u);
    const auto lines = tree.Transcript();
    EXPECT_EQ(lines.empty() ? "" : lines.back(), "end quit 0") << Joined(lines);
    const auto received = updater.Messages();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].message, WM_UPDATER_QUIT);
    EXPECT_TRUE(other.Messages().empty());

    // The window's process (this test) does not end: the shell waits about
    // 500 ms for it, then goes on.
    const auto records = UpdaterRecords(newUpdater, 1);
    ASSERT_EQ(records.size(), 1u);
    LARGE_INTEGER frequency = {};
    ::QueryPerformanceFrequency(&frequency);
    const double waitedMs = 1000.0 * static_cast<double>(records[0]["order"].asInt64() - received[0].order) /
                            static_cast<double>(frequency.QuadPart);
    EXPECT_GE(waitedMs, 450.0);
    EXPECT_LT(waitedMs, 10000.0);
}

TEST(StartUp, StartsTheUpdaterWithTheWholeCommandLineAndInstallsTheCrashHandler)
{
    ShellTree tree(true);
    const standins::ToolCopy updater = standins::ToolCopy::Recorder(tree.Program(), L"Selfrefresh.exe");
    ASSERT_TRUE(updater.Install());
    tree.Copy(L"crashcatch_probe.dll", L"Crashcatch.dll");

    const deskshell_test::RunResult run = RunShell(tree, ShellNames::Unique().Settings(), L"-s \"a b\"");
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0u);
    const auto lines = tree.Transcript();
    EXPECT_EQ(lines.empty() ? "" : lines.back(), "end quit 0") << Joined(lines);

    const auto records = UpdaterRecords(updater, 1);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(::lstrcmpiW(WithoutTrailingSlash(standins::RecordText(records[0], "cwd")).c_str(),
                          WithoutTrailingSlash(tree.Program()).c_str()),
              0)
        << "the updater runs in the program's folder";
    EXPECT_EQ(standins::RecordArgs(records[0]), (std::vector<std::wstring>{tree.Shell(), L"-s", L"a b"}));
    EXPECT_EQ(ReadFile(tree.Program() + L"Crashcatch.calls.txt"), "0\n") << "one call, with 0";
}

TEST(StartUp, RunsTheUiWithoutTheUpdaterOrACrashHandler)
{
    const struct
    {
        const char* what;
        const wchar_t* crashHandler; // built file copied as Crashcatch.dll
    } cases[] = {
        {"neither", nullptr},
        {"a crash handler library without its export", L"crashcatch_probe_noexport.dll"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        ShellTree tree(true);
        if (c.crashHandler) tree.Copy(c.crashHandler, L"Crashcatch.dll");
        const deskshell_test::RunResult run = RunShell(tree, ShellNames::Unique().Settings());
        ASSERT_TRUE(run.finished);
        EXPECT_EQ(run.exitCode, 0u);
        const auto lines = tree.Transcript();
        EXPECT_EQ(lines.empty() ? "" : lines.back(), "end quit 0") << Joined(lines);
        EXPECT_FALSE(Exists(tree.Program() + L"Selfrefresh.record.jsonl"));
        EXPECT_FALSE(Exists(tree.Program() + L"Crashcatch.calls.txt"));
    }
}

TEST(StartUp, ExitsZeroWhateverBecameOfTheUi)
{
    const struct
    {
        const char* what;
        bool engine;
        const char* script;
        const wchar_t* scriptEngine; // VELLUM_ENGINE
        const char* last;            // the transcript's last line ("" none)
    } cases[] = {
        {"the UI quit with 0", true, "host.quit(0);", nullptr, "end quit 0"},
        {"the UI failed", true, "host.fail(\"broken\");", nullptr, "end fail broken"},
        {"no UI engine", false, "", nullptr, ""},
        {"the engine cannot start its scripts", true, "host.quit(0);", L"No.Such.ScriptEngine", nullptr},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        ShellTree tree(c.engine, c.script);
        std::unique_ptr<testsupport::ScopedEnv> scriptEngine;
        if (c.scriptEngine) scriptEngine = std::make_unique<testsupport::ScopedEnv>(L"VELLUM_ENGINE", c.scriptEngine);
        const deskshell_test::RunResult run = RunShell(tree, ShellNames::Unique().Settings());
        ASSERT_TRUE(run.finished);
        EXPECT_EQ(run.exitCode, 0u);
        const auto lines = tree.Transcript();
        if (!c.last) continue;
        EXPECT_EQ(lines.empty() ? "" : lines.back(), c.last) << Joined(lines);
    }
}

TEST(StartUp, ShellsWithNamesOfTheirOwnRunAtOnce)
{
    // Each UI waits until the test closes its window.
    ShellTree trees[2] = {ShellTree(true, "host.wait(30000); host.quit(0);"),
                          ShellTree(true, "host.wait(30000); host.quit(0);")};
    testsupport::ChildProcess shells[2];
    for (int i = 0; i < 2; ++i)
    {
        testsupport::ScopedEnv settings(shells::kTestSettingsVariable, ShellNames::Unique().Settings());
        testsupport::ScopedEnv log(L"VELLUM_LOG", trees[i].TranscriptPath());
        testsupport::ScopedEnv watchdog(L"VELLUM_TIMEOUT_MS", L"40000");
        ASSERT_TRUE(shells[i].Start(trees[i].Shell(), static_cast<const std::wstring*>(nullptr), 0));
    }
    // Both UIs run at the same time: neither took the other for a running
    // instance. Each skin window is titled by the layout in its tree.
    HWND windows[2] = {};
    const bool bothRun = testsupport::WaitUntil(
        [&] {
            for (int i = 0; i < 2; ++i)
                if (!windows[i]) windows[i] = ::FindWindowW(names::kVellumWindowClass, SkinTitle(trees[i]).c_str());
            return windows[0] && windows[1];
        },
        30000);
    EXPECT_TRUE(bothRun);
    EXPECT_TRUE(shells[0].Running());
    EXPECT_TRUE(shells[1].Running());
    for (HWND window : windows)
        if (window) ::PostMessageW(window, WM_CLOSE, 0, 0);
    for (int i = 0; i < 2; ++i)
    {
        ASSERT_TRUE(shells[i].Wait(30000));
        EXPECT_EQ(shells[i].ExitCode(), 0u);
        EXPECT_EQ(trees[i].Transcript().back(), "end window");
    }
}
