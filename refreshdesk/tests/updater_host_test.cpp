// Refreshdesk.dll hosted as the outside updater hosts it: a hubprobe copy named
// Selfrefresh.exe in a fixture tree (<tmp>\...\Program\ with the libraries and
// ZynConfig.ini, <tmp>\...\TempUpdate\UpdateFileList.xml), against a local
// update service, bus peers of the test's own, order events and mutexes under
// names of the test's own, and recorder copies for the programs the hub starts.
// Each case runs in a process of its own (the order-event prefix is per
// process).
#include "bus_peer.h"
#include "refreshdesk_test_util.h"

#include "common/handles.h"
#include "common/hub/hub_window.h"
#include "common/order_event.h"
#include "common/sha256.h"
#include "common/shared_names.h"
#include "common/tests/bus_test_util.h"
#include "platform/tool_standins/testkit/standin_kit.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/FixtureTree.h"
#include "testsupport/HttpTestServer.h"
#include "testsupport/StatTestServer.h"
#include "testsupport/ZipWriter.h"

#include <atlconv.h>

#include <gtest/gtest.h>

#include <json/json.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <mutex>
#include <thread>
#include <tuple>

using refreshdesk_test::Built;
using refreshdesk_test::ListItem;
using refreshdesk_test::ListSetting;
using refreshdesk_test::MakeList;
using refreshdesk_test::Peer;
using testsupport::HttpRoute;

namespace
{

const char kCheck[] = "/check_version.php";
const wchar_t kSettingsVariable[] = L"REFRESHDESK_TEST_SETTINGS";

std::string Narrow(const std::wstring& text)
{
    return std::string(CW2A(text.c_str(), CP_UTF8));
}

std::wstring Quote(const std::wstring& text)
{
    return L"\"" + text + L"\"";
}

std::string ReadFile(const std::wstring& path)
{
    std::ifstream in(std::filesystem::path(path), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

size_t CountOf(const std::string& text, const std::string& part)
{
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

// One updater fixture: the tree, the names, the update and statistics
// services, and the hub's test settings.
class Updater
{
public:
    Updater()
        : tree(L"updater"), bus(bustest::UniqueName(L"bus")), orderPrefix(bustest::UniqueName(L"order")),
          mainTitle(bustest::UniqueName(L"main")), updateTitle(bustest::UniqueName(L"update")),
          mainMutex(bustest::UniqueName(L"mainMutex")), playerMutex(bustest::UniqueName(L"playerMutex")),
          orderLog(bustest::TempPath(bustest::UniqueName(L"order") + L".log")),
          shellLog(bustest::TempPath(bustest::UniqueName(L"shell") + L".jsonl"))
    {
        tree.Copy(Built(L"hubprobe.exe"), L"Selfrefresh.exe");
        tree.Copy(Built(L"Refreshdesk.dll"));
        tree.Copy(Built(L"Fetchworks.dll"));
        tree.Copy(Built(L"minizip.dll"));
        std::filesystem::create_directories(std::filesystem::path(tree.Root() + names::kTempUpdateFolder));
        Config("[Setting]\r\nIsSupportVTX=1\r\nstat=0\r\n");
        EXPECT_TRUE(service.Start());
        EXPECT_TRUE(stat.Start());
        common::SetOrderEventPrefix(orderPrefix.c_str());
    }
    ~Updater() { ::SetEnvironmentVariableW(kSettingsVariable, nullptr); }

    std::wstring ListPath() const
    {
        return tree.Root() + names::kTempUpdateFolder + L"\\" + names::kUpdateFileListName;
    }
    std::wstring ConfigPath() const { return tree.Program() + names::kConfigIniName; }
    void Config(const std::string& ini) const { tree.Write(names::kConfigIniName, ini); }
    std::wstring Setting(const wchar_t* section, const wchar_t* key) const
    {
        return refreshdesk_test::IniValue(ConfigPath(), section, key);
    }
    void StoreList(const std::string& bytes) const
    {
        std::ofstream(std::filesystem::path(ListPath()), std::ios::binary) << bytes;
    }
    std::string StoredList() const { return ReadFile(ListPath()); }

    void Reply(HttpRoute route) { service.SetRoute(kCheck, std::move(route)); }
    void Reply(const std::string& body) { Reply(HttpRoute::Ok(body)); }

    std::wstring Settings() const
    {
        return L"bus=" + bus + L";orderPrefix=" + orderPrefix + L";mainTitle=" + mainTitle +
               L";updateTitle=" + updateTitle + L";mainMutex=" + mainMutex + L";playerMutex=" + playerMutex +
               L";updateHost=127.0.0.1:" + std::to_wstring(service.Port()) + L";stat=127.0.0.1:" +
               std::to_wstring(stat.Port()) + L";shellLog=" + shellLog + L";shellRun=1;" + extra;
    }

    // Runs the updater stand-in with the hub's steps; its output is the
    // transcript.
    atl_testing::ProcessResult Run(const std::wstring& steps, DWORD timeoutMs = 60000) const
    {
        ::SetEnvironmentVariableW(kSettingsVariable, Settings().c_str());
        return atl_testing::RunProcess(Quote(tree.Program() + L"Selfrefresh.exe") + L" Refreshdesk.dll " +
                                           refreshdesk_test::kClsidText + L" --timeout 30000 " + steps,
                                       tree.Program(), timeoutMs);
    }
    // The same on a thread of its own, for cases that act while it runs.
    std::future<atl_testing::ProcessResult> Start(const std::wstring& steps) const
    {
        ::SetEnvironmentVariableW(kSettingsVariable, Settings().c_str());
        return std::async(std::launch::async, [this, steps] { return Run(steps); });
    }
    // The hub's window, once the hosted hub made it.
    HWND WaitWindow() const
    {
        HWND window = nullptr;
        testsupport::WaitUntil([&] { return (window = hub::FindHubWindow(updateTitle.c_str())) != nullptr; }, 20000);
        return window;
    }
    // Posts a message to the hub's window.
    bool Post(UINT message) const
    {
        HWND window = WaitWindow();
        return window && ::PostMessageW(window, message, 0, 0);
    }

    std::unique_ptr<Peer> StartPeer(const std::wstring& name, const std::wstring& holdMutex = std::wstring(),
                                    DWORD lifetimeMs = 90000) const
    {
        auto peer = std::make_unique<Peer>(name, bus, orderLog, holdMutex, lifetimeMs);
        EXPECT_TRUE(peer->started) << Narrow(name);
        return peer;
    }
    // "<peer> <code> <text>" lines of every peer, in the order received; only
    // those of the given codes when some are given.
    std::vector<std::wstring> Order(std::initializer_list<int> codes = {}) const
    {
        std::vector<std::wstring> lines;
        for (const std::wstring& line : bustest::ReadLines(orderLog))
        {
            bool wanted = codes.size() == 0;
            for (int code : codes) wanted = wanted || line.find(L" " + Peer::Code(code) + L" ") != std::wstring::npos;
            if (wanted) lines.push_back(line);
        }
        return lines;
    }

    testsupport::FixtureTree tree;
    testsupport::HttpTestServer service;
    testsupport::StatTestServer stat;
    std::wstring bus, orderPrefix, mainTitle, updateTitle, mainMutex, playerMutex, orderLog, shellLog;
    std::wstring extra; // more settings, "key=value;..."
};

bool HasLine(const atl_testing::ProcessResult& r, const std::string& line)
{
    return r.output.find(line + "\n") != std::string::npos || r.output.find(line + "\r\n") != std::string::npos;
}

const char kInitOk[] = "call init -> 0x00000000  result=VT_EMPTY";
const char kQuitEvent[] = "event Quit p1=VT_EMPTY p2=VT_EMPTY thread=owner";

// A list with one item to fetch.
std::string ListToFetch(const ListSetting& s = ListSetting())
{
    return MakeList(s, {ListItem()});
}

} // namespace

TEST(UpdaterOutcome, EachReplyEndsAsItShould)
{
    const std::string stored = MakeList(ListSetting(), {ListItem()}) + "<!-- stored -->";
    const std::string upToDate = [] {
        ListItem item;
        item.newVersion = item.fileVersion;
        return MakeList(ListSetting(), {item});
    }();
    auto status = [](int code, std::string body) {
        HttpRoute r = HttpRoute::Ok(std::move(body));
        r.status = code;
        r.reason = "Error";
        return r;
    };
    auto silent = [] {
        HttpRoute r;
        r.silent = true;
        return r;
    };
    struct Case
    {
        const char* what;
        HttpRoute reply;
        const char* code;      // IPC_UPDATE_QUIT's text
        const char* init;      // INIT's answer
        bool listKept;         // the stored list is unchanged
    };
    const Case cases[] = {
        {"empty", HttpRoute::Ok(""), "1", "0x00000000", true},
        {"not XML", HttpRoute::Ok("busy, try later"), "2", "0x00000000", true},
        {"a blank first", HttpRoute::Ok(" " + upToDate), "2", "0x00000000", true},
        {"byte-order mark", HttpRoute::Ok("\xEF\xBB\xBF" + upToDate), "4", "0x00000000", false},
        {"broken XML", HttpRoute::Ok("<?xml version=\"1.0\"?><update><updateItems></update>"), "3", "0x00000000",
         true},
        {"no updateItems", HttpRoute::Ok(MakeList(ListSetting(), {}, false)), "3", "0x80004005", true},
        {"500 with a list", status(500, upToDate), "1", "0x00000000", true},
        {"over the cap", HttpRoute::Ok(upToDate + std::string(3000, ' ')), "1", "0x00000000", true},
        {"silent", silent(), "1", "0x00000000", true},
        {"nothing to fetch", HttpRoute::Ok(upToDate), "4", "0x00000000", false},
    };
    Updater updater;
    updater.extra = L"replyCapBytes=2048;httpTimeoutMs=1500";
    auto riduvedoz = updater.StartPeer(names::kPeerRiduvedoz);
    size_t quits = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        updater.StoreList(stored);
        updater.Reply(c.reply);
        const atl_testing::ProcessResult r = updater.Run(L"call init");
        ASSERT_TRUE(r.finished) << r.output;
        EXPECT_TRUE(HasLine(r, std::string("call init -> ") + c.init + "  result=VT_EMPTY")) << r.output;
        EXPECT_TRUE(HasLine(r, kQuitEvent)) << r.output;
        EXPECT_EQ(CountOf(r.output, "event Show "), 0u) << r.output;
        ASSERT_TRUE(riduvedoz->WaitFor(IPC_UPDATE_QUIT, ++quits, 5000));
        EXPECT_EQ(riduvedoz->Texts(IPC_UPDATE_QUIT).back(), std::wstring(ATL::CA2W(c.code)));
        EXPECT_EQ(updater.StoredList() == stored, c.listKept);
    }
    EXPECT_EQ(updater.service.Count(kCheck), static_cast<int>(std::size(cases)));
}

TEST(UpdaterOutcome, QuitCodeReachesEveryPeerInOrder)
{
    Updater updater;
    updater.Reply("");
    auto main = updater.StartPeer(names::kPeerMainHub);
    auto player = updater.StartPeer(names::kPeerPlayer);
    auto riduvedoz = updater.StartPeer(names::kPeerRiduvedoz);
    const atl_testing::ProcessResult r = updater.Run(L"call init");
    EXPECT_TRUE(HasLine(r, kQuitEvent)) << r.output;
    const std::vector<std::wstring> expected = {L"zorevo 0x2010 1", L"moonreel 0x2010 1", L"riduvedoz 0x2010 1"};
    EXPECT_EQ(updater.Order(), expected);
}

TEST(UpdaterRequest, TargetBodyAndHeader)
{
    Updater updater;
    updater.Config("[Setting]\r\nIsSupportVTX=1\r\nstat=0\r\nProVersion=2.0.1.5\r\nChannel=a&b #c\r\n"
                   "Customize=DZ_LOMA\r\n[Selector]\r\nmgrtype=1\r\nExpress=0\r\n");
    updater.Reply("");
    const std::string stored = "<?xml version=\"1.0\"?>\r\n<update>\x01\xFF</update>\r\n";
    updater.StoreList(stored);
    ASSERT_TRUE(updater.Run(L"call init").finished);
    std::filesystem::remove(std::filesystem::path(updater.ListPath()));
    ASSERT_TRUE(updater.Run(L"call init").finished);

    const std::vector<testsupport::HttpRequestRecord> requests = updater.service.Requests();
    ASSERT_EQ(requests.size(), 2u);
    const testsupport::HttpRequestRecord& first = requests[0];
    EXPECT_EQ(first.method, "POST");
    EXPECT_EQ(first.Header("content-type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(first.body, "xml=" + stored);
    EXPECT_EQ(requests[1].body, "xml=");

    wchar_t cpu[256] = {};
    DWORD size = sizeof(cpu);
    ::RegGetValueW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0",
                   L"ProcessorNameString", RRF_RT_REG_SZ, nullptr, cpu, &size);
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"ver", "2.0.1.5"}, {"type", "1"},      {"os_bit", "64"},   {"exp", "0"},
        {"vtx", "1"},       {"cpu", Narrow(cpu)}, {"cnl", "a&b #c"}, {"uc", "DZ_LOMA"},
    };
    EXPECT_EQ(first.target.rfind("/check_version.php?", 0), 0u) << first.target;
    EXPECT_EQ(refreshdesk_test::QueryPairs(first.target), expected) << first.target;
}

TEST(UpdaterItems, OnlyValidItemsAreCounted)
{
    Updater updater;
    updater.Config("[Setting]\r\nIsSupportVTX=1\r\nstat=0\r\nShowUpdateWnd=1\r\n");
    std::vector<ListItem> items(5);
    items[1].fileName = "..\\x";
    items[2].newVersion = items[2].fileVersion;
    items[3].sha256 = "-";
    items[4].fileName = "Second.zip";
    updater.Reply(MakeList(ListSetting(), items));
    auto main = updater.StartPeer(names::kPeerMainHub, updater.mainMutex);
    SetOrderEvent(names::kOrderMainHubReady);
    SetOrderEvent(names::kOrderUpdateBridgeReady);
    auto r = updater.Start(L"call init wait Quit");
    ASSERT_TRUE(main->WaitFor(IPC_SET_COUNT, 1, 30000));
    EXPECT_EQ(main->Texts(IPC_SET_COUNT).front(), L"2");
    updater.Post(WM_UPDATER_QUIT);
    const atl_testing::ProcessResult result = r.get();
    const size_t show = result.output.find("event Show p1=VT_EMPTY p2=VT_EMPTY");
    const size_t count = result.output.find("event SetCount p1=VT_I4:2 p2=VT_EMPTY thread=owner");
    EXPECT_NE(show, std::string::npos) << result.output;
    EXPECT_NE(count, std::string::npos) << result.output;
    EXPECT_LT(show, count) << result.output;
}

TEST(UpdaterSettings, ReplyChangesSettingsAndTellsThePeers)
{
    Updater updater;
    updater.Config("[Setting]\r\nIsSupportVTX=1\r\nstat=0\r\nCustomize=DZ_MIRAB\r\nLevelToVersion=old\r\n"
                   "[Selector]\r\nExpress=1\r\nmgrtype=0\r\n");
    auto main = updater.StartPeer(names::kPeerMainHub);
    auto player = updater.StartPeer(names::kPeerPlayer);
    auto riduvedoz = updater.StartPeer(names::kPeerRiduvedoz);

    // Express edition, a move to the main edition, the other engine, news.
    ListSetting s;
    s.version = "3.0.0.7";
    s.mgrType = "1";
    s.updateMode = "1";
    s.mainVerUp = "1";
    s.customize = "DZ_MIRAB";
    s.news = {"caf\xC3\xA9 opens", "second"};
    updater.Reply(MakeList(s, {}));
    ASSERT_TRUE(HasLine(updater.Run(L"call init"), kQuitEvent));
    EXPECT_EQ(updater.Setting(names::kSectionSetting, names::kKeyShowType), L"1");
    EXPECT_EQ(updater.Setting(names::kSectionSetting, names::kKeyCustomize), L"DZ_ORNA");
    EXPECT_EQ(updater.Setting(names::kSectionSelector, names::kKeyMgrType), L"1");
    EXPECT_EQ(updater.Setting(names::kSectionSetting, names::kKeyLevelToVersion), L"3.0.0.7");
    EXPECT_NE(updater.StoredList().find("<customize>DZ_ORNA</customize>"), std::string::npos)
        << updater.StoredList();
    for (Peer* peer : {main.get(), player.get()})
    {
        EXPECT_EQ(peer->Texts(IPC_SET_MGR_TYPE), std::vector<std::wstring>{L"1"});
        EXPECT_EQ(peer->Texts(IPC_UPDATE_SET_URL), std::vector<std::wstring>{L"http://pages.example/b"});
        EXPECT_EQ(peer->Texts(IPC_UPDATE_SET_SILENT), std::vector<std::wstring>{L"1"});
        const std::vector<std::wstring> news = {L"caf\u00E9 opens", L"second"};
        EXPECT_EQ(peer->Texts(IPC_UPDATE_SET_NEWS), news);
    }
    EXPECT_TRUE(riduvedoz->Texts(IPC_UPDATE_SET_URL).empty());
    const std::vector<std::wstring> order = updater.Order();
    ASSERT_GE(order.size(), 2u);
    EXPECT_EQ(order[0], L"zorevo 0x2009 1");
    EXPECT_EQ(order[1], L"moonreel 0x2009 1");

    // The next check sends the new edition; the engine type 2 has no page; a
    // line break in a server text writes nothing.
    s.mainVerUp = "0";
    s.customize = "DZ_ORNA";
    s.mgrType = "2";
    s.version = "4.0&#13;&#10;Injected=1";
    s.news.clear();
    updater.Reply(MakeList(s, {}));
    ASSERT_TRUE(HasLine(updater.Run(L"call init"), kQuitEvent));
    const std::vector<testsupport::HttpRequestRecord> requests = updater.service.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_NE(requests[1].target.find("&uc=DZ%5FORNA"), std::string::npos) << requests[1].target;
    EXPECT_EQ(main->Texts(IPC_UPDATE_SET_URL).back(), L"");
    EXPECT_EQ(updater.Setting(names::kSectionSetting, names::kKeyLevelToVersion), L"3.0.0.7");
    EXPECT_EQ(updater.Setting(names::kSectionSetting, L"Injected"), L"<none>");
    EXPECT_EQ(updater.Setting(names::kSectionSelector, names::kKeyMgrType), L"2");

    // updateMode 2: no update this time, nothing sent or written.
    const size_t urls = main->Texts(IPC_UPDATE_SET_URL).size();
    s.version = "5.0";
    s.updateMode = "2";
    s.news = {"never"};
    updater.Reply(MakeList(s, {ListItem()}));
    ASSERT_TRUE(updater.Run(L"call init").finished);
    ASSERT_TRUE(riduvedoz->WaitFor(IPC_UPDATE_QUIT, 3, 5000));
    EXPECT_EQ(riduvedoz->Texts(IPC_UPDATE_QUIT).back(), L"4");
    EXPECT_EQ(main->Texts(IPC_UPDATE_SET_URL).size(), urls);
    EXPECT_EQ(main->Texts(IPC_UPDATE_SET_NEWS).size(), 2u);
    EXPECT_EQ(main->Texts(IPC_SET_MGR_TYPE).size(), 2u);
    EXPECT_EQ(main->Texts(IPC_UPDATE_SET_SILENT).size(), 2u);
    EXPECT_EQ(updater.Setting(names::kSectionSetting, names::kKeyLevelToVersion), L"3.0.0.7");
}

TEST(UpdaterPeers, NoPeerNoWaitAndTheDownloadsStartInInit)
{
    Updater updater;
    updater.Config("[Setting]\r\nIsSupportVTX=1\r\nstat=1\r\n");
    updater.extra = L"peerWaitMs=60000";
    updater.Reply(ListToFetch());
    auto r = updater.Start(L"call init call downloadfile wait Quit");
    ASSERT_TRUE(updater.stat.WaitFor("bid=2021", 2, 30000));
    updater.Post(WM_UPDATER_QUIT);
    const atl_testing::ProcessResult result = r.get();
    EXPECT_TRUE(HasLine(result, kInitOk)) << result.output;
    EXPECT_EQ(CountOf(result.output, "event Show "), 0u) << result.output;
    const std::vector<std::string> started = updater.stat.QueriesStartingWith("bid=2021");
    ASSERT_EQ(started.size(), 2u);
    EXPECT_EQ(refreshdesk_test::DecodeQueryValue(testsupport::QueryValue(started[0], "p[p1]")), "2.0.0.1");
}

TEST(UpdaterPeers, TheMainHubIsToldOnlyAfterItsBridgeIsReady)
{
    Updater updater;
    updater.Config("[Setting]\r\nIsSupportVTX=1\r\nstat=1\r\n");
    auto main = updater.StartPeer(names::kPeerMainHub, updater.mainMutex);
    auto riduvedoz = updater.StartPeer(names::kPeerRiduvedoz);
    updater.Reply(ListToFetch());
    auto r = updater.Start(L"call init wait Quit");

    // INIT waits for the main hub's start-up point before the check...
    ::Sleep(1500);
    EXPECT_EQ(updater.service.Count(kCheck), 0);
    SetOrderEvent(names::kOrderMainHubReady);
    ASSERT_TRUE(updater.service.WaitForCount(kCheck, 1, 10000));
    // ... and for the bridge's point before IPC_UPDATE_READY.
    ::Sleep(1500);
    EXPECT_TRUE(main->Texts(IPC_UPDATE_READY).empty());
    SetOrderEvent(names::kOrderUpdateBridgeReady);
    ASSERT_TRUE(main->WaitFor(IPC_SET_COUNT, 1, 10000));
    updater.Post(WM_UPDATER_QUIT);
    const atl_testing::ProcessResult result = r.get();
    EXPECT_TRUE(HasLine(result, kInitOk)) << result.output;
    const std::vector<std::wstring> expected = {L"zorevo 0x2000 ", L"riduvedoz 0x2000 ", L"zorevo 0x2001 1",
                                                L"riduvedoz 0x2001 1", L"zorevo 0x2010 0", L"riduvedoz 0x2010 0"};
    EXPECT_EQ(updater.Order({IPC_UPDATE_READY, IPC_SET_COUNT, IPC_UPDATE_QUIT}), expected);
    EXPECT_TRUE(updater.stat.QueriesStartingWith("bid=2021").empty()); // a peer runs: no download by itself
}

TEST(UpdaterPeers, ThePlayerGetsItsOwnReadyAfterTheBridgesPoint)
{
    Updater updater;
    auto main = updater.StartPeer(names::kPeerMainHub, updater.mainMutex);
    auto player = updater.StartPeer(names::kPeerPlayer, updater.playerMutex);
    auto riduvedoz = updater.StartPeer(names::kPeerRiduvedoz);
    updater.Reply(ListToFetch());
    SetOrderEvent(names::kOrderMainHubReady);
    auto r = updater.Start(L"call init wait Quit");
    ASSERT_TRUE(updater.service.WaitForCount(kCheck, 1, 20000));
    ::Sleep(1000);
    EXPECT_TRUE(player->Texts(IPC_UPDATE_READY).empty());
    SetOrderEvent(names::kOrderUpdateBridgeReady);
    ASSERT_TRUE(riduvedoz->WaitFor(IPC_SET_COUNT, 1, 10000));
    updater.Post(WM_UPDATER_QUIT);
    r.get();
    const std::vector<std::wstring> order = updater.Order({IPC_UPDATE_READY, IPC_SET_COUNT});
    ASSERT_GE(order.size(), 6u);
    const std::vector<std::wstring> first(order.begin(), order.begin() + 6);
    const std::vector<std::wstring> expected = {L"zorevo 0x2000 ",    L"moonreel 0x2000 ",  L"riduvedoz 0x2000 ",
                                                L"zorevo 0x2001 1",   L"moonreel 0x2001 1", L"riduvedoz 0x2001 1"};
    EXPECT_EQ(first, expected);
}

TEST(UpdaterPeers, AStartUpPointNeverSetHoldsInitOnlyWhileItsPeerRunsAndAtMostTheBound)
{
    struct Case
    {
        const char* what;
        DWORD peerWaitMs;
        DWORD peerLifetimeMs; // the main shell's mutex goes with its peer
        DWORD minMs, maxMs;   // until the update check
    } cases[] = {
        {"the bound", 2000, 60000, 1800, 20000},
        {"the peer goes", 60000, 3000, 0, 20000},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        Updater updater;
        updater.extra = L"peerWaitMs=" + std::to_wstring(c.peerWaitMs);
        updater.Reply(ListToFetch());
        auto main = updater.StartPeer(names::kPeerMainHub, updater.mainMutex, c.peerLifetimeMs);
        const ULONGLONG start = ::GetTickCount64();
        auto r = updater.Start(L"call init wait Quit");
        ASSERT_TRUE(updater.service.WaitForCount(kCheck, 1, 30000));
        const ULONGLONG took = ::GetTickCount64() - start;
        EXPECT_GE(took, c.minMs);
        EXPECT_LE(took, c.maxMs);
        updater.Post(WM_UPDATER_QUIT);
        EXPECT_TRUE(HasLine(r.get(), kInitOk));
    }
}

TEST(UpdaterBundling, TheBundlingEditionBeginsByItself)
{
    Updater updater;
    updater.Config("[Setting]\r\nIsSupportVTX=1\r\nstat=0\r\nShowUpdateWnd=1\r\nCustomize=DZ_VERIT\r\n"
                   "[Selector]\r\nExpress=1\r\n");
    updater.Reply(ListToFetch());
    const atl_testing::ProcessResult r = updater.Run(L"call init wait UpdateClick");
    EXPECT_EQ(r.exitCode, 0u) << r.output;
    EXPECT_TRUE(HasLine(r, "event UpdateClick p1=VT_EMPTY p2=VT_EMPTY thread=owner")) << r.output;
}

namespace
{

// A window of the main hub's title on a thread of the test: it records
// WM_QUIT_FOR_UPDATE, or, hung, never reads its messages for `hangMs`.
class MainWindowStub
{
public:
    MainWindowStub(const std::wstring& title, DWORD hangMs) : m_title(title), m_hangMs(hangMs)
    {
        m_thread = std::thread([this] { Run(); });
        testsupport::WaitUntil([this] { return m_ready.load(); }, 10000);
    }
    ~MainWindowStub()
    {
        m_stop = true;
        m_thread.join();
    }
    std::vector<std::pair<WPARAM, LPARAM>> Received()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_received;
    }

private:
    static LRESULT CALLBACK Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
    {
        auto* self = reinterpret_cast<MainWindowStub*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
        if (self && message == WM_QUIT_FOR_UPDATE)
        {
            std::lock_guard<std::mutex> lock(self->m_lock);
            self->m_received.emplace_back(wParam, lParam);
            return 0;
        }
        return ::DefWindowProcW(window, message, wParam, lParam);
    }

    void Run()
    {
        WNDCLASSW wc = {};
        wc.lpfnWndProc = Proc;
        wc.hInstance = ::GetModuleHandleW(nullptr);
        wc.lpszClassName = L"RefreshdeskTestMainStub";
        ::RegisterClassW(&wc);
        HWND window = ::CreateWindowExW(0, wc.lpszClassName, m_title.c_str(), 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                        wc.hInstance, nullptr);
        ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
        m_ready = true;
        if (m_hangMs) ::Sleep(m_hangMs);
        while (!m_stop)
        {
            ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
            MSG msg;
            while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageW(&msg);
        }
        ::DestroyWindow(window);
    }

    std::wstring m_title;
    DWORD m_hangMs;
    std::atomic<bool> m_ready{false}, m_stop{false};
    std::mutex m_lock;
    std::vector<std::pair<WPARAM, LPARAM>> m_received;
    std::thread m_thread;
};

} // namespace

TEST(UpdaterMessages, BeginFollowsTheUpdateWindowSetting)
{
    struct Case
    {
        const char* showUpdateWnd;
        bool click;    // "UpdateClick" fired
        size_t starts; // statistics events 2021
    } cases[] = {{"1", true, 0}, {"0", false, 1}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.showUpdateWnd);
        Updater updater;
        updater.Config(std::string("[Setting]\r\nIsSupportVTX=1\r\nstat=1\r\nShowUpdateWnd=") + c.showUpdateWnd +
                       "\r\n");
        auto main = updater.StartPeer(names::kPeerMainHub, updater.mainMutex);
        SetOrderEvent(names::kOrderMainHubReady);
        SetOrderEvent(names::kOrderUpdateBridgeReady);
        updater.Reply(ListToFetch());
        auto r = updater.Start(L"call init wait Quit");
        ASSERT_TRUE(main->WaitFor(IPC_SET_COUNT, 1, 30000));
        updater.Post(WM_UPDATER_BEGIN);
        updater.Post(WM_UPDATER_QUIT);
        const atl_testing::ProcessResult result = r.get();
        EXPECT_EQ(HasLine(result, "event UpdateClick p1=VT_EMPTY p2=VT_EMPTY thread=owner"), c.click)
            << result.output;
        EXPECT_EQ(updater.stat.QueriesStartingWith("bid=2021").size(), c.starts);
    }
}

TEST(UpdaterMessages, QuitBeforeAnyOutcomeSendsZeroAndMayComeTwice)
{
    Updater updater;
    auto riduvedoz = updater.StartPeer(names::kPeerRiduvedoz);
    auto r = updater.Start(L"wait Quit wait Quit");
    ASSERT_TRUE(updater.Post(WM_UPDATER_QUIT));
    ASSERT_TRUE(updater.Post(WM_UPDATER_QUIT));
    const atl_testing::ProcessResult result = r.get();
    EXPECT_EQ(result.exitCode, 0u) << result.output;
    EXPECT_EQ(CountOf(result.output, kQuitEvent), 2u) << result.output;
    ASSERT_TRUE(riduvedoz->WaitFor(IPC_UPDATE_QUIT, 2, 5000));
    EXPECT_EQ(riduvedoz->Texts(IPC_UPDATE_QUIT), (std::vector<std::wstring>{L"0", L"0"}));
}

TEST(UpdaterMessages, ActivateAsksTheMainHubToQuitForTheUpdateWithinTheBound)
{
    struct Case
    {
        const char* what;
        DWORD hangMs;
        size_t received;
    } cases[] = {{"answering", 0, 1}, {"hung", 12000, 0}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        Updater updater;
        MainWindowStub stub(updater.mainTitle, c.hangMs);
        auto r = updater.Start(L"wait Quit");
        ASSERT_TRUE(updater.Post(WM_ACTIVATE_MAIN_WND));
        const ULONGLONG start = ::GetTickCount64();
        ASSERT_TRUE(updater.Post(WM_UPDATER_QUIT));
        const atl_testing::ProcessResult result = r.get();
        const ULONGLONG took = ::GetTickCount64() - start;
        EXPECT_TRUE(HasLine(result, kQuitEvent)) << result.output;
        EXPECT_LT(took, 9000u);
        const auto received = stub.Received();
        ASSERT_EQ(received.size(), c.received);
        if (c.received)
        {
            EXPECT_EQ(received[0], (std::pair<WPARAM, LPARAM>(1, 0)));
        }
    }
}

TEST(UpdaterStartup, TheProbeRunsUnlessVirtualisationIsKnownEnabled)
{
    struct Case
    {
        const char* stored;  // IsSupportVTX before INIT
        const char* written; // what the probe writes; null: it must not run
    } cases[] = {{"1", nullptr}, {"null", "3"}, {"0", "2"}, {"2", "0"}, {"3", "1"}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.stored);
        Updater updater;
        updater.Config(std::string("[Setting]\r\nstat=0\r\nIsSupportVTX=") + c.stored + "\r\n");
        standins::ToolCopy probe = standins::ToolCopy::Recorder(updater.tree.Program(), names::kVtprobeExe);
        ASSERT_TRUE(probe.Install());
        Json::Value scenario(Json::objectValue);
        if (c.written)
        {
            Json::Value write(Json::objectValue);
            write["file"] = "ZynConfig.ini";
            write["section"] = "Setting";
            write["key"] = "IsSupportVTX";
            write["value"] = c.written;
            scenario["writeIni"].append(write);
            scenario["exit"] = std::atoi(c.written);
        }
        probe.WriteScenario(scenario);
        updater.Reply("");
        ASSERT_TRUE(updater.Run(L"call init").finished);
        EXPECT_EQ(probe.Records().size(), c.written ? 1u : 0u);
        const std::vector<testsupport::HttpRequestRecord> requests = updater.service.Requests();
        ASSERT_EQ(requests.size(), 1u);
        const std::string vtx = c.written ? c.written : "1";
        EXPECT_NE(requests[0].target.find("&vtx=" + vtx + "&"), std::string::npos) << requests[0].target;
        if (c.written)
        {
            const std::string launches = ReadFile(updater.shellLog);
            EXPECT_NE(launches.find("Vtprobe.exe"), std::string::npos) << launches;
            EXPECT_NE(launches.find("\"show\":0"), std::string::npos) << launches;
        }
    }
}

TEST(UpdaterStartup, AHangingProbeHoldsInitOnlyUpToTheBound)
{
    Updater updater;
    updater.Config("[Setting]\r\nstat=0\r\nIsSupportVTX=0\r\n");
    updater.extra = L"vtprobeWaitMs=1500";
    standins::ToolCopy probe = standins::ToolCopy::Recorder(updater.tree.Program(), names::kVtprobeExe);
    ASSERT_TRUE(probe.Install());
    Json::Value scenario(Json::objectValue);
    scenario["hang"] = true;
    probe.WriteScenario(scenario);
    updater.Reply("");
    const ULONGLONG start = ::GetTickCount64();
    const atl_testing::ProcessResult r = updater.Run(L"call init");
    const ULONGLONG took = ::GetTickCount64() - start;
    EXPECT_TRUE(HasLine(r, kQuitEvent)) << r.output;
    EXPECT_GE(took, 1500u);
    EXPECT_LT(took, 20000u);
    EXPECT_EQ(updater.service.Count(kCheck), 1);
    const std::vector<Json::Value> records = probe.Records();
    ASSERT_EQ(records.size(), 1u);
    standins::EndProcess(records[0]["pid"].asUInt());
}

TEST(UpdaterEndToEnd, FromTheCheckToTheAppliedUpdateWithRealDownloads)
{
    Updater updater;
    const std::string recorder = ReadFile(Built(L"tool_standins\\recorder.exe"));
    ASSERT_FALSE(recorder.empty());
    const std::wstring zipPath = updater.tree.Root() + L"Program.zip";
    ASSERT_TRUE(testsupport::MakeZip(zipPath, {{"Program/run.exe", recorder}, {"Program/new.dll", "new"}}));
    const std::string zip = ReadFile(zipPath);
    // Every file comes from the local server: the update files and the runtimes.
    updater.service.SetRoute("/files/Program.zip", HttpRoute::Ok(zip));
    updater.service.SetRoute("/files/setup.exe", HttpRoute::Ok(recorder));
    updater.service.SetRoute("/kelvo/vcredist_x86.exe", HttpRoute::Ok(recorder));
    updater.service.SetRoute("/kelvo/vcredist_x64.exe", HttpRoute::Ok(recorder));
    ListItem archive;
    archive.fileUrl = updater.service.Url("/files/Program.zip");
    archive.runFile = "Program\\run.exe";
    archive.sha256 = common::Sha256Hex(zip.data(), zip.size());
    ListItem installer;
    installer.fileName = "setup.exe";
    installer.fileType = ".exe";
    installer.fileUrl = updater.service.Url("/files/setup.exe");
    installer.sha256 = common::Sha256Hex(recorder.data(), recorder.size());
    ListSetting setting;
    setting.version = "3.0.0.1";
    updater.Reply(MakeList(setting, {archive, installer}));
    updater.Config("[Setting]\r\nIsSupportVTX=1\r\nstat=0\r\nOriVersion=1.0.0.9\r\n[Selector]\r\nExpress=1\r\n");
    const std::wstring digest = std::wstring(ATL::CA2W(installer.sha256.c_str()));
    updater.extra = L"sdkFolder=" + Built(L"download_sdk") + L";runtimeHost=127.0.0.1:" +
                    std::to_wstring(updater.service.Port()) + L";runtimeSha256=vcredist_x86.exe=" + digest +
                    L"|vcredist_x64.exe=" + digest + L";is64=1;memoryBytes=4294967296";
    auto riduvedoz = updater.StartPeer(names::kPeerRiduvedoz);
    // The download SDK stand-in fetches over the network in the updater's process.
    ::SetEnvironmentVariableW(L"DOWNLOAD_SDK_STANDIN_MODE", L"network");
    const atl_testing::ProcessResult r = updater.Run(L"call init wait Quit", 120000);
    ::SetEnvironmentVariableW(L"DOWNLOAD_SDK_STANDIN_MODE", nullptr);
    ASSERT_TRUE(r.finished) << r.output;
    EXPECT_TRUE(HasLine(r, kInitOk)) << r.output;
    EXPECT_TRUE(HasLine(r, "event AllFileComplete p1=VT_EMPTY p2=VT_EMPTY thread=owner")) << r.output;
    EXPECT_TRUE(HasLine(r, "event UpdateFinish p1=VT_EMPTY p2=VT_EMPTY thread=owner")) << r.output;
    ASSERT_TRUE(riduvedoz->WaitFor(IPC_UPDATE_QUIT, 1, 10000));
    EXPECT_EQ(riduvedoz->Texts(IPC_UPDATE_QUIT), std::vector<std::wstring>{L"5"});
    EXPECT_EQ(riduvedoz->Texts(IPC_FILE_COMPLETE).size(), 4u);

    // Installed in list order: the runtimes first, then the update's files.
    const std::wstring temp = updater.tree.Root() + names::kTempUpdateFolder;
    std::vector<Json::Int64> order;
    for (const auto& [folder, name, args] :
         std::vector<std::tuple<std::wstring, std::wstring, std::vector<std::wstring>>>{
             {temp, L"vcredist_x86.exe", {L"/q"}},
             {temp, L"vcredist_x64.exe", {L"/q"}},
             {temp + L"\\Program", L"run.exe", {}},
             {temp, L"setup.exe", {L"/q"}}})
    {
        SCOPED_TRACE(Narrow(name));
        const std::vector<Json::Value> records = standins::ToolCopy::Recorder(folder, name).Records();
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(standins::RecordArgs(records[0]), args);
        order.push_back(records[0]["order"].asInt64());
    }
    EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
    EXPECT_EQ(ReadFile(temp + L"\\Program\\new.dll"), "new");
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(temp + L"\\Program.zip")));

    const std::string list = updater.StoredList();
    EXPECT_EQ(CountOf(list, "<fileVersion>1.0.0.2</fileVersion>"), 2u) << list;
    EXPECT_NE(list.find("<oriVersion>1.0.0.9</oriVersion>"), std::string::npos) << list;
    EXPECT_EQ(updater.Setting(names::kSectionSelector, names::kKeyExpress), L"0");
    EXPECT_EQ(updater.Setting(names::kSectionSetting, names::kKeyProVersion), L"3.0.0.1");
}
