// The real Vtprobe.exe in product trees with the detection tool's stand-in:
// its answer as exit code, in ZynConfig.ini and on standard output, and probes
// that wait for a running one.
#include <gtest/gtest.h>

#include <json/json.h>

#include "common/handles.h"
#include "common/tests/test_util.h"
#include "shells/shell_common/tests/shell_test_util.h"
#include "testsupport/ChildProcess.h"
#include "shells/shell_common/shell_test_settings.h"
#include "testsupport/Polling.h"
#include "testsupport/ScopedEnv.h"
#include "vtprobe_test_util.h"

using vtprobe_test::ProbeTree;

namespace
{

shell_test::RunResult RunProbe(const ProbeTree& tree, const std::wstring& mutex, DWORD boundMs = 60000)
{
    return shell_test::RunProgram(shell_test::CommandLine(tree.Program() + L"Vtprobe.exe", L""), L"mutex=" + mutex,
                                  boundMs);
}

Json::Value Line(const char* line)
{
    Json::Value scenario;
    scenario["line"] = line;
    return scenario;
}

Json::Value Flag(const char* name)
{
    Json::Value scenario;
    scenario[name] = true;
    return scenario;
}

} // namespace

TEST(Vtprobe, AnswersTheToolsVerdictOrWhyThereIsNone)
{
    const struct
    {
        const char* what;
        Json::Value scenario;
        int expected;
    } cases[] = {
        {"detection failed", Line("Final returnValue = -1"), 0},
        {"enabled", Line("Final returnValue = 0"), 1},
        {"not supported", Line("Final returnValue = 1"), 2},
        {"supported, not enabled", Line("Final returnValue = 2"), 3},
        {"blanks and a sign before the number", Line("Final returnValue =   +1 (ok)"), 2},
        {"no result line", Line("Final result: none"), -1},
        {"no log", Flag("noLog"), -4},
        {"the log is a folder", Flag("logAsFolder"), -5},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        const ProbeTree tree;
        tree.Copy(shell_test::Binaries() + L"Vtprobe.exe");
        tree.WriteAnswer(L"7");
        tree.Scenario(c.scenario);

        const shell_test::RunResult run = RunProbe(tree, shell_test::UniqueName(L"probe"));
        ASSERT_TRUE(run.finished);
        EXPECT_EQ(run.exitCode, static_cast<DWORD>(c.expected));
        EXPECT_EQ(tree.Answer(), std::to_wstring(c.expected));
        EXPECT_NE(run.output.find("szRet:" + std::to_string(c.expected)), std::string::npos) << run.output;
        const auto records = tree.Tool().Records();
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(standins::RecordText(records[0], "raw"), L" /q /log \"" + tree.Log() + L"\"");
        EXPECT_EQ(standins::RecordText(records[0], "readIni"), L"null") << "the answer while the tool runs";
        if (c.expected != -5)
        {
            EXPECT_FALSE(testutil::Exists(tree.Log())) << "the log stays";
        }
    }
}

TEST(Vtprobe, ToolMissingOrNotAProgram)
{
    const struct
    {
        const char* what;
        const wchar_t* arch;      // where the tool lies
        const wchar_t* remove;    // a file removed from there
        bool textTool;            // the tool is a text file
        int expected;
    } cases[] = {
        {"no tool", L"amd64", L"havtool.exe", false, -2},
        {"no driver", L"amd64", L"detecthav.sys", false, -2},
        {"the tool only for 32-bit Windows", L"i386", nullptr, false, -2},
        {"a text file named like the tool", L"amd64", nullptr, true, -3},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        const ProbeTree tree(c.arch);
        tree.Copy(shell_test::Binaries() + L"Vtprobe.exe");
        if (c.remove)
        {
            ASSERT_TRUE(::DeleteFileW((tree.Tools(c.arch) + c.remove).c_str()));
        }
        if (c.textTool) testutil::WriteFile(tree.Tools(c.arch) + L"havtool.exe", "not a program\r\n");

        const shell_test::RunResult run = RunProbe(tree, shell_test::UniqueName(L"probe"));
        ASSERT_TRUE(run.finished);
        EXPECT_EQ(run.exitCode, static_cast<DWORD>(c.expected));
        EXPECT_EQ(tree.Answer(), std::to_wstring(c.expected));
        EXPECT_NE(run.output.find("szRet:" + std::to_string(c.expected)), std::string::npos) << run.output;
        EXPECT_TRUE(tree.Tool(c.arch).Records().empty()) << "the tool was started";
    }
}

TEST(Vtprobe, ASecondProbeWaitsForTheFirstOnesAnswer)
{
    const ProbeTree tree;
    tree.Copy(shell_test::Binaries() + L"Vtprobe.exe");
    Json::Value scenario = Line("Final returnValue = 1");
    scenario["delayMs"] = 2000;
    tree.Scenario(scenario);
    const std::wstring mutex = shell_test::UniqueName(L"probe");
    testsupport::ScopedEnv settings(shells::kTestSettingsVariable, L"mutex=" + mutex);
    testsupport::ChildProcess first;
    ASSERT_TRUE(first.Start(tree.Program() + L"Vtprobe.exe", static_cast<const std::wstring*>(nullptr), 0));
    // The first probe is running its tool: "null" is written.
    ASSERT_TRUE(testsupport::WaitUntil([&] { return !tree.Tool().Records().empty(); }, 15000));

    const shell_test::RunResult second = RunProbe(tree, mutex);
    ASSERT_TRUE(second.finished);
    EXPECT_EQ(second.exitCode, 2u);
    ASSERT_TRUE(first.Wait(15000));
    EXPECT_EQ(first.ExitCode(), 2u);
    EXPECT_EQ(tree.Tool().Records().size(), 1u) << "one tool run";
}

TEST(Vtprobe, AWaitingProbeTakesOnlyAFinalAnswer)
{
    const ProbeTree tree;
    tree.Copy(shell_test::Binaries() + L"Vtprobe.exe");
    const std::wstring mutex = shell_test::UniqueName(L"probe");
    // Another probe runs: the test holds its mutex.
    common::unique_handle running(::CreateMutexW(nullptr, TRUE, mutex.c_str()));
    ASSERT_TRUE(running);

    tree.WriteAnswer(L"3");
    shell_test::RunResult run = RunProbe(tree, mutex);
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 3u);
    EXPECT_LT(run.ms, 5000u);

    tree.WriteAnswer(L"null");
    testsupport::ChildProcess waiting;
    {
        testsupport::ScopedEnv settings(shells::kTestSettingsVariable, L"mutex=" + mutex);
        ASSERT_TRUE(waiting.Start(tree.Program() + L"Vtprobe.exe", static_cast<const std::wstring*>(nullptr), 0));
    }
    ::Sleep(1000);
    tree.WriteAnswer(L"-4"); // a failure is no answer: it waits on
    ::Sleep(500);
    EXPECT_TRUE(waiting.Running());
    tree.WriteAnswer(L"1");
    ASSERT_TRUE(waiting.Wait(10000));
    EXPECT_EQ(waiting.ExitCode(), 1u);

    // No answer at all: 0 after 200 reads, 100 ms apart.
    tree.WriteAnswer(L"null");
    run = RunProbe(tree, mutex);
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0u);
    EXPECT_GE(run.ms, 19000u);
    EXPECT_TRUE(tree.Tool().Records().empty()) << "a waiting probe runs no tool";
}
