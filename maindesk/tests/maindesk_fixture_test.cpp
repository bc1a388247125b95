// The main hub in fixture trees, run as child processes whose host program lies
// in the tree (hubprobe.exe, or a copy of cscript.exe), so that the hub finds
// the tree's ZynConfig.ini and logging configuration.
#include "maindesk_test_util.h"

#include "common/elevated_launch.h"
#include "common/handles.h"
#include "common/tests/bus_test_util.h"
#include "common/hub/tests/testhub/event_bridge.h"
#include "maindesk/maindesk_settings.h"
#include "platform/hubprobe/hubhost.h"
#include "platform/tool_standins/testkit/standin_kit.h"
#include "platform/vbox_com/model/journal.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/HttpTestServer.h"
#include "testsupport/StatTestServer.h"

#include <atlconv.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "maindesk.h"

using maindesk_test::Built;
using maindesk_test::FixtureTree;
using maindesk_test::Quote;
using maindesk_test::ScopedHubSettings;

namespace
{

// Runs hubprobe from the tree's Program folder with the given arguments.
atl_testing::ProcessResult Probe(const FixtureTree& tree, const std::wstring& args)
{
    return atl_testing::RunProcess(Quote(tree.Program() + L"hubprobe.exe") + L" " + args, tree.Program(), 30000);
}

std::wstring HubArgs()
{
    return std::wstring(L"Maindesk.dll ") + maindesk_test::kClsidText;
}

void MakeHubTree(const FixtureTree& tree)
{
    tree.Copy(Built(L"hubprobe.exe"));
    maindesk_test::CopyMaindesk(tree);
}

std::string ReadFile(const std::wstring& path)
{
    std::ifstream in(std::filesystem::path(path), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Whether the output has the line of `call` with that answer and result.
bool HasCall(const atl_testing::ProcessResult& r, const std::string& line)
{
    return r.output.find("call " + line + "\n") != std::string::npos ||
           r.output.find("call " + line + "\r\n") != std::string::npos;
}

size_t CountOf(const std::string& text, const std::string& part)
{
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

std::string Narrow(const std::wstring& text)
{
    return std::string(CW2A(text.c_str(), CP_UTF8));
}

} // namespace

TEST(MaindeskUninstallInit, FiresCustomSkinOnlyForASkinType)
{
    struct Case
    {
        const char* config; // ZynConfig.ini, or null for none
        bool fires;
    };
    const Case cases[] = {
        {nullptr, false},
        {"[Selector]\r\nmgrtype=0\r\n", false},
        {"[Selector]\r\nSkinType=0\r\n", false},
        {"[Selector]\r\nSkinType=2\r\n", true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.config ? c.config : "no ZynConfig.ini");
        FixtureTree tree;
        MakeHubTree(tree);
        if (c.config) tree.Write(L"ZynConfig.ini", c.config);
        atl_testing::ProcessResult r = Probe(tree, HubArgs() + L" call uninstallinit");
        ASSERT_TRUE(r.finished);
        EXPECT_EQ(r.exitCode, 0u) << r.output;
        const size_t call = r.output.find("call uninstallinit -> 0x00000000  result=VT_EMPTY");
        EXPECT_NE(call, std::string::npos) << r.output;
        const size_t event = r.output.find("event CustomSkin p1=VT_I4:2 p2=VT_EMPTY thread=owner");
        if (c.fires)
            EXPECT_LT(event, call) << r.output; // delivered before `call` returned
        else
            EXPECT_EQ(r.output.find("event "), std::string::npos) << r.output;
    }
}

TEST(MaindeskLogging, ConfigurationNextToTheLibraryRoutesItsLines)
{
    FixtureTree tree;
    MakeHubTree(tree);
    std::wstring log = tree.Program() + L"hub.log";
    tree.WriteLogConfig(log);
    atl_testing::ProcessResult r = Probe(tree, HubArgs() + L" call downloadez");
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, 0u) << r.output;
    EXPECT_NE(r.output.find("call downloadez -> 0x00000000"), std::string::npos) << r.output;
    const std::string text = ReadFile(log);
    EXPECT_NE(text.find("INFO  Maindesk.CMaindeskCore DOWNLOADEZ: an address of 0 characters is not fetched"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("ENTER: CMaindeskCore::FinalRelease"), std::string::npos) << text;
    EXPECT_NE(text.find("EXIT:  CMaindeskCore::FinalRelease"), std::string::npos) << text;

    // Without the file the hub is created and answers all the same.
    FixtureTree bare;
    MakeHubTree(bare);
    r = Probe(bare, HubArgs() + L" call deleteapp");
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, 0u) << r.output;
    EXPECT_NE(r.output.find("call deleteapp -> 0x00000000"), std::string::npos) << r.output;
}

TEST(MaindeskProbe, ExitCodesForAFailedLoadAWaitThatRunsOutAndBadUsage)
{
    FixtureTree tree;
    MakeHubTree(tree);
    struct Case
    {
        std::wstring args;
        DWORD exitCode;
    };
    const Case cases[] = {
        {std::wstring(L"NoSuch.dll ") + maindesk_test::kClsidText + L" call deleteapp", 2},
        {HubArgs() + L" --timeout 300 call deleteapp wait NoSuchEvent", 3},
        {HubArgs() + L" call", 1},
        {HubArgs() + L" bogus", 1},
        {L"", 1},
        {L"find-window {00000000-0000-0000-0000-000000000000}", 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(CW2A(c.args.c_str()).c_str());
        atl_testing::ProcessResult r = Probe(tree, c.args);
        ASSERT_TRUE(r.finished);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.output;
    }
}

TEST(MaindeskScript, JScriptReceivesCustomSkinBeforeCallReturns)
{
    FixtureTree tree;
    maindesk_test::CopyMaindesk(tree);
    wchar_t system[MAX_PATH] = {};
    ASSERT_GT(::GetSystemDirectoryW(system, MAX_PATH), 0u);
    tree.Copy(std::wstring(system) + L"\\cscript.exe");
    tree.Write(L"ZynConfig.ini", "[Selector]\r\nSkinType=2\r\n");
    tree.Write(L"hub.js",
               "var hub = new ActiveXObject('DeskshellTest.Maindesk');\n"
               "var got = [];\n"
               "function hub_Notify(name, p1, p2) { got.push(name + '|' + typeof p1 + ':' + p1 + '|' + typeof p2); }\n"
               "var bridge = null;\n"
               "try {\n"
               "    WScript.ConnectObject(hub, 'hub_');\n"
               "} catch (e) {\n"
               "    if ((e.number >>> 0) != 0x80004001) { WScript.Echo('ConnectObject ' + e.number); WScript.Quit(10); }\n"
               "    bridge = new ActiveXObject('DeskshellTest.EventBridge');\n"
               "    bridge.Connect(hub, hub_Notify);\n"
               "}\n"
               "hub.call('uninstallinit');\n"
               "WScript.Echo('events ' + got.join(','));\n"
               "if (got.length != 1 || got[0] != 'CustomSkin|number:2|undefined') WScript.Quit(2);\n"
               "var unknown = hub.call('nosuchword');\n"
               "if (typeof unknown != 'undefined') WScript.Quit(3);\n"
               "if (bridge) bridge.Disconnect();\n"
               "WScript.Quit(0);\n");

    ASSERT_EQ(hubhost::RegisterTestClass(tree.Program() + L"Maindesk.dll", CLSID_MaindeskCore,
                                         L"DeskshellTest.Maindesk"),
              S_OK);
    ASSERT_EQ(hubhost::RegisterTestClass(Built(L"testhub.dll"), CLSID_EventBridge, L"DeskshellTest.EventBridge"),
              S_OK);
    atl_testing::ProcessResult r = atl_testing::RunProcess(
        Quote(tree.Program() + L"cscript.exe") + L" //Nologo " + Quote(tree.Program() + L"hub.js"), tree.Program(),
        60000);
    EXPECT_EQ(hubhost::UnregisterTestClass(CLSID_MaindeskCore, L"DeskshellTest.Maindesk"), S_OK);
    EXPECT_EQ(hubhost::UnregisterTestClass(CLSID_EventBridge, L"DeskshellTest.EventBridge"), S_OK);
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, 0u) << r.output;
    EXPECT_NE(r.output.find("events CustomSkin|number:2|undefined"), std::string::npos) << r.output;
}

TEST(MaindeskSettingsCommands, ConfigurationPathsOrderEventAndRestartInATree)
{
    FixtureTree tree;
    MakeHubTree(tree);
    tree.Write(L"ZynConfig.ini", "[Setting]\r\nkey=setting value\r\nProVersion=9.9.9.9\r\n[QVView]\r\nkey=qv value\r\n"
                                 "[Selector]\r\nkey=selector value\r\nmgrtype=1\r\nExpress=1\r\n");
    const std::wstring log = tree.Program() + L"hub.log";
    tree.WriteLogConfig(log);
    const std::wstring prefix = bustest::UniqueName(L"order") + L"_";
    const std::wstring reboots = tree.Program() + L"reboot.jsonl";
    // Held by the test, so the event outlives the child that sets it.
    common::unique_handle restartForUpdate(
        ::CreateEventW(nullptr, TRUE, FALSE, (prefix + std::to_wstring(names::kOrderRestartForUpdate)).c_str()));
    ASSERT_TRUE(restartForUpdate);

    ScopedHubSettings settings(L"mainTitle=" + bustest::UniqueName(L"main") + L";orderPrefix=" + prefix +
                               L";rebootLog=" + reboots + L";noSuchKey=1");
    const atl_testing::ProcessResult r =
        Probe(tree, HubArgs() + L" call getconfig s:key s:d call getconfig_qvview s:key s:d"
                                L" call getconfig_selector s:key s:d call getconfig s:nokey s:fallback"
                                L" call setconfig s:Written s:w1 call getconfig s:Written s:d"
                                L" call getcurrentpath call getversion call getcurmodule call getexpmodule"
                                L" call checkenv call restartforupdate call restartforupdate call restart");
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, 0u) << r.output;
    const std::string ok = " -> 0x00000000  result=";
    for (const std::string& line : {"getconfig" + ok + "VT_BSTR:setting value", "getconfig_qvview" + ok + "VT_BSTR:qv value",
                                    "getconfig_selector" + ok + "VT_BSTR:selector value",
                                    "getconfig" + ok + "VT_BSTR:fallback", "setconfig" + ok + "VT_EMPTY",
                                    "getconfig" + ok + "VT_BSTR:w1",
                                    "getcurrentpath" + ok + "VT_BSTR:" + Narrow(tree.Program()),
                                    // Before INIT: the constructor's values, whatever the file says.
                                    "getversion" + ok + "VT_BSTR:", "getcurmodule" + ok + "VT_I4:0",
                                    "getexpmodule" + ok + "VT_I4:0", "checkenv" + ok + "VT_I4:0",
                                    "restartforupdate" + ok + "VT_EMPTY", "restart" + ok + "VT_EMPTY"})
        EXPECT_TRUE(HasCall(r, line)) << line << "\n" << r.output;

    // Set, and set twice harmlessly.
    EXPECT_EQ(::WaitForSingleObject(restartForUpdate.get(), 0), static_cast<DWORD>(WAIT_OBJECT_0));
    // One restart asked for, and only of the recorder.
    const std::vector<Json::Value> requests = vboxcom::ReadJournal(reboots);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["flags"].asUInt(), static_cast<unsigned>(EWX_REBOOT));
    EXPECT_EQ(requests[0]["reason"].asUInt(), 0u);
    // The unknown key: one ERROR line.
    const std::string text = ReadFile(log);
    EXPECT_EQ(CountOf(text, "ERROR"), 1u) << text;
    EXPECT_EQ(CountOf(text, "MAINDESK_TEST_SETTINGS: unknown key or malformed value \"noSuchKey=1\""), 1u) << text;
}

TEST(MaindeskSettingsCommands, CheckEnvSeesAWindowOfAnotherProcessAndAClosedTokenRestartsNothing)
{
    FixtureTree tree;
    MakeHubTree(tree);
    const std::wstring title = bustest::UniqueName(L"main");
    const std::wstring reboots = tree.Program() + L"reboot.jsonl";
    // This test's main window, in the test's process.
    const HWND window =
        ::CreateWindowExW(0, L"STATIC", title.c_str(), 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    ASSERT_NE(window, nullptr);
    auto destroy = common::scope_exit([window] { ::DestroyWindow(window); });
    ScopedHubSettings settings(L"mainTitle=" + title + L";failToken=1;rebootLog=" + reboots);
    const atl_testing::ProcessResult r = Probe(tree, HubArgs() + L" call checkenv call restart");
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, 0u) << r.output;
    EXPECT_TRUE(HasCall(r, "checkenv -> 0x00000000  result=VT_I4:1")) << r.output;
    EXPECT_TRUE(HasCall(r, "restart -> 0x00000000  result=VT_EMPTY")) << r.output;
    EXPECT_TRUE(vboxcom::ReadJournal(reboots).empty());
}

TEST(MaindeskRestartDeskshell, StarterGetsTheRestartSwitchHostPathAndTitleInItsOwnFolder)
{
    for (const wchar_t* name : {L"maindesk", L"maindesk tree with spaces"})
    {
        SCOPED_TRACE(Narrow(name));
        FixtureTree tree(name);
        MakeHubTree(tree);
        standins::ToolCopy sparkgate = standins::ToolCopy::Recorder(tree.Program(), L"Sparkgate.exe");
        ASSERT_TRUE(sparkgate.Install());
        const std::wstring title = bustest::UniqueName(L"main");
        const std::wstring launches = tree.Program() + L"shell.jsonl";
        ScopedHubSettings settings(L"mainTitle=" + title + L";shellLog=" + launches + L";shellRun=1");
        const atl_testing::ProcessResult r = Probe(tree, HubArgs() + L" call restartdeskshell");
        ASSERT_TRUE(r.finished);
        EXPECT_TRUE(HasCall(r, "restartdeskshell -> 0x00000000  result=VT_EMPTY")) << r.output;

        ASSERT_TRUE(testsupport::WaitUntil([&] { return !sparkgate.Records().empty(); }, 20000));
        const std::vector<Json::Value> records = sparkgate.Records();
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(standins::RecordArgs(records[0]),
                  (std::vector<std::wstring>{L"-restart", tree.Program() + L"hubprobe.exe", title}));
        const std::wstring folder = tree.Program().substr(0, tree.Program().size() - 1);
        EXPECT_EQ(::lstrcmpiW(standins::RecordText(records[0], "cwd").c_str(), folder.c_str()), 0)
            << Narrow(standins::RecordText(records[0], "cwd"));

        // The shell log: the launch as asked, shown, elevated from Vista on.
        const std::vector<Json::Value> shell = vboxcom::ReadJournal(launches);
        ASSERT_EQ(shell.size(), 1u);
        EXPECT_EQ(shell[0]["file"].asString(), Narrow(tree.Program() + L"Sparkgate.exe"));
        EXPECT_EQ(shell[0]["parameters"].asString(),
                  Narrow(L"\"-restart\" " + std::wstring(common::QuoteArg((tree.Program() + L"hubprobe.exe").c_str())) +
                         L" \"" + title + L"\""));
        EXPECT_EQ(shell[0]["verb"].asString(), "runas");
        EXPECT_EQ(shell[0]["folder"].asString(), Narrow(folder));
        EXPECT_EQ(shell[0]["show"].asInt(), SW_SHOW);
    }
}

TEST(MaindeskAddStat, ReachesTheStatisticsServerWithItsParameters)
{
    testsupport::StatTestServer server;
    ASSERT_TRUE(server.Start());
    FixtureTree tree;
    MakeHubTree(tree);
    ScopedHubSettings settings(L"stat=127.0.0.1:" + std::to_wstring(server.Port()));
    // The reporter sends from a thread of its own: the probe pumps until the
    // test has seen the event, then ends.
    const std::wstring args[] = {tree.Program() + L"Maindesk.dll", maindesk_test::kClsidText,
                                 L"call",  L"addstat", L"i:7", L"s:x",
                                 L"call",  L"addstat", L"s:42", L"s:a|b",
                                 L"pump",  L"60000"};
    testsupport::ChildProcess probe;
    ASSERT_TRUE(probe.Start(tree.Program() + L"hubprobe.exe", args));
    EXPECT_TRUE(server.WaitFor("bid=42&", 1, 45000));
    probe.Kill();
    const std::vector<std::string> events = server.QueriesStartingWith("bid=42&");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].rfind("bid=42&p[p1]=a&p[p2]=b&token=", 0), 0u) << events[0];
    // The event with a number for its id was never queued.
    EXPECT_TRUE(server.QueriesStartingWith("bid=7&").empty());
}

// The configuration request as the library sends it from a product tree (the
// settings it reports are the tree's), and a tree without scriptbag.dll: the
// user is told, and the events carry no object.
TEST(MaindeskConfigService, RequestCarriesTheTreesSettingsAndAMissingScriptbagIsReported)
{
    testsupport::HttpTestServer server;
    ASSERT_TRUE(server.Start());
    testsupport::HttpRoute reply = testsupport::HttpRoute::Ok("{\"checksum\":\"0123456789ABCDEF0123456789abcdef\"}");
    reply.headers.push_back({"Cache-Control", "no-store"});
    server.SetRoute("/vbox/config/geturl", reply);
    const struct
    {
        const char* name;
        bool scriptbag;
    } cases[] = {{"with Scriptbag", true}, {"without Scriptbag", false}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        FixtureTree tree;
        MakeHubTree(tree);
        tree.Copy(Built(L"typecrate.dll"));
        if (c.scriptbag)
            for (const wchar_t* file : {L"scriptbag.dll", L"DataID.dat"}) tree.Copy(Built(file));
        tree.Write(L"ZynConfig.ini", "[Setting]\r\nstat=0\r\nProVersion=2.5 beta&x\r\nChannel=web/1\r\n");
        const std::wstring boxes = tree.Program() + L"boxes.jsonl";
        // "localhost": Wine names the cache file after the URL's last dot.
        ScopedHubSettings settings(L"configUrl=http://localhost:" + std::to_wstring(server.Port()) +
                                   L";checksum=0123456789abcdef0123456789ABCDEF;messageBoxLog=" + boxes);
        const atl_testing::ProcessResult r =
            Probe(tree, HubArgs() + L" call init wait SetURL wait InitLayout wait SetURL");
        ASSERT_TRUE(r.finished);
        EXPECT_EQ(r.exitCode, 0u) << r.output;
        // An object, or a null one without the library.
        EXPECT_NE(r.output.find("event SetURL p1=VT_DISPATCH p2=VT_EMPTY"), std::string::npos) << r.output;

        const std::vector<testsupport::HttpRequestRecord> requests = server.Requests();
        ASSERT_FALSE(requests.empty());
        const std::string target = requests.back().target;
        // As the server sees it: the client gives escaped letters, digits, "."
        // and "-" back in the clear.
        EXPECT_EQ(target.rfind("/vbox/config/geturl?version=2.5+beta%26x&mac=", 0), 0u) << target;
        EXPECT_NE(target.find("&channel=web%2F1&customizeNumber=%28null%29"), std::string::npos) << target;

        const std::vector<Json::Value> shown = vboxcom::ReadJournal(boxes);
        if (c.scriptbag)
        {
            EXPECT_TRUE(shown.empty());
            continue;
        }
        // Once for each event that needed an object; the library is looked
        // for beside the hub, where the text names it.
        ASSERT_FALSE(shown.empty());
        EXPECT_EQ(shown[0]["hook"].asString(), "MessageBox");
        EXPECT_EQ(shown[0]["args"][0].asString(), Narrow(tree.Program() + L"scriptbag.dll"));
        EXPECT_EQ(shown[0]["args"][1].asString(), "错误：文件没找到！");
    }
}
