// The environment hub in the test's own process: its command table, the
// window and its title, the command line, forwarded command lines and 1026,
// the results file, the shared commands and CHECKINFO's argument types.
#include "probedesk_test_util.h"

#include "common/hub/hub_window.h"
#include "common/ini.h"
#include "common/stat_http.h"
#include "testsupport/StatTestServer.h"

#include <fstream>

using probedesk_test::EnvironTree;
using probedesk_test::LocalHub;
using probedesk_test::Missing;
using probedesk_test::Settings;

namespace
{

std::wstring WindowText(HWND window)
{
    wchar_t text[128] = {};
    ::GetWindowTextW(window, text, 128);
    return text;
}

void WriteFile(const std::wstring& path, const std::string& bytes)
{
    std::ofstream(std::filesystem::path(path), std::ios::binary) << bytes;
}

} // namespace

TEST(EnvironHub, CommandTableUnknownAndNullWords)
{
    common::ScopedComInit apartment;
    LocalHub local;
    ASSERT_EQ(local.hr, S_OK);
    const std::vector<std::wstring> words = {L"INIT",        L"CHECKINFO",        L"CHECKREPAIRE",
                                             L"VBOXINITED",  L"SAVECHECKRESULT",  L"READCHECKRESULT",
                                             L"GETCONFIG",   L"ISWOW64",          L"SETCONFIG",
                                             L"RESTARTDESKSHELL", L"GETCURMODULE", L"GETEXPMODULE"};
    const auto& table = local.hub->Commands();
    ASSERT_EQ(table.Size(), words.size());
    for (size_t i = 0; i < words.size(); ++i) EXPECT_EQ(table.WordAt(i), words[i]) << i;

    CComVariant result(7);
    EXPECT_EQ(local.Call(L"NoSuchWord", Missing(), Missing(), &result), S_OK);
    EXPECT_EQ(result, CComVariant(7));
    EXPECT_EQ(local.Call(nullptr), E_INVALIDARG);
    testsupport::PumpFor(200);
    EXPECT_TRUE(local.sink.events.empty());
}

TEST(EnvironHub, WindowIsTitledOnlyAtInit)
{
    common::ScopedComInit apartment;
    EnvironTree tree;
    probedesk_test::UseTree(tree);
    LocalHub local;
    ASSERT_EQ(local.hr, S_OK);
    const HWND window = local.hub->HubWindow();
    ASSERT_TRUE(::IsWindow(window));
    EXPECT_EQ(WindowText(window), L"");
    EXPECT_EQ(hub::FindHubWindow(names::kEnvironmentHubWindowTitle), nullptr);
    ASSERT_EQ(local.Call(L"init"), S_OK);
    EXPECT_EQ(WindowText(window), names::kEnvironmentHubWindowTitle);
    EXPECT_EQ(hub::FindHubWindow(names::kEnvironmentHubWindowTitle), window);
}

TEST(EnvironHub, CommandLineSwitches)
{
    common::ScopedComInit apartment;
    LocalHub local;
    ASSERT_EQ(local.hr, S_OK);
    const struct
    {
        const wchar_t* commandLine;
        const wchar_t* events; // "" when nothing is fired
    } cases[] = {
        {L"Deskshell.exe", L"ShowWindow 1 <empty>|ShowOnlyNormal 0 <empty>|"},
        {L"Deskshell.exe -h", L"ShowWindow 0 <empty>|ShowOnlyNormal 0 <empty>|"},
        {L"Deskshell.exe -soa", L"ShowWindow 1 <empty>|ShowOnlyNormal 1 <empty>|"},
        {L"Deskshell.exe -soa -h", L"ShowWindow 0 <empty>|ShowOnlyNormal 1 <empty>|"},
        // Compared whole and with case; the program's own path counts too.
        {L"Deskshell.exe -H -SOA -hx", L"ShowWindow 1 <empty>|ShowOnlyNormal 0 <empty>|"},
        {L"-h", L"ShowWindow 0 <empty>|ShowOnlyNormal 0 <empty>|"},
        {L"\"C:\\a b\\Deskshell.exe\" \"-soa\"", L"ShowWindow 1 <empty>|ShowOnlyNormal 1 <empty>|"},
        {L"", L""},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(probedesk_test::Narrow(c.commandLine));
        local.sink.events.clear();
        local.hub->ParseCmdline(c.commandLine);
        std::wstring got;
        for (const std::wstring& line : local.Lines()) got += line + L"|";
        EXPECT_EQ(got, c.events);
    }
}

TEST(EnvironHub, InitTwiceFiresAgainAndKeepsTheFirstFolders)
{
    common::ScopedComInit apartment;
    EnvironTree first, second;
    first.Write(L"ZynConfig.ini", "[Selector]\r\nmgrtype=1\r\nExpress=3\r\n");
    second.Write(L"ZynConfig.ini", "[Selector]\r\nmgrtype=0\r\nExpress=0\r\n");
    probedesk_test::UseTree(first);
    LocalHub local;
    ASSERT_EQ(local.hr, S_OK);
    ASSERT_EQ(local.Call(L"INIT"), S_OK);
    EXPECT_EQ(local.Named(L"ShowWindow").size(), 1u);
    const probedesk::EnvironConfig config = local.hub->Config();
    EXPECT_EQ(std::wstring(config.moduleDir), first.Program());
    EXPECT_EQ(std::wstring(config.configPath), first.Program() + L"ZynConfig.ini");
    EXPECT_EQ(std::wstring(config.localConfigPath), first.Program() + L"LocalConfig.ini");
    EXPECT_EQ(std::wstring(config.androidPropPath), first.Program() + L"AndroidProp.ini");
    EXPECT_EQ(std::wstring(probedesk::RunLibDir()), first.RunLib());
    CComVariant module, express;
    ASSERT_EQ(local.Call(L"GETCURMODULE", Missing(), Missing(), &module), S_OK);
    ASSERT_EQ(local.Call(L"GETEXPMODULE", Missing(), Missing(), &express), S_OK);
    EXPECT_EQ(module, CComVariant(1));
    EXPECT_EQ(express, CComVariant(3));

    // The second INIT reads the settings again, from the first folder, and fires again.
    WritePrivateProfileStringW(L"Selector", L"mgrtype", L"2", (first.Program() + L"ZynConfig.ini").c_str());
    Settings().moduleFolder = second.Program();
    ASSERT_EQ(local.Call(L"INIT"), S_OK);
    EXPECT_EQ(local.Named(L"ShowWindow").size(), 2u);
    EXPECT_EQ(local.Named(L"ShowOnlyNormal").size(), 2u);
    EXPECT_EQ(std::wstring(local.hub->Config().moduleDir), first.Program());
    EXPECT_EQ(std::wstring(probedesk::RunLibDir()), first.RunLib());
    ASSERT_EQ(local.Call(L"GETCURMODULE", Missing(), Missing(), &module), S_OK);
    EXPECT_EQ(module, CComVariant(2));
}

TEST(EnvironHub, ForwardedCommandLinesAndActivation)
{
    common::ScopedComInit apartment;
    LocalHub local;
    ASSERT_EQ(local.hr, S_OK);
    const HWND window = local.hub->HubWindow();

    // Exactly cbData / 2 characters: what follows is not read.
    const wchar_t text[] = L"x -h -soaXYZ";
    COPYDATASTRUCT data = {0, static_cast<DWORD>(9 * sizeof(wchar_t)), const_cast<wchar_t*>(text)};
    EXPECT_EQ(::SendMessageW(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data)), 0);
    // Another kind of data is not a command line.
    COPYDATASTRUCT other = {1, static_cast<DWORD>(4 * sizeof(wchar_t)), const_cast<wchar_t*>(L"x -h")};
    EXPECT_EQ(::SendMessageW(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&other)), 0);
    // Asked for the window, whatever the command line said.
    EXPECT_EQ(::SendMessageW(window, WM_ACTIVATE_MAIN_WND, 0, 0), 0);

    EXPECT_EQ(local.Lines(), (std::vector<std::wstring>{L"ShowWindow 0 <empty>", L"ShowOnlyNormal 1 <empty>",
                                                        L"ShowWindow 1 <empty>"}));
    for (const auto& e : local.sink.events) EXPECT_EQ(e.thread, ::GetCurrentThreadId());
}

TEST(EnvironHub, CheckResultsAreSavedAndReadBackInFileOrder)
{
    common::ScopedComInit apartment;
    EnvironTree tree;
    probedesk_test::UseTree(tree);
    LocalHub local;
    ASSERT_EQ(local.hr, S_OK);
    ASSERT_EQ(local.Call(L"INIT"), S_OK);
    local.sink.events.clear();

    // A missing file fires nothing.
    ASSERT_EQ(local.Call(L"READCHECKRESULT"), S_OK);
    EXPECT_TRUE(local.sink.events.empty());

    const std::wstring file = tree.Program() + L"LocalConfig.ini";
    WriteFile(file, "[Other]\r\nk=v\r\n");
    ASSERT_EQ(local.Call(L"READCHECKRESULT"), S_OK);
    EXPECT_TRUE(local.sink.events.empty()) << "no CheckResult section";

    EXPECT_EQ(local.Call(L"SAVECHECKRESULT", CComVariant(L"memory"), CComVariant(L"1|2.00G")), S_OK);
    EXPECT_EQ(local.Call(L"SAVECHECKRESULT", CComVariant(L"opengl"), CComVariant(L"0|none")), S_OK);
    EXPECT_EQ(local.Call(L"SAVECHECKRESULT", CComVariant(L"memory"), CComVariant(L"0|1.50G")), S_OK);
    // Other types are written as their text.
    EXPECT_EQ(local.Call(L"SAVECHECKRESULT", CComVariant(5), CComVariant(12)), S_OK);
    // A value that would add lines writes nothing, and the command still succeeds.
    EXPECT_EQ(local.Call(L"SAVECHECKRESULT", CComVariant(L"evil"), CComVariant(L"1\r\n[Setting]\r\nx=1")), S_OK);
    EXPECT_EQ(local.Call(L"SAVECHECKRESULT", CComVariant(L"opengl"), CComVariant(L"a\nb")), S_OK);

    ASSERT_EQ(local.Call(L"READCHECKRESULT"), S_OK);
    EXPECT_EQ(local.Lines(), (std::vector<std::wstring>{L"CheckInfoOKNoDelay memory 0|1.50G",
                                                        L"CheckInfoOKNoDelay opengl 0|none",
                                                        L"CheckInfoOKNoDelay 5 12"}));
    EXPECT_EQ(std::wstring(common::ReadIniString(file.c_str(), L"Setting", L"x", L"none")), L"none");
}

TEST(EnvironHub, SharedCommandsOverTheModulesConfiguration)
{
    common::ScopedComInit apartment;
    EnvironTree tree;
    tree.Write(L"ZynConfig.ini", "[Setting]\r\nProVersion=1.2.3.4\r\n[Selector]\r\nmgrtype=1\r\nExpress=2\r\n");
    probedesk_test::UseTree(tree);
    Settings().is64 = 1;
    LocalHub local;
    ASSERT_EQ(local.hr, S_OK);

    CComVariant result;
    // Before INIT the engine and express types are 0.
    ASSERT_EQ(local.Call(L"GETCURMODULE", Missing(), Missing(), &result), S_OK);
    EXPECT_EQ(result, CComVariant(0));
    ASSERT_EQ(local.Call(L"INIT"), S_OK);

    ASSERT_EQ(local.Call(L"getconfig", CComVariant(L"ProVersion"), CComVariant(L"d"), &result), S_OK);
    EXPECT_EQ(result, CComVariant(L"1.2.3.4"));
    EXPECT_EQ(local.Call(L"setconfig", CComVariant(L"Key"), CComVariant(L"value")), S_OK);
    ASSERT_EQ(local.Call(L"getconfig", CComVariant(L"Key"), CComVariant(L"d"), &result), S_OK);
    EXPECT_EQ(result, CComVariant(L"value"));
    EXPECT_EQ(local.Call(L"setconfig", CComVariant(1), CComVariant(L"value")), E_INVALIDARG);
    ASSERT_EQ(local.Call(L"iswow64", Missing(), Missing(), &result), S_OK);
    EXPECT_EQ(result, CComVariant(1));
    ASSERT_EQ(local.Call(L"GETCURMODULE", Missing(), Missing(), &result), S_OK);
    EXPECT_EQ(result, CComVariant(1));
    ASSERT_EQ(local.Call(L"GETEXPMODULE", Missing(), Missing(), &result), S_OK);
    EXPECT_EQ(result, CComVariant(2));
}

// CHECKINFO's item comes from integers and numeric texts; anything else is no
// item, which fails with an empty text. The answer comes on the hub's thread,
// and only failures reach the statistics service.
TEST(EnvironHub, CheckInfoArgumentsThreadAndStatistics)
{
    common::ScopedComInit apartment;
    testsupport::StatTestServer server;
    ASSERT_TRUE(server.Start());
    EnvironTree tree;
    probedesk_test::UseTree(tree);
    Settings().stat = L"127.0.0.1:" + std::to_wstring(server.Port());
    Settings().services = L"VBoxDrv:4";
    Settings().memoryBytes = L"1887436800"; // 1800 MiB: item 0 fails
    LocalHub local;
    ASSERT_EQ(local.hr, S_OK);
    ASSERT_EQ(local.Call(L"INIT"), S_OK);
    local.sink.events.clear();

    CComVariant dispatch(static_cast<IDispatch*>(&local.sink));
    const struct
    {
        CComVariant arg;
        const wchar_t* answer; // item and text of "CheckInfoOK"
    } cases[] = {
        {CComVariant(42), L"CheckInfoOK 42 0|"},
        {CComVariant(L"abc"), L"CheckInfoOK -1 0|"},
        {dispatch, L"CheckInfoOK -1 0|"},
        {CComVariant(L"5"), L"CheckInfoOK 5 1|服务启动成功"},
        {CComVariant(static_cast<LONGLONG>(0x10005)), L"CheckInfoOK 5 1|服务启动成功"},
        {CComVariant(static_cast<short>(0)), L"CheckInfoOK 0 0|内存：1.76G不足2.0G，无法运行游戏。"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(probedesk_test::Narrow(c.answer));
        local.sink.events.clear();
        ASSERT_EQ(local.Call(L"CHECKINFO", c.arg), S_OK);
        ASSERT_TRUE(local.WaitEvent(L"CheckInfoOK", 20000));
        ASSERT_EQ(local.Lines().size(), 1u);
        EXPECT_EQ(local.Lines()[0], c.answer);
        EXPECT_EQ(local.sink.events[0].thread, ::GetCurrentThreadId());
    }

    // Failures only: item 42 and item 0, never item 5 (nor "no item").
    ASSERT_TRUE(server.WaitFor("bid=5000&", 1, 20000));
    ASSERT_TRUE(server.WaitFor("bid=5042&", 1, 20000));
    testsupport::PumpFor(500);
    const std::vector<std::string> memory = server.QueriesStartingWith("bid=5000&");
    ASSERT_EQ(memory.size(), 1u);
    EXPECT_EQ(testsupport::QueryValue(memory[0], "p[p1]"), "0");
    EXPECT_EQ(testsupport::QueryValue(memory[0], "p[p2]"),
              std::string(CW2A(EscapeUrlQuery(L"内存：1.76G不足2.0G，无法运行游戏。"))));
    EXPECT_TRUE(server.QueriesStartingWith("bid=5005&").empty());
    EXPECT_TRUE(server.QueriesStartingWith("bid=4999&").empty());
}
