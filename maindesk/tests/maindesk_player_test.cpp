// The main hub and the game player: the player link over the Peerlink
// stand-in, with this process as the player (peer 300), the player window's
// commands and the hub window's messages from the player's side. The link is
// one per process, so each case runs in a process of its own; every case runs
// INIT, which registers the boss hot key, so they hold the lock boss_hotkey.
#include "local_hub.h"
#include "maindesk_test_util.h"
#include "test_windows.h"

#include "common/handles.h"
#include "maindesk/player_link.h"
#include "maindesk/shared/ipc_peer_wrapper.h"
#include "platform/peerlink/test_peer.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/MessagePump.h"
#include "testsupport/StatTestServer.h"

#include <atlconv.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

using maindesk_test::Built;
using maindesk_test::FixtureTree;
using maindesk_test::HubTree;
using maindesk_test::LocalHub;
using maindesk_test::ProbeWhilePumping;
using maindesk_test::TestPlayer;
using maindesk_test::TestWindow;
using peerlink_standin::TestPeer;

namespace
{
// Inboxes of this process's own.
const bool g_prefix = ::SetEnvironmentVariableW(
    peerlink_standin::kPrefixVariable,
    (L"DeskshellTest_player_" + std::to_wstring(::GetCurrentProcessId()) + L"_").c_str());

std::wstring StandinLibrary()
{
    return Built(peerlink_standin::kStandinFolder) + peerlink_standin::kLibraryName;
}

// The statistics of INIT go to a local server; the hub in this process, whose
// own module is the test program, loads the stand-in named by its setting.
class PlayerEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        ASSERT_TRUE(m_server.Start());
        maindesk::MaindeskTest().stat = L"127.0.0.1:" + std::to_wstring(m_server.Port());
        maindesk::MaindeskTest().peerlink = StandinLibrary();
    }

private:
    testsupport::StatTestServer m_server;
};
const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new PlayerEnvironment);

// A message as the hub puts it on the wire: the text, a line feed and a zero byte.
std::string Wire(const std::string& json)
{
    return json + "\n" + std::string(1, '\0');
}

// The player, as this process plays it.
struct Player : TestPeer
{
    Player() : TestPeer(StandinLibrary(), names::kPeerIdPlayer, names::kPeerIdMainHub) {}
};

// A hub of this process working from a tree, and the player.
struct LinkedHub
{
    explicit LinkedHub(const std::string& config = std::string()) : tree(config) {}
    // Whether both came up and the hub's INIT ran; the events so far are dropped.
    bool Init()
    {
        const bool ready = local.hr == S_OK && player.hr == S_OK && local.Call(L"init") == S_OK;
        local.sink.Clear();
        return ready;
    }

    HubTree tree;
    LocalHub local;
    Player player;
};

// Pumps until `count` events of the hub arrived.
bool EventsArrived(const LocalHub& local, size_t count)
{
    return testsupport::PumpUntil([&] { return local.sink.events.size() >= count; }, 15000);
}

void WriteFile(const std::wstring& path, const std::string& bytes)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(std::filesystem::path(path), std::ios::binary) << bytes;
}

CComVariant Int(int value)
{
    return CComVariant(value);
}

CComVariant Text(const wchar_t* text)
{
    return CComVariant(text);
}
} // namespace

TEST(PlayerLink, SendsExactBytesAndAnswersWithTheLastStatus)
{
    hubhost::ComApartment apartment;
    LinkedHub linked;
    ASSERT_TRUE(linked.Init());
    LocalHub& local = linked.local;
    Player& player = linked.player;

    // Before any status the player's questions get no answer; the report after
    // them shows they were handled.
    ASSERT_EQ(player.SendText(R"({"cmd":"CheckEvn"})"), S_OK);
    ASSERT_EQ(player.SendText(R"({"cmd":"InitReady"})"), S_OK);
    ASSERT_EQ(player.SendText(R"({"cmd":"InstallGame","pkg_name":"com.marker"})"), S_OK);
    ASSERT_TRUE(EventsArrived(local, 1));
    EXPECT_EQ(player.sink.count.load(), 0);

    // Each command's text, in order; types the commands do not expect are
    // converted (VT_I4 as a package name).
    ASSERT_EQ(local.Call(L"notifycheckevn", Text(L"2")), S_OK);
    ASSERT_EQ(local.Call(L"notifyloadgametobox", Text(L"com.a"), Text(L"1")), S_OK);
    ASSERT_EQ(local.Call(L"notifyloadgametovm", Text(L"com.a"), Int(3)), S_OK);
    ASSERT_EQ(local.Call(L"notifyloadgametobox", Int(5), Int(6)), S_OK);
    ASSERT_EQ(local.Call(L"notifyinitready", Text(L"ready")), S_OK);
    ASSERT_EQ(local.Call(L"notifystartgame", Text(L"com.b"), Text(L"not a number")), S_OK);
    ASSERT_TRUE(player.sink.WaitFor(6, 10000));
    // Now both questions are answered with the last status.
    ASSERT_EQ(player.SendText(R"({"cmd":"CheckEvn"})"), S_OK);
    ASSERT_EQ(player.SendText(R"({"cmd":"InitReady"})"), S_OK);
    ASSERT_TRUE(player.sink.WaitFor(8, 10000));
    // An empty status is no status: only InitReady is answered.
    ASSERT_EQ(local.Call(L"notifycheckevn", Text(L"")), S_OK);
    ASSERT_EQ(player.SendText(R"({"cmd":"CheckEvn"})"), S_OK);
    ASSERT_EQ(player.SendText(R"({"cmd":"InitReady"})"), S_OK);
    ASSERT_TRUE(player.sink.WaitFor(10, 10000));

    const std::vector<std::string> expected = {
        Wire(R"({"cmd":"CheckEvn","status":"2"})"),
        Wire(R"({"cmd":"LoadGameToBox","pkg_name":"com.a","status":"1"})"),
        Wire(R"({"cmd":"LoadGameToVm","pkg_name":"com.a","status":"3"})"),
        Wire(R"({"cmd":"LoadGameToBox","pkg_name":"5","status":"6"})"),
        Wire(R"({"cmd":"InitReady","status":"ready"})"),
        Wire(R"({"cmd":"StartedGame","pkg_name":"com.b","status":"0"})"),
        Wire(R"({"cmd":"CheckEvn","status":"2"})"),
        Wire(R"({"cmd":"InitReady","status":"ready"})"),
        Wire(R"({"cmd":"CheckEvn","status":""})"),
        Wire(R"({"cmd":"InitReady","status":"ready"})"),
    };
    EXPECT_EQ(player.sink.Texts(), expected);
    for (const peerlink_standin::Received& r : player.sink.Messages()) EXPECT_EQ(r.sender, names::kPeerIdMainHub);
}

TEST(PlayerLink, StartedGameReadsTheGamesDeskFlag)
{
    hubhost::ComApartment apartment;
    LinkedHub linked;
    ASSERT_TRUE(linked.Init());
    LocalHub& local = linked.local;
    const std::wstring root = linked.tree.tree.Root();
    WriteFile(root + L"ZynDesk\\com.one\\gameinfo.ini", "[gameinfo]\r\nDeskshellShow=1\r\n");
    WriteFile(root + L"ZynDesk\\com.zero\\gameinfo.ini", "[gameinfo]\r\nDeskshellShow=0\r\n");
    // Outside the games' folder: never read.
    WriteFile(root + L"x\\gameinfo.ini", "[gameinfo]\r\nDeskshellShow=1\r\n");
    WriteFile(root + L"ZynDesk\\gameinfo.ini", "[gameinfo]\r\nDeskshellShow=1\r\n");
    const struct
    {
        const wchar_t* package;
        const char* json; // the package as JSON writes it
        int flag;
    } cases[] = {
        {L"com.a", "com.a", 255},          {L"com.one", "com.one", 1}, {L"com.zero", "com.zero", 0},
        {L"..\\x", "..\\\\x", 255},        {L"", "", 255},             {L"com.one\\..", "com.one\\\\..", 255},
    };
    std::vector<std::string> expected;
    for (const auto& c : cases)
    {
        ASSERT_EQ(local.Call(L"notifystartgame", Text(c.package), Int(3)), S_OK);
        EXPECT_EQ(local.hub->LastDeskFlag(), c.flag) << static_cast<const char*>(CW2A(c.package));
        expected.push_back(Wire(std::string(R"({"cmd":"StartedGame","pkg_name":")") + c.json +
                                R"(","status":"3"})"));
    }
    ASSERT_TRUE(linked.player.sink.WaitFor(static_cast<long>(expected.size()), 10000));
    EXPECT_EQ(linked.player.sink.Texts(), expected);
}

TEST(PlayerLink, PlayerReportsBecomeEventsOnTheHubsThread)
{
    hubhost::ComApartment apartment;
    LinkedHub linked;
    ASSERT_TRUE(linked.Init());
    LocalHub& local = linked.local;
    Player& player = linked.player;
    TestPeer stranger(StandinLibrary(), 301, names::kPeerIdMainHub);
    ASSERT_EQ(stranger.hr, S_OK);

    // Handled or dropped without harm, in this order; the last one marks the end.
    const char* const fromPlayer[] = {
        R"({"cmd":"InstallGame","pkg_name":"com.a"})",
        "{\"cmd\":\"StartGame\",\"pkg_name\":\"\xe6\xb8\xb8\xe6\x88\x8f.b\"}", // UTF-8
        R"({"cmd":"installgame","pkg_name":"com.case"})",
        "not json",
        R"(["InstallGame","com.array"])",
        R"({"cmd":7,"pkg_name":"com.number"})",
        R"({"cmd":"InstallGame","pkg_name":7})",
        R"({"cmd":"InstallGame"})",
        R"({"cmd":"StartGame","pkg_name":"com.c"} // a comment)",
    };
    for (const char* text : fromPlayer) ASSERT_EQ(player.SendText(text), S_OK);
    ASSERT_EQ(stranger.SendText(R"({"cmd":"InstallGame","pkg_name":"com.stranger"})"), S_OK);
    ASSERT_EQ(player.SendText(R"({"cmd":"StartGame","pkg_name":"com.end"})"), S_OK);
    ASSERT_TRUE(testsupport::PumpUntil(
        [&] { return !local.sink.events.empty() && local.sink.events.back().Line() == L"StartApkGame VT_BSTR:com.end VT_EMPTY"; },
        15000));
    EXPECT_EQ(local.sink.Lines(), (std::vector<std::wstring>{
                                      L"InstalledApkGame VT_BSTR:com.a VT_EMPTY",
                                      L"StartApkGame VT_BSTR:\u6e38\u620f.b VT_EMPTY",
                                      L"StartApkGame VT_BSTR:com.c VT_EMPTY",
                                      L"StartApkGame VT_BSTR:com.end VT_EMPTY",
                                  }));
    for (const maindesk_test::Event& e : local.sink.events) EXPECT_EQ(e.thread, ::GetCurrentThreadId());

    // Peerlink's buffer is read only as far as its size says, zero byte or not.
    local.sink.Clear();
    peerlink::IPeerlinkEvent& sink = CZynStatus::Instance();
    const char bytes[] = R"({"cmd":"StartGame","pkg_name":"com.cut"})";
    const LONG whole = static_cast<LONG>(sizeof(bytes) - 1);
    EXPECT_EQ(sink.OnReceiveData(names::kPeerIdPlayer, bytes, whole - 1), 0);
    EXPECT_EQ(sink.OnReceiveData(names::kPeerIdPlayer, nullptr, whole), 0);
    EXPECT_EQ(sink.OnReceiveData(names::kPeerIdPlayer, bytes, 0), 0);
    EXPECT_EQ(sink.OnReceiveData(names::kPeerIdPlayer, bytes, -1), 0);
    EXPECT_TRUE(local.sink.events.empty());
    EXPECT_EQ(sink.OnReceiveData(names::kPeerIdPlayer, bytes, whole), 0);
    EXPECT_EQ(local.sink.Lines(), (std::vector<std::wstring>{L"StartApkGame VT_BSTR:com.cut VT_EMPTY"}));
    // The link does not follow failed sends (slot 8), nor slot 7.
    EXPECT_EQ(sink.OnSendFailed(0, names::kPeerIdPlayer, E_FAIL), 0);
    EXPECT_EQ(sink.OnPeerNotice3b(1, 2, 3), 0);

    // The same messages from another process carry no text: nothing fires.
    local.sink.Clear();
    const std::wstring title = maindesk::MaindeskTest().mainTitle;
    for (const wchar_t* message : {L"32896", L"32897"})
    {
        const std::wstring args[] = {L"send", title, message, L"0x7FFE0000", L"0x12345"};
        EXPECT_EQ(ProbeWhilePumping(args, 5), 0u);
    }
    EXPECT_TRUE(local.sink.events.empty());
}

TEST(PlayerLink, WithoutPeerlinkTheCommandsSendNothingAndInitGoesOn)
{
    hubhost::ComApartment apartment;
    LinkedHub linked; // INIT below, once per case
    LocalHub& local = linked.local;
    Player& player = linked.player;
    ASSERT_EQ(local.hr, S_OK);
    ASSERT_EQ(player.hr, S_OK);
    const struct
    {
        const wchar_t* library; // empty: the stand-in
        const wchar_t* fail;    // the stand-in's control
    } cases[] = {
        {L"C:\\nowhere\\Peerlink.dll", nullptr},
        {L"", peerlink_standin::kFailCreate},
        {L"", peerlink_standin::kFailAdvise},
    };
    for (const auto& c : cases)
    {
        maindesk::SetPeerlinkLibraryForTest(*c.library ? CStringW(c.library) : CStringW(StandinLibrary().c_str()));
        ::SetEnvironmentVariableW(peerlink_standin::kFailVariable, c.fail);
        ASSERT_EQ(local.Call(L"init"), S_OK);
        CComVariant result;
        ASSERT_EQ(local.Call(L"checkenv", hub::EmptyArg(), hub::EmptyArg(), &result), S_OK);
        EXPECT_EQ(result, CComVariant(1)); // the steps after the link ran
        EXPECT_EQ(local.Call(L"notifyloadgametobox", Text(L"com.a"), Text(L"1")), S_OK);
        EXPECT_EQ(local.Call(L"notifycheckevn", Text(L"1")), S_OK);
        EXPECT_EQ(local.Call(L"notifyinitready", Text(L"1")), S_OK);
        EXPECT_EQ(local.Call(L"notifyloadgametovm", Text(L"com.a"), Int(1)), S_OK);
        EXPECT_EQ(local.Call(L"notifystartgame", Text(L"com.a"), Int(1)), S_OK);
    }
    // A later INIT connects; the first message the player gets is the next one.
    maindesk::SetPeerlinkLibraryForTest(CStringW(StandinLibrary().c_str()));
    ::SetEnvironmentVariableW(peerlink_standin::kFailVariable, nullptr);
    ASSERT_EQ(local.Call(L"init"), S_OK);
    ASSERT_EQ(local.Call(L"notifycheckevn", Text(L"connected")), S_OK);
    ASSERT_TRUE(player.sink.WaitFor(1, 10000));
    EXPECT_EQ(player.sink.Texts(), std::vector<std::string>{Wire(R"({"cmd":"CheckEvn","status":"connected"})")});
}

TEST(PlayerWindow, CommandsFindTheRightPlayerAndStoreTheSize)
{
    hubhost::ComApartment apartment;
    const std::wstring title = maindesk::MaindeskTest().playerTitle;
    for (int engine : {0, 1})
    {
        HubTree tree("[Selector]\r\nmgrtype=" + std::to_string(engine) + "\r\n");
        LocalHub local;
        ASSERT_EQ(local.hr, S_OK);
        ASSERT_EQ(local.Call(L"init"), S_OK);
        // Nothing to find: nothing posted, no fault.
        EXPECT_EQ(local.Call(L"activebrisko", Int(1), Int(2)), S_OK);
        for (bool messageOnly : {false, true})
        {
            SCOPED_TRACE(std::to_string(engine) + (messageOnly ? " message-only" : " top-level"));
            const HWND parent = messageOnly ? HWND_MESSAGE : nullptr;
            // Engine 0's player has no property: 0 is what a missing one reads as.
            TestWindow zero(L"DeskshellTestPlayerZero", title, false, parent);
            TestWindow one(L"DeskshellTestPlayerOne", title, false, parent);
            ::SetPropW(one.Handle(), names::kPlayerEngineProperty, reinterpret_cast<HANDLE>(static_cast<INT_PTR>(1)));
            ASSERT_EQ(local.Call(L"activebrisko", Int(7), Int(-9)), S_OK);
            testsupport::PumpUntil([] { return false; }, 100);
            const TestWindow& chosen = engine == 0 ? zero : one;
            const TestWindow& other = engine == 0 ? one : zero;
            ASSERT_EQ(chosen.Received().size(), 1u);
            EXPECT_EQ(chosen.Received()[0], (maindesk_test::Message{WM_ACTIVATE_MAIN_WND, 7, -9}));
            EXPECT_TRUE(other.Received().empty());
            ::RemovePropW(one.Handle(), names::kPlayerEngineProperty);
        }
    }

    HubTree tree;
    LocalHub local;
    ASSERT_EQ(local.hr, S_OK);
    ASSERT_EQ(local.Call(L"init"), S_OK);
    // ISBRISKORUN: no player, a hidden guest screen, a visible one.
    CComVariant result;
    ASSERT_EQ(local.Call(L"isbriskorun", hub::EmptyArg(), hub::EmptyArg(), &result), S_OK);
    EXPECT_EQ(result, CComVariant(0));
    for (bool visible : {false, true})
    {
        TestPlayer player(title, visible);
        ASSERT_EQ(local.Call(L"isbriskorun", hub::EmptyArg(), hub::EmptyArg(), &result), S_OK);
        EXPECT_EQ(result, CComVariant(visible ? 1 : 0));
    }

    // SETBRISKORESOLUTION: texts only; a text that would add lines writes neither.
    const auto size = [&](const wchar_t* key) {
        wchar_t value[64] = {};
        ::GetPrivateProfileStringW(L"QVView", key, L"<none>", value, 64, tree.Config().c_str());
        return std::wstring(value);
    };
    EXPECT_EQ(local.Call(L"setbriskoresolution", Int(800), Text(L"600")), E_INVALIDARG);
    EXPECT_EQ(local.Call(L"setbriskoresolution", Text(L"800"), Int(600)), E_INVALIDARG);
    EXPECT_EQ(size(L"SrcWidth"), L"<none>");
    EXPECT_EQ(local.Call(L"setbriskoresolution", Text(L"1280"), Text(L"720")), S_OK);
    EXPECT_EQ(local.Call(L"setbriskoresolution", Text(L"1\r\n[x]"), Text(L"2")), S_OK);
    EXPECT_EQ(local.Call(L"setbriskoresolution", Text(L"3"), Text(L"4\n")), S_OK);
    EXPECT_EQ(size(L"SrcWidth"), L"1280");
    EXPECT_EQ(size(L"SrcHeight"), L"720");
}

TEST(PlayerWindow, MessagesFromThePlayersSide)
{
    hubhost::ComApartment apartment;
    const std::wstring title = maindesk::MaindeskTest().playerTitle;
    // The player's exit: a hidden start ends with it unless the last game asked
    // to keep the UI (desk flag 1).
    for (int showType : {1, 0})
    {
        HubTree tree("[Setting]\r\nShowType=" + std::to_string(showType) + "\r\n");
        WriteFile(tree.tree.Root() + L"ZynDesk\\com.one\\gameinfo.ini", "[gameinfo]\r\nDeskshellShow=1\r\n");
        WriteFile(tree.tree.Root() + L"ZynDesk\\com.zero\\gameinfo.ini", "[gameinfo]\r\nDeskshellShow=0\r\n");
        LocalHub local;
        ASSERT_EQ(local.hr, S_OK);
        ASSERT_EQ(local.Call(L"init"), S_OK);
        const HWND hubWindow = local.hub->HubWindow();
        const struct
        {
            const wchar_t* package;
            bool quits; // in a hidden start
        } games[] = {{L"com.one", false}, {L"com.none", true}, {L"com.zero", true}};
        for (const auto& game : games)
        {
            SCOPED_TRACE(static_cast<const char*>(CW2A(game.package)));
            ASSERT_EQ(local.Call(L"notifystartgame", Text(game.package), Int(0)), S_OK);
            local.sink.Clear();
            ::SendMessageW(hubWindow, WM_PLAYER_EXIT, 0, 0);
            std::vector<std::wstring> expected = {L"QVExit VT_EMPTY VT_EMPTY"};
            if (showType == 0 && game.quits) expected.push_back(L"Quit VT_EMPTY VT_EMPTY");
            EXPECT_EQ(local.sink.Lines(), expected);
        }
        // "ShowModule" on the hub's window: only for wParam 1, the show flag + 256.
        ::SendMessageW(hubWindow, WM_SET_SHOW_MODULE, 0, 0);
        EXPECT_EQ(::GetPropW(hubWindow, names::kShowModuleProperty), nullptr);
        ::SendMessageW(hubWindow, WM_SET_SHOW_MODULE, 1, 0);
        EXPECT_EQ(::GetPropW(hubWindow, names::kShowModuleProperty),
                  reinterpret_cast<HANDLE>(static_cast<INT_PTR>(showType + 256)));
        ::RemovePropW(hubWindow, names::kShowModuleProperty);
    }

    HubTree tree;
    LocalHub local;
    ASSERT_EQ(local.hr, S_OK);
    ASSERT_EQ(local.Call(L"init"), S_OK);
    const HWND hubWindow = local.hub->HubWindow();
    local.sink.Clear();
    const struct
    {
        UINT message;
        const wchar_t* event;
    } notices[] = {
        {WM_HIDE_MAIN, L"Hide VT_EMPTY VT_EMPTY"},
        {WM_HIDE_MAIN_APK, L"Hide VT_I4:2 VT_EMPTY"},
        {WM_SCREENSHOT_SAVED, L"SetTrayTip VT_BSTR:\u6e38\u620f\u622a\u56fe\u5df2\u4fdd\u5b58\u5728\"\u6e38\u620f"
                              L"\u76f8\u518c\"\u4e2d! VT_EMPTY"},
    };
    for (const auto& notice : notices)
    {
        local.sink.Clear();
        EXPECT_EQ(::SendMessageW(hubWindow, notice.message, 5, 6), 0);
        EXPECT_EQ(local.sink.Lines(), std::vector<std::wstring>{notice.event});
    }

    // The start result: the player shows the guest screen whatever it was.
    local.sink.Clear();
    EXPECT_EQ(::SendMessageW(hubWindow, WM_START_GAME_RESULT, 1, 0), 0); // no player: nothing to tell
    TestWindow player(L"DeskshellTestPlayer", title, false);
    for (WPARAM result : {0, 1})
    {
        player.ClearReceived();
        EXPECT_EQ(::SendMessageW(hubWindow, WM_START_GAME_RESULT, result, 0), 0);
        testsupport::PumpUntil([&] { return !player.Received().empty(); }, 5000);
        EXPECT_EQ(player.Received(), (std::vector<maindesk_test::Message>{{WM_SHOW_VM_CONTENT, 0, 0}}));
    }
    EXPECT_TRUE(local.sink.events.empty());
}

TEST(PlayerLink, APlayerInAnotherProcessTalksToAHubInAnother)
{
    FixtureTree tree(L"maindesk player");
    tree.Copy(Built(L"hubprobe.exe"));
    maindesk_test::CopyMaindesk(tree);
    tree.Copy(StandinLibrary());
    tree.Write(L"ZynConfig.ini", "[Setting]\r\nstat=0\r\nShowType=1\r\n");
    const std::wstring log = tree.Program() + L"player.log";
    const std::wstring readyName = L"DeskshellTest_player_ready_" + std::to_wstring(::GetCurrentProcessId());
    common::unique_handle ready(::CreateEventW(nullptr, TRUE, FALSE, readyName.c_str()));
    const std::wstring args[] = {L"--id", L"300", L"--target", L"400", L"--log", log, L"--ready", readyName,
                                 L"--answer", LR"(400:{"cmd":"InstallGame","pkg_name":"com.far"})",
                                 L"--exit-after", L"1"};
    testsupport::ChildProcess peer;
    ASSERT_TRUE(peer.Start(L"peerlinkpeer.exe", args));
    ASSERT_EQ(::WaitForSingleObject(ready.get(), 30000), WAIT_OBJECT_0);

    const atl_testing::ProcessResult r = atl_testing::RunProcess(
        maindesk_test::Quote(tree.Program() + L"hubprobe.exe") + L" Maindesk.dll " + maindesk_test::kClsidText +
            L" call init call notifycheckevn s:2 wait InstalledApkGame",
        tree.Program(), 60000);
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, 0u) << r.output;
    EXPECT_NE(r.output.find("event InstalledApkGame p1=VT_BSTR:com.far p2=VT_EMPTY"), std::string::npos) << r.output;
    ASSERT_TRUE(peer.Wait(30000));
    std::ifstream in{std::filesystem::path(log)};
    std::stringstream lines;
    lines << in.rdbuf();
    EXPECT_NE(lines.str().find(R"(recv 400 33 {"cmd":"CheckEvn","status":"2"}\n\0)"), std::string::npos)
        << lines.str();
}
