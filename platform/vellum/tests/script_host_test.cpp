// The `host` object as skins use it, with the test hubs of the hub framework:
// creation by path, events inside the call and from workers, values the script
// engine cannot take, calls that never throw, and the process's arguments.
#include <atlbase.h>

#include <map>

#include "common/com_init.h"
#include "common/hub/tests/testhub_fixture.h"
#include "platform/vellum/tests/vellum_test_util.h"
#include "shells/shell_common/vellum_engine.h"
#include "testsupport/ChildProcess.h"

using vellum_test::Outcome;
using vellum_test::RunSkin;
using vellum_test::WithHubIds;

namespace
{
Outcome RunWithHubs(const std::wstring& script)
{
    vellum_test::Options options;
    options.script = WithHubIds(script);
    options.baseFolder = vellum_test::Binaries();
    return RunSkin(options);
}
} // namespace

TEST(VellumHost, CreateLooksInThePackagesFolderOrTheBaseFolderAndNowhereElse)
{
    common::ScopedComInit apartment;
    testutil::TempFolder temp;
    // A package beside its own copy of the test hub.
    ASSERT_TRUE(::CopyFileW(testhub::TestHubPath().c_str(), (temp / L"testhub.dll").c_str(), FALSE));
    const std::wstring package = vellum_test::MakeFolderPackage(
        temp.path(), R"(<skin><script src="main.js"/></skin>)",
        {{"main.js", vellum_test::Utf8(WithHubIds(LR"(
            var hub = host.create("testhub.dll", "$MAIN", "hub");
            host.log(host.call(hub, "RUNS"));
            host.quit(0);)"))}});
    vellum_test::Options beside;
    beside.package = package;
    beside.layout = L"skin.xml";
    const Outcome besidePackage = RunSkin(beside);
    const std::string created = "create hub testhub.dll " + vellum_test::Utf8(WithHubIds(L"$MAIN")) + " -> 0x00000000";
    EXPECT_TRUE(besidePackage.Has(created)) << besidePackage.Text();
    EXPECT_TRUE(besidePackage.Has("log 0"));
    EXPECT_EQ(besidePackage.Last(), "end quit 0");
    EXPECT_NE(::GetModuleHandleW((temp / L"testhub.dll").c_str()), nullptr);

    // With a base folder (here the one above vellum_skins\), names are taken
    // below it; a name that leaves it, a missing library and a bad class id
    // throw into the script.
    vellum_test::Options based;
    based.baseFolder = vellum_test::Binaries() + L"vellum_skins\\";
    based.script = WithHubIds(LR"(
        function tryCreate(library, id) {
            try { host.create(library, id, "x"); host.log("created " + library); }
            catch (e) { host.log("refused " + library + " " + (e.number >>> 0).toString(16)); }
        }
        tryCreate("..\\testhub.dll", "$MAIN");
        tryCreate("missing.dll", "$MAIN");
        tryCreate("basic.vlp", "not a class id");
        host.quit(0);)");
    const Outcome outside = RunSkin(based);
    EXPECT_TRUE(outside.Has("log refused ..\\testhub.dll 80070057")) << outside.Text();
    EXPECT_TRUE(outside.Has("log refused missing.dll 80004005"));
    EXPECT_TRUE(outside.Has("log refused basic.vlp 80070057"));
    EXPECT_EQ(outside.Count("create x "), 3u);
    EXPECT_EQ(outside.Last(), "end quit 0");

    const Outcome base = RunWithHubs(LR"(
        var hub = host.create("testhub.dll", "$MAIN", "hub");
        host.quit(0);)");
    EXPECT_TRUE(base.Has(created)) << base.Text();
    vellum_test::ExpectCleanedUp();
}

TEST(VellumHost, EventsReachTheHandlerInsideTheCallThatFiredThem)
{
    common::ScopedComInit apartment;
    const Outcome run = RunWithHubs(LR"(
        var hub = host.create("testhub.dll", "$MAIN", "hub");
        host.advise(hub, function (name, p1, p2) {
            host.log("handler " + name + " " + p1 + " " + (p2 + 1) + " " + JSON.stringify([name, p1, p2]));
        });
        var answer = host.call(hub, "FIRE", "a", 2);
        host.log("returned " + answer);
        host.quit(0);)");
    const std::vector<std::string> expected = {
        "event hub Fired p1=VT_BSTR:a p2=VT_I4:2",
        "log handler Fired a 3 [\"Fired\",\"a\",2]",
        "call hub FIRE -> 0x00000000 result=VT_I4:0",
        "log returned 0",
        "end quit 0",
    };
    ASSERT_GE(run.lines.size(), expected.size()) << run.Text();
    EXPECT_EQ(std::vector<std::string>(run.lines.end() - expected.size(), run.lines.end()), expected) << run.Text();
    vellum_test::ExpectCleanedUp();
}

TEST(VellumHost, WorkerEventsArriveOnTheUiThreadEachWorkerInOrder)
{
    common::ScopedComInit apartment;
    const Outcome run = RunWithHubs(LR"(
        var hub = host.create("testhub.dll", "$MAIN", "hub");
        var seen = 0;
        host.advise(hub, function (name, worker, sequence) { seen++; });
        host.call(hub, "SPAWN", 3, 5);
        var arrived = 0;
        for (var i = 0; i < 15; i++) if (host.waitEvent("hub", "Work", 10000)) arrived++;
        host.log("arrived " + arrived + " seen " + seen);
        host.log("one more " + host.waitEvent("hub", "Work", 100));
        host.quit(0);)");
    EXPECT_TRUE(run.Has("log arrived 15 seen 15")) << run.Text();
    EXPECT_TRUE(run.Has("timeout hub Work"));
    EXPECT_TRUE(run.Has("log one more false"));
    EXPECT_EQ(run.Count("event hub Work "), 15u);
    // Each worker's events in the order it fired them.
    std::map<std::string, int> next;
    for (const std::string& line : run.lines)
    {
        if (line.compare(0, 15, "event hub Work ") != 0) continue;
        const std::string worker = line.substr(line.find("VT_BSTR:") + 8, 2);
        EXPECT_NE(line.find("p2=VT_I4:" + std::to_string(next[worker]++)), std::string::npos) << line;
    }
    EXPECT_EQ(next.size(), 3u);
    EXPECT_EQ(run.Last(), "end quit 0");
    vellum_test::ExpectCleanedUp();
}

TEST(VellumHost, ValuesTheScriptEngineCannotTakeArriveConverted)
{
    common::ScopedComInit apartment;
    const Outcome run = RunWithHubs(LR"(
        var hub = host.create("testhub.dll", "$MAIN", "hub");
        host.advise(hub, function (name, p1, p2) { host.log(typeof p1 + " " + p1 + " | " + typeof p2 + " " + p2); });
        host.call(hub, "FIRETYPED");
        host.quit(0);)");
    EXPECT_TRUE(run.Has("event hub Typed p1=VT_I8:1234567890123 p2=VT_DATE:01/02/2020 12:00:00")) << run.Text();
    EXPECT_TRUE(run.Has("log number 1234567890123 | string 01/02/2020 12:00:00")) << run.Text();
    EXPECT_TRUE(run.Has("event hub Typed p1=VT_ERROR:0x80020004 p2=VT_I8:1152921504606846977")) << run.Text();
    EXPECT_TRUE(run.Has("log undefined undefined | string 1152921504606846977")) << run.Text();
    EXPECT_EQ(run.Last(), "end quit 0");
}

TEST(VellumHost, CallsNeverThrowAndTheTranscriptKeepsOneLinePerRecord)
{
    common::ScopedComInit apartment;
    vellum_test::ScopedEnv value(L"VELLUM_TEST_VALUE", L"v a l");
    const Outcome run = RunWithHubs(LR"(
        var hub = host.create("testhub.dll", "$MAIN", "hub");
        var uninstall = host.create("testhub.dll", "$UNINSTALL", "un");
        host.advise(hub, null);
        try {
            host.call(hub, "FIRE", "x");
            host.log("notbuilt " + host.call(hub, "NOTBUILT"));
            host.log("unknown " + host.call(uninstall, "NOSUCHWORD", 1));
            host.log("not an object " + host.call(42, "ARGS"));
            host.log("env [" + host.env("VELLUM_TEST_VALUE") + "] [" + host.env("VELLUM_TEST_UNSET") + "]");
            host.log("lines\r\nkept\tapart");
        } catch (e) {
            host.log("threw " + e.message);
        }
        host.quit(0);)");
    const std::vector<std::string> expected = {
        "event hub Fired p1=VT_BSTR:x p2=VT_EMPTY",
        "call hub FIRE -> 0x00000000 result=VT_I4:0",
        "call hub NOTBUILT -> 0x80004001 result=VT_EMPTY",
        "log notbuilt undefined",
        "call un NOSUCHWORD -> 0x00000000 result=VT_EMPTY",
        "log unknown undefined",
        "call ? ARGS -> 0x80070057 result=VT_EMPTY",
        "log not an object undefined",
        "log env [v a l] []",
        "log lines??kept?apart",
        "end quit 0",
    };
    ASSERT_GE(run.lines.size(), expected.size()) << run.Text();
    EXPECT_EQ(std::vector<std::string>(run.lines.end() - expected.size(), run.lines.end()), expected) << run.Text();
    vellum_test::ExpectCleanedUp();
}

// The process's own command line, in a child started with known arguments.
TEST(VellumHost, ArgumentsAreTheProcesssCommandLine)
{
    testutil::TempFolder temp;
    const std::wstring log = temp / L"transcript.txt";
    testutil::WriteFile(temp / L"args.js", R"(
        var all = [];
        for (var i = 1; i < host.argCount; i++) all.push("[" + host.arg(i) + "]");
        host.log(host.argCount + " " + all.join(" "));
        try { host.arg(host.argCount); } catch (e) { host.log("past the end " + (e.number >>> 0).toString(16)); }
        host.log("in the command line " + (host.commandLine.indexOf("first arg") > 0));
        host.quit(0);)");
    testsupport::ChildProcess child;
    {
        vellum_test::ScopedEnv mode(L"VELLUM_TEST_CHILD", L"run");
        vellum_test::ScopedEnv logSetting(L"VELLUM_LOG", log);
        vellum_test::ScopedEnv script(L"VELLUM_SCRIPT", temp / L"args.js");
        wchar_t self[MAX_PATH] = {};
        ::GetModuleFileNameW(nullptr, self, MAX_PATH);
        const std::wstring args[] = {L"--gtest_filter=VellumChild.RunsTheBasicSkin", L"first arg", L"second"};
        ASSERT_TRUE(child.Start(self, args));
    }
    ASSERT_TRUE(child.Wait(60000));
    EXPECT_EQ(child.ExitCode(), 0u);
    const std::string transcript = testutil::ReadFile(log);
    EXPECT_NE(transcript.find("log 4 [--gtest_filter=VellumChild.RunsTheBasicSkin] [first arg] [second]"),
              std::string::npos)
        << transcript;
    EXPECT_NE(transcript.find("log past the end 8002000b"), std::string::npos) << transcript;
    EXPECT_NE(transcript.find("log in the command line true"), std::string::npos) << transcript;
    EXPECT_NE(transcript.find("end quit 0"), std::string::npos) << transcript;
}

// The child of the test above, through the shells' runner.
TEST(VellumChild, RunsTheBasicSkin)
{
    wchar_t mode[16] = {};
    if (!::GetEnvironmentVariableW(L"VELLUM_TEST_CHILD", mode, 16) || std::wstring(mode) != L"run")
        GTEST_SKIP() << "runs as the child of a test";
    common::ScopedComInit apartment;
    EXPECT_TRUE(shells::RunVellumSkin(vellum_test::BasicSkin().c_str(), vellum_test::kBasicLayout));
}
