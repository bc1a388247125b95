// The uninstall hub as the uninstaller shell hosts it: a hubprobe copy named
// Removalshell.exe in a product tree, beside Removaldesk.dll, run as a child
// process with the hub's test settings, so that the hub reads the tree's
// files and its host's own switches.
#include "removaldesk/removaldesk_settings.h"
#include "removaldesk_test_util.h"

#include "atl/testing/script_host.h"
#include "common/handles.h"
#include "common/tests/bus_test_util.h"
#include "platform/tool_standins/testkit/standin_kit.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/ProcessTempFolder.h"
#include "testsupport/StatTestServer.h"

#include <gtest/gtest.h>

using namespace removaldesk_test;

namespace
{

std::wstring Built(const wchar_t* name)
{
    return atl_testing::ProgramFolder() + name;
}

std::wstring Quote(const std::wstring& text)
{
    return L"\"" + text + L"\"";
}

void MakeHubTree(const ProductTree& tree)
{
    tree.tree.Copy(Built(L"hubprobe.exe"), L"Removalshell.exe");
    tree.tree.Copy(Built(L"Removaldesk.dll"));
}

// Runs the tree's uninstaller shell with the given hubprobe arguments.
atl_testing::ProcessResult Probe(const ProductTree& tree, const std::wstring& args)
{
    return atl_testing::RunProcess(Quote(tree.Host()) + L" Removaldesk.dll " + kClsidText + L" " + args,
                                   tree.Program(), 60000);
}

bool HasLine(const atl_testing::ProcessResult& r, const std::string& line)
{
    return r.output.find(line + "\n") != std::string::npos || r.output.find(line + "\r\n") != std::string::npos;
}

// The hub's test settings for the child processes of this object's life.
class ScopedHubSettings
{
public:
    explicit ScopedHubSettings(const std::wstring& text)
    {
        ::SetEnvironmentVariableW(removaldesk::kTestSettingsVariable, text.c_str());
    }
    ~ScopedHubSettings() { ::SetEnvironmentVariableW(removaldesk::kTestSettingsVariable, nullptr); }
    ScopedHubSettings(const ScopedHubSettings&) = delete;
    ScopedHubSettings& operator=(const ScopedHubSettings&) = delete;
};

} // namespace

TEST(RemovaldeskHost, InitSwitchConfigurationAndTheMainWindow)
{
    ProductTree tree(L"hubhost");
    MakeHubTree(tree);
    tree.tree.Write(L"ZynConfig.ini", "[Selector]\r\nmgrtype=1\r\n[Setting]\r\nkey=host value\r\n");
    const std::wstring title = bustest::UniqueName(L"main");
    ScopedHubSettings settings(L"mainTitle=" + title);

    const struct
    {
        const wchar_t* switches; // the host's command line after "--"
        bool mainWindow;
        const char* init; // VT_BOOL as text
    } cases[] = {
        {L"-hu", false, "-1"},
        {L"-x -HU", true, "0"},
        {L"", false, "0"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(Narrow(c.switches));
        HWND window = nullptr;
        if (c.mainWindow)
            window = ::CreateWindowExW(0, L"STATIC", title.c_str(), 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr,
                                       nullptr);
        auto destroy = common::scope_exit([window] {
            if (window) ::DestroyWindow(window);
        });
        const atl_testing::ProcessResult r =
            Probe(tree, std::wstring(L"call init call checkdeskshellexist call getconfig s:key s:d") +
                            L" call getconfig s:missing s:fallback -- " + c.switches);
        ASSERT_TRUE(r.finished);
        EXPECT_EQ(r.exitCode, 0u) << r.output;
        const size_t event = r.output.find(std::string("event Init p1=VT_BOOL:") + c.init + " p2=VT_EMPTY");
        EXPECT_NE(event, std::string::npos) << r.output;
        EXPECT_LT(event, r.output.find("call init -> 0x00000000")) << r.output;
        EXPECT_TRUE(HasLine(r, std::string("call checkdeskshellexist -> 0x00000000  result=VT_I4:") +
                                   (c.mainWindow ? "1" : "0")))
            << r.output;
        EXPECT_TRUE(HasLine(r, "call getconfig -> 0x00000000  result=VT_BSTR:host value")) << r.output;
        EXPECT_TRUE(HasLine(r, "call getconfig -> 0x00000000  result=VT_BSTR:fallback")) << r.output;
    }
}

TEST(RemovaldeskHost, StatisticsGoOutBeforeTheHandOver)
{
    testsupport::StatTestServer server;
    ASSERT_TRUE(server.Start());
    testsupport::ProcessTempFolder temp(L"handover");
    ProductTree tree(L"stat hand over");
    MakeHubTree(tree);
    const std::wstring launches = temp.Path() + L"shell.jsonl";
    ScopedHubSettings settings(L"stat=127.0.0.1:" + std::to_wstring(server.Port()) + L";uninstallRoot=" +
                               tree.Root() + L";shellLog=" + launches + L";shellRun=0");
    // No pump after DELETESELF: what the reporter held must be out by then.
    const std::wstring args[] = {L"Removaldesk.dll", kClsidText, L"call", L"addstat", L"s:7", L"s:a|b",
                                 L"call", L"addstat", L"i:9", L"s:x", L"call", L"addstat", L"s:8", L"i:5",
                                 L"call", L"deleteself", L"i:1"};
    testsupport::ChildProcess probe;
    ASSERT_TRUE(probe.Start(tree.Host(), args));
    ASSERT_TRUE(probe.Wait(60000));
    EXPECT_EQ(probe.ExitCode(), 0u);

    const std::vector<std::string> seven = server.QueriesStartingWith("bid=7&");
    ASSERT_EQ(seven.size(), 1u);
    EXPECT_EQ(seven[0].rfind("bid=7&p[p1]=a&p[p2]=b&token=", 0), 0u) << seven[0];
    const std::vector<std::string> eight = server.QueriesStartingWith("bid=8&");
    ASSERT_EQ(eight.size(), 1u);
    EXPECT_EQ(eight[0].rfind("bid=8&token=", 0), 0u) << eight[0];
    EXPECT_TRUE(server.QueriesStartingWith("bid=9&").empty());

    // The second stage: a private copy of the shell, for the Program folder.
    const std::vector<Json::Value> shell = ShellLaunches(launches);
    ASSERT_EQ(shell.size(), 1u);
    const std::filesystem::path copy(Wide(shell[0]["file"].asString()));
    EXPECT_EQ(copy.filename(), L"Removalshell.exe");
    EXPECT_EQ(copy.parent_path().parent_path().wstring() + L"\\", temp.Path());
    EXPECT_EQ(SplitParameters(shell[0]["parameters"].asString()),
              (std::vector<std::wstring>{L"-u", tree.Root() + L"\\Program", std::to_wstring(probe.Id())}));
    EXPECT_EQ(shell[0]["verb"].asString(), "runas");
    EXPECT_EQ(shell[0]["show"].asInt(), SW_HIDE);
}

TEST(RemovaldeskHost, AWholeUninstallationThroughTheLibrary)
{
    testsupport::ProcessTempFolder temp(L"whole");
    ProductTree tree(L"product");
    MakeHubTree(tree);
    tree.tree.Write(L"ZynConfig.ini", "[Selector]\r\nmgrtype=0\r\n");
    const std::wstring programFiles = temp.Path() + L"ProgramFiles";
    const std::wstring systemFolder = temp.Path() + L"System32";
    WriteText(programFiles + L"\\Brisko\\VIDov\\vboxdrv64.msi", "msi");
    std::filesystem::create_directories(systemFolder);
    const standins::ToolCopy msiexec = standins::ToolCopy::Recorder(systemFolder, L"msiexec.exe");
    ASSERT_TRUE(msiexec.Install());
    std::filesystem::create_directories(tree.Program() + L"Bst");
    const standins::ToolCopy quit = standins::ToolCopy::Recorder(tree.Program() + L"Bst", L"HD-Quit.exe");
    ASSERT_TRUE(quit.Install());
    const std::wstring launches = temp.Path() + L"shell.jsonl";
    ScopedHubSettings settings(L"uninstallRoot=" + tree.Root() + L";programFiles=" + programFiles +
                               L";systemFolder=" + systemFolder + L";is64=1;services=msiserver:1;shellLog=" +
                               launches + L";shellRun=1;mainTitle=" + bustest::UniqueName(L"main"));

    const atl_testing::ProcessResult r =
        Probe(tree, L"call init call killdeskshellprocess wait KillProcessComplete"
                    L" call startuninstall i:1 s:text wait UninstallComplete");
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, 0u) << r.output;
    EXPECT_NE(r.output.find("event KillProcessComplete p1=VT_EMPTY p2=VT_EMPTY thread=owner"), std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("event UninstallComplete p1=VT_UI4:1 p2=VT_EMPTY thread=owner"), std::string::npos)
        << r.output;

    // The engine's driver package through msiexec, then the quit tool, each once.
    const std::vector<Json::Value> msi = msiexec.Records();
    ASSERT_EQ(msi.size(), 1u);
    EXPECT_EQ(standins::RecordArgs(msi[0]),
              (std::vector<std::wstring>{L"/x", programFiles + L"\\Brisko\\VIDov\\vboxdrv64.msi", L"/qn",
                                         L"REBOOT=SUPPRESS"}));
    EXPECT_FALSE(Exists(programFiles + L"\\Brisko"));
    const std::vector<Json::Value> shell = ShellLaunches(launches);
    ASSERT_EQ(shell.size(), 2u);
    EXPECT_EQ(shell[1]["file"].asString(), Narrow(tree.Program() + L"Bst\\HD-Quit.exe"));

    // AppData spared; of the rest only what the running shell holds is left
    // (and, under Wine, maybe the quit tool's current folder, empty).
    EXPECT_EQ(Entries(tree.Root()), (std::vector<std::wstring>{L"AppData", L"Program"}));
    EXPECT_EQ(FilesBelow(tree.Program()), 2u) << Listing(tree.Root());
    EXPECT_TRUE(Exists(tree.Program() + L"Removalshell.exe"));
    EXPECT_TRUE(Exists(tree.Program() + L"Removaldesk.dll"));
    EXPECT_TRUE(Exists(tree.AppData() + L"game.one\\game.one.ini"));
    EXPECT_TRUE(tree.SentinelsSurvive());
}
