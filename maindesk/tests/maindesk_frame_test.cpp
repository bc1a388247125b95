// The main hub's frame in the test's own process, working from a fixture tree
// (test setting hostPath): INIT, the hub window's messages, PreTranslateMessage
// and the boss key. Hot keys are system-wide, so this program holds the ctest
// resource lock boss_hotkey.
#include "local_hub.h"
#include "maindesk_test_util.h"
#include "test_windows.h"


#include "common/handles.h"
#include "common/order_event.h"
#include "common/sys_info.h"
#include "common/tests/bus_test_util.h"
#include "maindesk/shared/test_hooks.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/LogCapture.h"
#include "testsupport/MessagePump.h"
#include "testsupport/StatTestServer.h"

#include <atlconv.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>

using maindesk_test::Built;
using maindesk_test::HubTree;
using maindesk_test::LocalHub;
using maindesk_test::ProbeWhilePumping;
using maindesk_test::ScopedTestSettings;
using maindesk_test::TestPlayer;
using maindesk_test::TestWindow;

namespace
{

// The statistics service of this program: the in-process reporter is aimed at
// it before the first hub exists.
testsupport::StatTestServer* g_statServer = nullptr;

class StatEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        g_statServer = &m_server;
        ASSERT_TRUE(m_server.Start());
        maindesk::MaindeskTest().stat = L"127.0.0.1:" + std::to_wstring(m_server.Port());
    }

private:
    testsupport::StatTestServer m_server;
};
const auto* const g_statEnvironment = ::testing::AddGlobalTestEnvironment(new StatEnvironment);

bool IsFolder(const std::wstring& path)
{
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

CComVariant Handle(HWND window)
{
    return CComVariant(static_cast<int>(HandleToLong(window)));
}

// Whether another process finds a window with this title.
bool FoundByAnotherProcess(const std::wstring& title)
{
    const atl_testing::ProcessResult r = atl_testing::RunProcess(
        maindesk_test::Quote(Built(L"hubprobe.exe")) + L" find-window " + maindesk_test::Quote(title), L"", 30000);
    return r.finished && r.exitCode == 0;
}

bool OrderEventSet(int id)
{
    return common::WaitOrderEventEx(id, 0) == common::OrderWaitResult::Signalled;
}

void ResetOrderEvent(int id)
{
    common::unique_handle event(::OpenEventW(EVENT_MODIFY_STATE, FALSE, common::OrderEventName(id)));
    if (event) ::ResetEvent(event.get());
}

} // namespace

TEST(MaindeskInit, TitlesTheWindowSignalsAndReadsTheTree)
{
    hubhost::ComApartment apartment;
    const std::wstring mainTitle = maindesk::MaindeskTest().mainTitle;
    const struct
    {
        const char* config;
        const wchar_t* version;
        int engine, express;
    } cases[] = {
        {"", L"0.0.0.0", 0, 0},
        {"[Setting]\r\nProVersion=2.3.4.5\r\n[Selector]\r\nmgrtype=1\r\nExpress=1\r\n", L"2.3.4.5", 1, 1},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.config);
        HubTree tree(c.config);
        TestWindow ui(maindesk::MaindeskTest().uiClass, maindesk::MaindeskTest().uiTitle, true);
        TestWindow main(L"DeskshellTestMain", L"main", true);
        ResetOrderEvent(names::kOrderMainHubReady);
        ResetOrderEvent(names::kOrderUpdateBridgeReady);
        LocalHub local;
        ASSERT_EQ(local.hr, S_OK);
        CComVariant result;

        // Before INIT nobody finds the main program.
        EXPECT_FALSE(FoundByAnotherProcess(mainTitle));
        ASSERT_EQ(local.Call(L"checkenv", hub::EmptyArg(), hub::EmptyArg(), &result), S_OK);
        EXPECT_EQ(result, CComVariant(0));
        EXPECT_EQ(::GetWindowLongPtrW(ui.Handle(), GWL_EXSTYLE) & WS_EX_ACCEPTFILES, 0);

        result = 12345;
        ASSERT_EQ(local.Call(L"init", Handle(main.Handle()), hub::EmptyArg(), &result), S_OK);
        EXPECT_EQ(result, CComVariant(12345));

        EXPECT_TRUE(FoundByAnotherProcess(mainTitle));
        ASSERT_EQ(local.Call(L"checkenv", hub::EmptyArg(), hub::EmptyArg(), &result), S_OK);
        EXPECT_EQ(result, CComVariant(1));
        EXPECT_TRUE(OrderEventSet(names::kOrderMainHubReady));
        EXPECT_TRUE(OrderEventSet(names::kOrderUpdateBridgeReady)); // the update hub may talk
        ASSERT_EQ(local.Call(L"getversion", hub::EmptyArg(), hub::EmptyArg(), &result), S_OK);
        EXPECT_EQ(result, CComVariant(c.version));
        ASSERT_EQ(local.Call(L"getcurmodule", hub::EmptyArg(), hub::EmptyArg(), &result), S_OK);
        EXPECT_EQ(result, CComVariant(c.engine));
        ASSERT_EQ(local.Call(L"getexpmodule", hub::EmptyArg(), hub::EmptyArg(), &result), S_OK);
        EXPECT_EQ(result, CComVariant(c.express));
        EXPECT_TRUE(IsFolder(tree.tree.Root() + L"AppData"));
        EXPECT_TRUE(IsFolder(atl_testing::ProgramFolder() + L"CacheConfig"));
        EXPECT_NE(::GetWindowLongPtrW(ui.Handle(), GWL_EXSTYLE) & WS_EX_ACCEPTFILES, 0);
        EXPECT_EQ(local.hub->MainWindow(), main.Handle());
        EXPECT_EQ(std::wstring(local.hub->GuestPropPath()), tree.tree.Program() + L"AndroidProp.ini");
        // The configuration's events carry nothing: the tree has no Typecrate.
        EXPECT_EQ(local.sink.Lines(), (std::vector<std::wstring>{
                                          L"SetURL VT_EMPTY VT_EMPTY", L"InitLayout VT_EMPTY VT_EMPTY",
                                          L"SetCpu VT_BSTR:" + std::wstring(GetCpuName()) + L" VT_EMPTY",
                                          L"ShowModule VT_EMPTY VT_EMPTY", L"InitBossKey VT_EMPTY VT_EMPTY",
                                          L"LoadBossKey VT_I4:-2 VT_I4:0", L"LoadBossKey VT_I4:123 VT_I4:2"}));
    }
    EXPECT_FALSE(FoundByAnotherProcess(mainTitle));
    // Each INIT reported its start.
    ASSERT_NE(g_statServer, nullptr);
    EXPECT_TRUE(g_statServer->WaitFor("bid=2004&", 2, 45000));
}

TEST(MaindeskInit, MainWindowFromAnyIntegerForm)
{
    hubhost::ComApartment apartment;
    HubTree tree;
    LocalHub local;
    ASSERT_EQ(local.hr, S_OK);
    TestWindow main(L"DeskshellTestMain", L"main", true);
    const LONG_PTR wide = reinterpret_cast<LONG_PTR>(main.Handle());
    const struct
    {
        CComVariant param;
        HWND expected;
    } cases[] = {
        {Handle(main.Handle()), main.Handle()},
        {CComVariant(static_cast<LONGLONG>(wide)), main.Handle()},
        {CComVariant(HandleToLong(main.Handle()), VT_UI4), main.Handle()},
        {CComVariant(L"not a number"), nullptr},
        {CComVariant(), nullptr},
    };
    for (const auto& c : cases)
    {
        ASSERT_EQ(local.Call(L"init", c.param), S_OK);
        EXPECT_EQ(local.hub->MainWindow(), c.expected) << hubhost::FormatVariant(c.param).c_str();
    }
}

TEST(MaindeskInit, BusPeerTextIsLogged)
{
    hubhost::ComApartment apartment;
    HubTree tree;
    LocalHub local;
    ASSERT_EQ(local.hr, S_OK);
    testsupport::LogCapture log; // after the hub, which configures logging
    ASSERT_EQ(local.Call(L"init"), S_OK);
    ASSERT_EQ(local.Call(L"init"), S_OK); // the bus keeps the first handler
    const std::wstring args[] = {L"--bus", maindesk::MaindeskTest().bus, L"--name", L"apkpeer",
                                 L"--send", L"3:0x1000:zorevo:game.apk", L"--exit-after-sends"};
    testsupport::ChildProcess peer;
    ASSERT_TRUE(peer.Start(L"buspeer.exe", args));
    ASSERT_TRUE(peer.Wait(30000));
    const auto lines = log.Messages();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), L"StartApkBegin: game.apk"), 1);
}

TEST(MaindeskWindow, FrameMessagesAndTheSilentOnes)
{
    hubhost::ComApartment apartment;
    for (int showType : {0, 1})
    {
        SCOPED_TRACE(showType);
        HubTree tree("[Setting]\r\nShowType=" + std::to_string(showType) + "\r\n");
        LocalHub local;
        ASSERT_EQ(local.hr, S_OK);
        ASSERT_EQ(local.Call(L"init"), S_OK);
        local.sink.Clear();
        const HWND window = local.hub->HubWindow();
        EXPECT_EQ(::SendMessageW(window, WM_ACTIVATE_MAIN_WND, 0, 0), 0);
        EXPECT_EQ(local.sink.Lines(),
                  showType ? std::vector<std::wstring>{L"ActivateMainWnd VT_EMPTY VT_EMPTY"} : std::vector<std::wstring>{});
    }

    HubTree tree;
    LocalHub local;
    ASSERT_EQ(local.hr, S_OK);
    const HWND window = local.hub->HubWindow();
    // The close messages hand their wParam's low 32 bits on.
    const WPARAM seven = sizeof(WPARAM) > 4 ? static_cast<WPARAM>(0x100000007ull) : 7;
    for (UINT message : {WM_CLOSE_MAIN_WND, WM_QUIT_FOR_UPDATE, static_cast<UINT>(WM_QUIT)})
        for (WPARAM wParam : {WPARAM(7), seven})
        {
            local.sink.Clear();
            EXPECT_EQ(::SendMessageW(window, message, wParam, 0), 0);
            EXPECT_EQ(local.sink.Lines(), std::vector<std::wstring>{L"Quit VT_I4:7 VT_EMPTY"}) << message;
        }

    // 1041 sets order event 12289 for lParam 1 and 2 only.
    for (LPARAM lParam : {0, 3, -1, 1, 2})
    {
        ResetOrderEvent(names::kOrderMainHubNotice);
        EXPECT_EQ(::SendMessageW(window, WM_MAIN_HUB_NOTICE, 0, lParam), 0);
        EXPECT_EQ(OrderEventSet(names::kOrderMainHubNotice), lParam == 1 || lParam == 2) << lParam;
    }

    local.sink.Clear();
    for (UINT message : {1034u, 1042u, 0x8073u, 0x8076u, 0x8077u, 0x807Du})
        EXPECT_EQ(::SendMessageW(window, message, 1, 1), 0) << message;
    EXPECT_TRUE(local.sink.events.empty());
}

TEST(MaindeskWindow, QueuedAppDownloadsTable)
{
    hubhost::ComApartment apartment;
    HubTree tree("[Setting]\r\nCustomize=DZ_VERIT\r\n[FileDownLoad]\r\nIsFirstBindRun=1\r\n");
    const std::wstring zynLnk = tree.tree.Root() + L"AppData\\ZynLnk";
    ASSERT_EQ(::SHCreateDirectoryExW(nullptr, zynLnk.c_str(), nullptr), ERROR_SUCCESS);
    {
        std::ofstream out(std::filesystem::path(zynLnk + L"\\ZynLnk.ini"), std::ios::binary);
        out << "[DeskIcon]\r\niconId=100\r\n[Apps]\r\ngameId0=200\r\ngameId1=\r\ngameId2=999\r\n";
    }
    LocalHub local;
    ASSERT_EQ(local.hr, S_OK);
    std::vector<std::wstring> calls;
    auto& hooks = local.hub->Hooks();
    hooks.enqueueIcon = [&](const CStringW& id, const CStringW& icon) {
        calls.push_back(L"Enqueue " + std::wstring(id) + L" " + std::wstring(icon));
    };
    hooks.downloadGame = [&](const CStringW& id, const CStringW& url) {
        calls.push_back(L"DownloadGame " + std::wstring(id) + L" " + std::wstring(url));
    };
    // Twice: a repeated INIT reads the list anew and counts no game twice.
    ASSERT_EQ(local.Call(L"init"), S_OK);
    ASSERT_EQ(local.Call(L"init"), S_OK);
    EXPECT_EQ(local.hub->BundleGameIds(), (std::vector<CStringW>{L"100", L"200"}));

    const struct
    {
        bool firstRun;
        const wchar_t* id;
        const wchar_t* text;
        std::vector<std::wstring> calls;
    } cases[] = {
        {true, L"100", L"i.png|d.apk", {L"Enqueue 100 i.png"}},
        {true, L"200", L"whole", {L"Enqueue 200 "}},
        {true, L"300", L"i.png|d.apk", {L"Enqueue 300 i.png", L"DownloadGame 300 d.apk"}},
        {false, L"100", L"a|b|c", {L"Enqueue 100 a", L"DownloadGame 100 b|c"}},
        {false, L"300", L"whole", {L"Enqueue 300 ", L"DownloadGame 300 whole"}},
        {false, L"300", L"", {L"Enqueue 300 ", L"DownloadGame 300 "}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(static_cast<LPSTR>(CW2A(c.text)));
        tree.WriteSetting(L"FileDownLoad", L"IsFirstBindRun", c.firstRun ? L"1" : L"0");
        calls.clear();
        // From a worker of the hub, as the game information downloads send it.
        std::atomic<HRESULT> sent{E_PENDING};
        ASSERT_EQ(local.hub->StartWorker([&](MaindeskShared& shared) {
            sent = QueueAppDownload(shared, c.id, c.text);
        }),
                  S_OK);
        ASSERT_TRUE(testsupport::PumpUntil([&] { return sent != E_PENDING; }, 20000));
        EXPECT_EQ(sent.load(), S_OK);
        EXPECT_EQ(calls, c.calls);
    }

    // Another process's 1027 carries nothing the hub reads.
    calls.clear();
    const std::wstring args[] = {L"send", maindesk::MaindeskTest().mainTitle, L"1027", L"0x7FFE0000", L"0x12345678"};
    EXPECT_EQ(ProbeWhilePumping(args, std::size(args)), 0u);
    EXPECT_TRUE(calls.empty());

    // Outside the first run INIT keeps no list.
    tree.WriteSetting(L"FileDownLoad", L"IsFirstBindRun", L"0");
    ASSERT_EQ(local.Call(L"init"), S_OK);
    EXPECT_TRUE(local.hub->BundleGameIds().empty());
}

TEST(MaindeskWindow, StartupMaskParsesTheOwnLineOnceBothBitsAreIn)
{
    hubhost::ComApartment apartment;
    HubTree tree;
    const auto parses = [](const testsupport::LogCapture& log) {
        const auto lines = log.Messages();
        return std::count_if(lines.begin(), lines.end(),
                             [](const std::wstring& l) { return l.rfind(L"ParseCmdLine(), cmdline=", 0) == 0; });
    };
    {
        LocalHub local;
        ASSERT_EQ(local.hr, S_OK);
        testsupport::LogCapture log;
        const HWND window = local.hub->HubWindow();
        const struct
        {
            WPARAM bit;
            long parses;
        } steps[] = {{1, 0}, {1, 0}, {2, 1}, {1, 2}, {2, 3}};
        for (const auto& step : steps)
        {
            EXPECT_EQ(::SendMessageW(window, WM_STARTUP_READY, step.bit, 0), 0);
            EXPECT_EQ(parses(log), step.parses) << step.bit;
        }
        EXPECT_EQ(local.hub->StartupMask(), 3);
    }
    {
        // INIT gives bit 2 once per hub, ONINITSUCCEEDED bit 1, both posted.
        LocalHub local;
        ASSERT_EQ(local.hr, S_OK);
        testsupport::LogCapture log;
        ASSERT_EQ(local.Call(L"init"), S_OK);
        testsupport::PumpFor(200);
        EXPECT_EQ(parses(log), 0);
        ASSERT_EQ(local.Call(L"oninitsucceeded"), S_OK);
        EXPECT_TRUE(testsupport::PumpUntil([&] { return parses(log) == 1; }, 5000));
        ASSERT_EQ(local.Call(L"init"), S_OK);
        testsupport::PumpFor(300);
        EXPECT_EQ(parses(log), 1);
    }
}

namespace
{
// A drop of these files as the shell hands it over: DROPFILES and a wide,
// double-terminated list in one movable block.
HDROP MakeDrop(const std::vector<std::wstring>& files)
{
    std::wstring list;
    for (const std::wstring& f : files) list += f + L'\0';
    list += L'\0';
    HGLOBAL block = ::GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, sizeof(DROPFILES) + list.size() * sizeof(wchar_t));
    auto* drop = static_cast<DROPFILES*>(::GlobalLock(block));
    drop->pFiles = sizeof(DROPFILES);
    drop->fWide = TRUE;
    std::memcpy(reinterpret_cast<BYTE*>(drop) + sizeof(DROPFILES), list.data(), list.size() * sizeof(wchar_t));
    ::GlobalUnlock(block);
    return static_cast<HDROP>(block);
}

MSG Message(UINT message, WPARAM wParam, LPARAM lParam)
{
    MSG msg = {};
    msg.message = message;
    msg.wParam = wParam;
    msg.lParam = lParam;
    return msg;
}

// PreTranslateMessage's answer for `msg` (S_OK expected), -1 for none.
int PreTranslate(CMaindeskCore* hub, const MSG* msg)
{
    CComVariant result(-1);
    if (hub->PreTranslateMessage(reinterpret_cast<LONG_PTR>(msg), &result) != S_OK) return -2;
    return result.vt == VT_I4 ? result.lVal : -1;
}
} // namespace

TEST(MaindeskPreTranslate, DropsKeysAndHotKeysTable)
{
    hubhost::ComApartment apartment;
    HubTree tree;
    LocalHub local;
    ASSERT_EQ(local.hr, S_OK);
    CMaindeskCore* hub = local.hub;

    const struct
    {
        std::vector<std::wstring> files;
        std::vector<std::wstring> events;
    } drops[] = {
        {{L"C:\\games\\a.apk"}, {L"BriskoVmAddApk VT_BSTR:C:\\games\\a.apk VT_EMPTY"}},
        {{L"C:\\games\\a.APK"}, {}},
        {{L"C:\\games\\a.txt"}, {}},
        {{L"C:\\games\\a.apk.txt"}, {}},
        {{L"C:\\games\\b.apk", L"C:\\games\\c.txt"}, {L"BriskoVmAddApk VT_BSTR:C:\\games\\b.apk VT_EMPTY"}},
        {{L"C:\\games\\c.txt", L"C:\\games\\b.apk"}, {}},
    };
    for (const auto& d : drops)
    {
        SCOPED_TRACE(static_cast<LPSTR>(CW2A(d.files[0].c_str())));
        local.sink.Clear();
        const HDROP drop = MakeDrop(d.files);
        MSG msg = Message(WM_DROPFILES, reinterpret_cast<WPARAM>(drop), 0);
        EXPECT_EQ(PreTranslate(hub, &msg), 1);
        EXPECT_EQ(local.sink.Lines(), d.events);
        EXPECT_EQ(::GlobalSize(drop), 0u) << "the drop is released";
    }
    // A drop with nothing readable is still taken.
    MSG empty = Message(WM_DROPFILES, 0, 0);
    EXPECT_EQ(PreTranslate(hub, &empty), 1);

    // Key presses count only while the UI records a boss key; the modifiers
    // come from the key-state seam.
    ScopedTestSettings keys;
    keys->keys = L"ctrl,shift";
    local.sink.Clear();
    MSG f1 = Message(WM_KEYDOWN, VK_F1, 0);
    EXPECT_EQ(PreTranslate(hub, &f1), 0);
    CComVariant untouched(12345);
    ASSERT_EQ(local.Call(L"setbosskey", CComVariant(-3), CComVariant(1), &untouched), S_OK);
    EXPECT_EQ(untouched, CComVariant(12345));
    EXPECT_EQ(PreTranslate(hub, &f1), 1);
    keys->keys = L"alt";
    MSG sysKey = Message(WM_SYSKEYDOWN, 'Q', 0);
    EXPECT_EQ(PreTranslate(hub, &sysKey), 1);
    keys->keys = L"none";
    MSG plain = Message(WM_KEYDOWN, 'A', 0);
    EXPECT_EQ(PreTranslate(hub, &plain), 1);
    ASSERT_EQ(local.Call(L"setbosskey", CComVariant(-3), CComVariant(0)), S_OK);
    EXPECT_EQ(PreTranslate(hub, &plain), 0);
    EXPECT_EQ(local.sink.Lines(),
              (std::vector<std::wstring>{L"PressBossKey VT_UI4:112 VT_I4:6", L"PressBossKey VT_UI4:81 VT_I4:1",
                                         L"PressBossKey VT_UI4:65 VT_I4:0"}));

    // A hot key that is not the boss key is taken and does nothing; other
    // messages are not taken; a null message is answered 0.
    local.sink.Clear();
    MSG other = Message(WM_HOTKEY, 1, MAKELPARAM(MOD_CONTROL, VK_F11));
    EXPECT_EQ(PreTranslate(hub, &other), 1);
    MSG paint = Message(WM_PAINT, 0, 0);
    EXPECT_EQ(PreTranslate(hub, &paint), 0);
    EXPECT_EQ(PreTranslate(hub, nullptr), 0);
    EXPECT_TRUE(local.sink.events.empty());
}

TEST(MaindeskPreTranslate, BossKeyTogglesTheMainUiAndThePlayer)
{
    hubhost::ComApartment apartment;
    HubTree tree("[Setting]\r\nShowType=1\r\n");
    TestWindow main(L"DeskshellTestMain", L"main", true);
    LocalHub local;
    ASSERT_EQ(local.hr, S_OK);
    ASSERT_EQ(local.Call(L"init", Handle(main.Handle())), S_OK);
    ASSERT_EQ(local.hub->BossKeyVk(), VK_F12);
    ASSERT_EQ(local.Call(L"setbosskey", CComVariant(-2), CComVariant(5)), S_OK);
    MSG hotKey = Message(WM_HOTKEY, 0, MAKELPARAM(MOD_CONTROL, VK_F12));

    const struct
    {
        bool mainVisible;
        int player; // 0 none, 1 with a hidden screen, 2 with a visible screen
        const wchar_t* event;
        WPARAM state;
    } cases[] = {
        {true, 1, L"Hide VT_I4:0 VT_I4:5", 0},
        {false, 2, L"Hide VT_I4:0 VT_I4:5", 0},
        {false, 1, L"ActivateMainWnd VT_EMPTY VT_EMPTY", 1},
        {true, 0, L"Hide VT_I4:0 VT_I4:5", 0},
        {false, 0, L"ActivateMainWnd VT_EMPTY VT_EMPTY", 1},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.mainVisible << " " << c.player);
        ::ShowWindow(main.Handle(), c.mainVisible ? SW_SHOWNA : SW_HIDE);
        std::unique_ptr<TestPlayer> player;
        if (c.player) player = std::make_unique<TestPlayer>(maindesk::MaindeskTest().playerTitle, c.player == 2);
        local.sink.Clear();
        EXPECT_EQ(PreTranslate(local.hub, &hotKey), 1);
        EXPECT_EQ(local.sink.Lines(), std::vector<std::wstring>{c.event});
        if (!player) continue;
        testsupport::PumpUntil([&] { return !player->window.Received().empty(); }, 5000);
        EXPECT_EQ(player->window.Received(), (std::vector<maindesk_test::Message>{{WM_BOSSKEY_STATE, c.state, 0}}));
    }

    // Without a result the message is handled all the same.
    ::ShowWindow(main.Handle(), SW_SHOWNA);
    local.sink.Clear();
    EXPECT_EQ(local.hub->PreTranslateMessage(reinterpret_cast<LONG_PTR>(&hotKey), nullptr), S_OK);
    EXPECT_EQ(local.sink.Lines(), std::vector<std::wstring>{L"Hide VT_I4:0 VT_I4:5"});
#if defined(_WIN64)
    // A record above 4 GiB keeps its whole address.
    void* high = nullptr;
    for (ULONG_PTR at = 0x100000000ull; !high && at < 0x10000000000ull; at <<= 1)
        high = ::VirtualAlloc(reinterpret_cast<void*>(at), 4096, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    ASSERT_NE(high, nullptr);
    ASSERT_GT(reinterpret_cast<ULONG_PTR>(high), 0xFFFFFFFFull);
    auto* record = static_cast<MSG*>(high);
    *record = hotKey;
    local.sink.Clear();
    EXPECT_EQ(PreTranslate(local.hub, record), 1);
    EXPECT_EQ(local.sink.Lines(), std::vector<std::wstring>{L"Hide VT_I4:0 VT_I4:5"});
    ::VirtualFree(high, 0, MEM_RELEASE);
#endif
}

TEST(MaindeskBossKey, SequenceAgainstTheConfiguration)
{
    hubhost::ComApartment apartment;
    HubTree tree("[Setting]\r\nShowType=1\r\n");
    {
        LocalHub local;
        ASSERT_EQ(local.hr, S_OK);
        // A first start stores Ctrl+F12.
        ASSERT_EQ(local.Call(L"init"), S_OK);
        EXPECT_EQ(local.sink.Lines({L"InitBossKey", L"LoadBossKey"}),
                  (std::vector<std::wstring>{L"InitBossKey VT_EMPTY VT_EMPTY", L"LoadBossKey VT_I4:-2 VT_I4:0",
                                             L"LoadBossKey VT_I4:123 VT_I4:2"}));
        const struct
        {
            int code, value;
            CComVariant result; // VT_ERROR: none written
            const wchar_t* vk;
            const wchar_t* flag;
            const wchar_t* hide;
        } steps[] = {
            {123, 2, CComVariant(1), L"<none>", L"<none>", L"<none>"}, // unchanged: nothing written
            {-2, 1, CComVariant(DISP_E_PARAMNOTFOUND, VT_ERROR), L"<none>", L"<none>", L"<none>"},
            {65, 3, CComVariant(1), L"65", L"3", L"1"},
            {-3, 1, CComVariant(DISP_E_PARAMNOTFOUND, VT_ERROR), L"65", L"3", L"1"},
            {-1, 5, CComVariant(0), L"65", L"3", L"1"},
            {-3, 0, CComVariant(DISP_E_PARAMNOTFOUND, VT_ERROR), L"65", L"3", L"1"},
        };
        EXPECT_EQ(tree.Setting(L"VK_Code"), L"123");
        EXPECT_EQ(tree.Setting(L"VK_Flag"), L"2");
        EXPECT_EQ(tree.Setting(L"HideTray"), L"0");
        for (const wchar_t* key : {L"VK_Code", L"VK_Flag", L"HideTray"}) tree.WriteSetting(L"Setting", key, nullptr);
        for (const auto& s : steps)
        {
            SCOPED_TRACE(testing::Message() << s.code << ", " << s.value);
            CComVariant result(DISP_E_PARAMNOTFOUND, VT_ERROR);
            ASSERT_EQ(local.Call(L"setbosskey", CComVariant(s.code), CComVariant(s.value), &result), S_OK);
            EXPECT_EQ(result, s.result);
            EXPECT_EQ(tree.Setting(L"VK_Code"), s.vk);
            EXPECT_EQ(tree.Setting(L"VK_Flag"), s.flag);
            EXPECT_EQ(tree.Setting(L"HideTray"), s.hide);
        }
        EXPECT_EQ(local.hub->BossKeyVk(), 65);
        EXPECT_EQ(local.hub->BossKeyModifiers(), 3);
        // Arguments of other types give their 32-bit values.
        CComVariant result;
        ASSERT_EQ(local.Call(L"setbosskey", CComVariant(L"65"), CComVariant(3.0), &result), S_OK);
        EXPECT_EQ(result, CComVariant(1));

        // The stored key, held by the first hub, cannot be registered by a
        // second: the events still tell the stored values.
        LocalHub second;
        ASSERT_EQ(second.hr, S_OK);
        ASSERT_EQ(second.Call(L"init"), S_OK);
        EXPECT_EQ(second.sink.Lines({L"LoadBossKey"}),
                  (std::vector<std::wstring>{L"LoadBossKey VT_I4:-2 VT_I4:1", L"LoadBossKey VT_I4:65 VT_I4:3"}));
        EXPECT_EQ(second.hub->BossKeyVk(), -1);
    }
    // Each hub added the atom once and gave it back.
    EXPECT_EQ(::GlobalFindAtomW(names::kBossKeyAtomName), 0);

    // The next start registers the stored key.
    LocalHub local;
    ASSERT_EQ(local.hr, S_OK);
    ASSERT_EQ(local.Call(L"init"), S_OK);
    EXPECT_EQ(local.hub->BossKeyVk(), 65);
    EXPECT_EQ(local.hub->BossKeyModifiers(), 3);
}

TEST(MaindeskBossKey, ATakenKeyLeavesThePreviousOneRegistered)
{
    hubhost::ComApartment apartment;
    HubTree tree;
    TestWindow own(L"DeskshellTestHotKeys", L"hot keys", false);
    constexpr int kOwnCtrlF12 = 1;
    constexpr int kOwnA = 2;
    {
        LocalHub local;
        ASSERT_EQ(local.hr, S_OK);
        CComVariant result;
        ASSERT_EQ(local.Call(L"init"), S_OK);
        ASSERT_EQ(local.Call(L"setbosskey", CComVariant(65), CComVariant(3), &result), S_OK);
        ASSERT_EQ(result, CComVariant(1));
        ASSERT_TRUE(::RegisterHotKey(own.Handle(), kOwnCtrlF12, MOD_CONTROL, VK_F12));

        ASSERT_EQ(local.Call(L"setbosskey", CComVariant(123), CComVariant(2), &result), S_OK);
        EXPECT_EQ(result, CComVariant(0));
        EXPECT_EQ(tree.Setting(L"VK_Code"), L"65");
        EXPECT_EQ(tree.Setting(L"VK_Flag"), L"3");
        EXPECT_EQ(local.hub->BossKeyVk(), 65);
        // (65, 3) is the hub's again.
        EXPECT_FALSE(::RegisterHotKey(own.Handle(), kOwnA, MOD_ALT | MOD_CONTROL, 'A'));
        EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_HOTKEY_ALREADY_REGISTERED));
        ::UnregisterHotKey(own.Handle(), kOwnCtrlF12);
    }
    EXPECT_TRUE(::RegisterHotKey(own.Handle(), kOwnA, MOD_ALT | MOD_CONTROL, 'A'));
    ::UnregisterHotKey(own.Handle(), kOwnA);
}
