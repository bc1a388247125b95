// Probedesk.dll in a product tree, hosted by a hubprobe copy named like the
// main shell: another process forwards a command line and asks for the window,
// and RESTARTDESKSHELL starts the starter beside the hub.
#include "probedesk_test_util.h"

#include "atl/testing/script_host.h"
#include "common/elevated_launch.h"
#include "common/hub/hub_window.h"
#include "platform/tool_standins/testkit/standin_kit.h"

#include <future>

using probedesk_test::Built;
using probedesk_test::EnvironTree;

namespace
{

std::wstring Quote(const std::wstring& text)
{
    return L"\"" + text + L"\"";
}

size_t Find(const std::string& text, const std::string& line, size_t from = 0)
{
    return text.find(line, from);
}

} // namespace

TEST(EnvironLibrary, HostedByTheShellWithForwardedCommandLines)
{
    EnvironTree tree;
    tree.Copy(Built(L"hubprobe.exe"), L"Deskshell.exe");
    tree.Copy(Built(L"Probedesk.dll"));
    tree.Copy(Built(L"Fetchworks.dll"));
    tree.Copy(Built(L"minizip.dll"));
    tree.Write(L"ZynConfig.ini", "[Selector]\r\nmgrtype=1\r\n");
    standins::ToolCopy starter = standins::ToolCopy::Recorder(tree.Program(), L"Sparkgate.exe");
    ASSERT_TRUE(starter.Install());

    // The shell runs with "-h"; the hub pumps while the test talks to it.
    const std::wstring commandLine = Quote(tree.Host()) + L" Probedesk.dll " + probedesk_test::kClsidText +
                                     L" call init call getcurmodule call restartdeskshell pump 8000 -- -h";
    auto shell = std::async(std::launch::async, [&] {
        return atl_testing::RunProcess(commandLine, tree.Program(), 60000);
    });
    HWND window = nullptr;
    ASSERT_TRUE(testsupport::PumpUntil(
        [&] { return (window = hub::FindHubWindow(names::kEnvironmentHubWindowTitle)) != nullptr; }, 30000));
    const std::wstring title = names::kEnvironmentHubWindowTitle;
    const std::wstring probe = Quote(Built(L"hubprobe.exe"));
    atl_testing::ProcessResult sent =
        atl_testing::RunProcess(probe + L" copydata " + title + L" \"x -soa\"", L"", 30000);
    EXPECT_EQ(sent.exitCode, 0u) << sent.output;
    sent = atl_testing::RunProcess(probe + L" copydata " + title + L" \"x -h\" 1", L"", 30000);
    EXPECT_EQ(sent.exitCode, 0u) << sent.output;
    sent = atl_testing::RunProcess(probe + L" send " + title + L" 1026 0 0", L"", 30000);
    EXPECT_EQ(sent.exitCode, 0u) << sent.output;

    const atl_testing::ProcessResult r = shell.get();
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, 0u) << r.output;
    // INIT's own command line, the forwarded one, then 1026; dwData 1 is ignored.
    size_t at = Find(r.output, "event ShowWindow p1=VT_I4:0 p2=VT_EMPTY thread=owner");
    ASSERT_NE(at, std::string::npos) << r.output;
    at = Find(r.output, "event ShowOnlyNormal p1=VT_I4:0 p2=VT_EMPTY thread=owner", at);
    ASSERT_NE(at, std::string::npos) << r.output;
    EXPECT_NE(Find(r.output, "call getcurmodule -> 0x00000000  result=VT_I4:1", at), std::string::npos) << r.output;
    at = Find(r.output, "event ShowWindow p1=VT_I4:1 p2=VT_EMPTY thread=owner", at);
    ASSERT_NE(at, std::string::npos) << r.output;
    at = Find(r.output, "event ShowOnlyNormal p1=VT_I4:1 p2=VT_EMPTY thread=owner", at);
    ASSERT_NE(at, std::string::npos) << r.output;
    at = Find(r.output, "event ShowWindow p1=VT_I4:1 p2=VT_EMPTY thread=owner", at);
    ASSERT_NE(at, std::string::npos) << r.output;
    EXPECT_EQ(Find(r.output, "event ", at + 1), std::string::npos) << r.output;

    // The starter: "-restart", the host program and the main hub's title.
    ASSERT_TRUE(testsupport::PumpUntil([&] { return !starter.Records().empty(); }, 20000));
    const auto runs = starter.Records();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(standins::RecordArgs(runs[0]),
              (std::vector<std::wstring>{L"-restart", tree.Host(), names::kMainHubWindowTitle}));
}
