// The main hub in fixture trees, run as child processes whose host program lies
// in the tree (hubprobe.exe, or a copy of cscript.exe), so that the hub finds
// the tree's ZynConfig.ini and logging configuration.
#include "maindesk_test_util.h"

#include "common/hub/tests/testhub/event_bridge.h"
#include "platform/hubprobe/hubhost.h"

#include <atlconv.h>

#include <gtest/gtest.h>

#include <iterator>

#include "maindesk.h"

using maindesk_test::Built;
using maindesk_test::FixtureTree;
using maindesk_test::Quote;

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
    tree.Copy(Built(L"Maindesk.dll"));
}

std::string ReadFile(const std::wstring& path)
{
    std::ifstream in(std::filesystem::path(path), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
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
    std::string logNarrow(CW2A(log.c_str()));
    std::string escaped;
    for (char ch : logNarrow) escaped += ch == '\\' ? std::string("\\\\") : std::string(1, ch);
    tree.Write(L"log4cplus_Maindesk.cfg", "log4cplus.rootLogger=TRACE, f\r\n"
                                          "log4cplus.appender.f=log4cplus::FileAppender\r\n"
                                          "log4cplus.appender.f.File=" +
                                              escaped +
                                              "\r\n"
                                              "log4cplus.appender.f.layout=log4cplus::PatternLayout\r\n"
                                              "log4cplus.appender.f.layout.ConversionPattern=%-5p %c %m%n\r\n");
    atl_testing::ProcessResult r = Probe(tree, HubArgs() + L" call getconfig s:key");
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, 0u) << r.output;
    EXPECT_NE(r.output.find("call getconfig -> 0x80004001"), std::string::npos) << r.output;
    const std::string text = ReadFile(log);
    EXPECT_NE(text.find("WARN  Maindesk.CMaindeskCore command GETCONFIG"), std::string::npos) << text;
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
    tree.Copy(Built(L"Maindesk.dll"));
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
