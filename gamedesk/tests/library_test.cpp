// The game library in the test's own process: the information file, loading
// the AppData folders, adoption of the package name, icons, the maps, delayed
// starts and STARTGAME. The library's state is process-wide, so each case is a
// process of its own.
#include "gamedesk/app_item.h"
#include "gamedesk/app_mgr.h"
#include "gamedesk/gamedesk_settings.h"
#include "gamedesk/library_state.h"
#include "library_fixture.h"
#include "local_hub.h"

#include "atl/testing/script_host.h"
#include "common/handles.h"
#include "common/ini.h"
#include "common/typecrate_loader.h"
#include "fetchworks/TestHooks.h"
#include "platform/download_sdk/sdk_standin.h"
#include "testsupport/FixtureTree.h"
#include "testsupport/HttpTestServer.h"
#include "testsupport/LogCapture.h"
#include "testsupport/MessagePump.h"

#include <log4cplus/loglevel.h>

#include <atlconv.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "FileDownloadManager.h"

using gamedesk::CAppItem;
using gamedesk_test::LocalHub;
using gamedesk_test::ReadFile;
using gamedesk_test::WriteFile;
namespace fs = std::filesystem;

using namespace gamedesk_test;

TEST(AppItemInfoFile, ReadsWholeValuesWritesCheckedOnesAndResolvesTheIcon)
{
    hubhost::ComApartment apartment;
    ASSERT_TRUE(LoadTypecrateDll((atl_testing::ProgramFolder() + L"typecrate.dll").c_str()));
    testsupport::FixtureTree tree;
    const fs::path appData = fs::path(tree.Root()) / L"AppData";
    gamedesk::g_strAppDataRoot = appData.wstring().c_str();
    const std::string longValue = "http://cdn.example/a.apk?sig=" + std::string(300, 'x');
    WriteFile(appData / L"com.example.game" / L"com.example.game.ini",
              Info({"pkg_name=com.example.game", "game_id=42", ("download_url=" + longValue).c_str(),
                    "icon=com.example.game.png"}));

    CAppItem item(L"com.example.game");
    const std::wstring dir = (appData / L"com.example.game").wstring();
    EXPECT_EQ(W(item.Dir()), dir);
    EXPECT_EQ(W(item.InfoPath()), dir + L"\\com.example.game.ini");
    EXPECT_EQ(W(item.ApkPath()), dir + L"\\com.example.game.apk");
    EXPECT_EQ(W(item.PkgName()), L"com.example.game");
    EXPECT_EQ(W(item.GameId()), L"42");
    // Whole values, wide and narrow; a missing key reads "".
    EXPECT_EQ(item.ReadInfoA(L"download_url"), longValue);
    EXPECT_EQ(W(item.ReadInfoW(L"download_url")), std::wstring(CA2W(longValue.c_str())));
    EXPECT_EQ(W(item.ReadInfoW(L"game_name")), L"");

    // A round trip (the profile functions keep an ANSI file in the thread's
    // code page); a value that would add a line is refused.
    const std::wstring name = L"Board game 2";
    EXPECT_TRUE(item.WriteInfo(L"game_name", name.c_str()));
    EXPECT_EQ(W(item.ReadInfoW(L"game_name")), name);
    EXPECT_FALSE(item.WriteInfo(L"game_name", L"x\r\n[Other]"));
    EXPECT_EQ(W(item.ReadInfoW(L"game_name")), name);

    // The icon: relative within the folder, a full path and nothing as they are.
    EXPECT_EQ(W(item.ResolvePath(L"com.example.game.png")), dir + L"\\com.example.game.png");
    EXPECT_EQ(W(item.ResolvePath(L"C:\\icons\\x.png")), L"C:\\icons\\x.png");
    EXPECT_EQ(W(item.ResolvePath(L"")), L"");
    CStringW icon;
    item.Info().GetMapItem("icon").GetText(icon);
    EXPECT_EQ(W(icon), dir + L"\\com.example.game.png");

    // No information file: everything reads "" and nothing is written.
    CAppItem empty;
    EXPECT_TRUE(empty.InfoPath().IsEmpty());
    EXPECT_FALSE(empty.WriteInfo(L"game_name", L"x"));
    EXPECT_EQ(W(empty.ReadInfoW(L"pkg_name")), L"");
    CAppItem missing(L"com.missing.game");
    EXPECT_EQ(W(missing.ReadInfoW(L"pkg_name")), L"");
    EXPECT_FALSE(fs::exists(appData / L"com.missing.game"));

    // Ready only for exactly game_state 3 and game_pro 100.
    struct Ready
    {
        const char* state;
        const char* pro;
        bool complete;
    };
    const Ready table[] = {{"3", "100", true}, {"3", "99", false}, {"0", "100", false},
                           {"2", "100", false}, {"", "", false},   {"4", "100", false}};
    for (const Ready& r : table)
    {
        SCOPED_TRACE(std::string(r.state) + "/" + r.pro);
        WriteFile(appData / L"com.ready.game" / L"com.ready.game.ini",
                  Info({"pkg_name=com.ready.game", (std::string("game_state=") + r.state).c_str(),
                        (std::string("game_pro=") + r.pro).c_str()}));
        CAppItem ready(L"com.ready.game");
        EXPECT_EQ(ready.IsComplete(), r.complete);
    }
}

TEST(GameLibrary, LoadsTheFirstLevelGameFoldersOnce)
{
    hubhost::ComApartment apartment;
    LocalHub local;
    ASSERT_EQ(local.hr, S_OK);
    Library library(local);
    library.Game(L"com.ready.game", Info({"pkg_name=com.ready.game", "game_id=100", "game_state=3", "game_pro=100",
                                          "game_version=1.2.3", "game_name=Ready", "icon=com.ready.game.png"}));
    WriteFile(library.AppData() / L"com.ready.game" / L"com.ready.game.png", "PNG");
    WriteFile(library.AppData() / L"com.ready.game" / L"html" / L"html.ini", Info({"pkg_name=com.html.game"}));
    library.Game(L"com.pending.one", Info({"pkg_name=com.pending.one", "game_id=501", "game_state=3", "game_pro=99"}));
    library.Game(L"com.pending.two", Info({"pkg_name=com.pending.two", "game_id=502", "game_state=0", "game_pro=40"}));
    library.Game(L"1001", Info({"pkg_name=com.dup.game", "game_id=601", "game_state=3", "game_pro=100"}));
    library.Game(L"1002", Info({"pkg_name=com.dup.game", "game_id=602", "game_state=3", "game_pro=100"}));
    const std::string bundle = "[Setting]\r\ndesklink=1\r\n";
    WriteFile(library.AppData() / L"ZynLnk" / L"ZynLnk.ini", bundle);
    WriteFile(library.AppData() / L"a" / L"b" / L"b.ini", Info({"pkg_name=com.nested.game"}));
    library.Game(L"evil", Info({"pkg_name=..\\x", "game_state=3", "game_pro=100"}));

    ASSERT_EQ(library.Init(), S_OK);
    const DWORD owner = ::GetCurrentThreadId();

    EXPECT_EQ(Keys(gamedesk::g_mapReady), (std::vector<std::wstring>{L"com.dup.game", L"com.ready.game"}));
    EXPECT_EQ(Keys(gamedesk::g_mapPending), (std::vector<std::wstring>{L"501", L"502"}));
    EXPECT_EQ(local.sink.Count(L"AppInfoComplete"), 4u);
    for (const gamedesk_test::Event& e : local.sink.events) EXPECT_EQ(e.thread, owner);

    // The ready game: its properties, with their types, then its icon.
    const gamedesk_test::Event* ready = nullptr;
    size_t readyIndex = 0;
    for (size_t i = 0; i < local.sink.events.size(); ++i)
        if (local.sink.events[i].name == L"AppInfoComplete" &&
            Member(local.sink.events[i].param1, L"pkg_name") == CComVariant(L"com.ready.game"))
        {
            ready = &local.sink.events[i];
            readyIndex = i;
        }
    ASSERT_NE(ready, nullptr);
    EXPECT_EQ(ready->param2.vt, VT_UI4);
    EXPECT_EQ(ready->param2.ulVal, 1u);
    EXPECT_EQ(Member(ready->param1, L"key"), CComVariant(L"com.ready.game"));
    EXPECT_EQ(Member(ready->param1, L"game_pro"), CComVariant(100L));
    EXPECT_EQ(Member(ready->param1, L"game_pro").vt, VT_I4);
    EXPECT_EQ(Member(ready->param1, L"game_state"), CComVariant(3L));
    EXPECT_EQ(Member(ready->param1, L"game_version"), CComVariant(L"1.2.3"));
    EXPECT_EQ(Member(ready->param1, L"game_name"), CComVariant(L"Ready"));
    EXPECT_EQ(Member(ready->param1, L"game_id"), CComVariant(L"100"));
    const std::wstring icon = (library.AppData() / L"com.ready.game" / L"com.ready.game.png").wstring();
    EXPECT_EQ(Member(ready->param1, L"icon"), CComVariant(icon.c_str()));
    ASSERT_LT(readyIndex + 1, local.sink.events.size());
    EXPECT_EQ(local.sink.events[readyIndex + 1].Line(),
              L"AppIconComplete VT_BSTR:com.ready.game VT_BSTR:" + icon);

    // One folder of the duplicate package took its name; the other fired the
    // tip and kept its own.
    const std::vector<std::wstring> tips = local.sink.Lines({L"SetupLocalApkTip"});
    ASSERT_EQ(tips.size(), 1u);
    const bool firstWon = tips[0] == L"SetupLocalApkTip VT_BSTR:1002 VT_EMPTY";
    EXPECT_TRUE(firstWon || tips[0] == L"SetupLocalApkTip VT_BSTR:1001 VT_EMPTY") << CW2A(tips[0].c_str()).c_str();
    EXPECT_TRUE(fs::exists(library.AppData() / L"com.dup.game" / L"com.dup.game.ini"));
    EXPECT_TRUE(fs::exists(library.AppData() / (firstWon ? L"1002" : L"1001")));
    EXPECT_FALSE(fs::exists(library.AppData() / (firstWon ? L"1001" : L"1002")));

    // The bundle list, nested folders and a hostile package are left alone.
    EXPECT_EQ(ReadFile(library.AppData() / L"ZynLnk" / L"ZynLnk.ini"), bundle);
    EXPECT_FALSE(fs::exists(library.AppData() / L".ini"));
    EXPECT_TRUE(fs::exists(library.AppData() / L"a" / L"b" / L"b.ini"));
    EXPECT_TRUE(fs::exists(library.AppData() / L"evil" / L"evil.ini"));
    EXPECT_FALSE(fs::exists(library.AppData() / L"x"));
    EXPECT_FALSE(fs::exists(fs::path(library.Tree().Root()) / L"x"));
    for (const gamedesk_test::Event& e : local.sink.events)
        for (const wchar_t* other : {L"ZynLnk", L"nested", L"html", L"evil", L"x"})
            EXPECT_NE(hubhost::FormatVariant(e.param1), std::wstring(L"VT_BSTR:") + other);

    // A second INIT walks again: each known game fires the tip, nothing else.
    local.sink.Clear();
    ASSERT_EQ(local.Call(L"LOADAPP"), S_OK);
    EXPECT_EQ(local.sink.Count(L"AppInfoComplete"), 0u);
    EXPECT_EQ(local.sink.Count(L"SetupLocalApkTip"), 5u);
    EXPECT_EQ(Keys(gamedesk::g_mapReady).size(), 2u);
}

TEST(GameLibrary, AdoptsAFolderNamedByIdUnderItsPackage)
{
    hubhost::ComApartment apartment;
    LocalHub local;
    ASSERT_EQ(local.hr, S_OK);
    Library library(local);
    ASSERT_EQ(library.Init(), S_OK);
    const fs::path root = library.AppData();
    const char* address = "download_url=http://cdn.example/dl/game-v2.apk?sig=1";

    library.Game(L"12345", Info({"pkg_name=com.example.game", "game_id=12345", address, "icon=ic_launcher.png"}));
    WriteFile(root / L"12345" / L"game-v2.apk", "APK");
    WriteFile(root / L"12345" / L"ic_launcher.png", "PNG");
    library.Game(L"com.same.game", Info({"pkg_name=com.same.game", "game_id=2", address, "icon=ic.png"}));
    WriteFile(root / L"com.same.game" / L"game-v2.apk", "APK");
    WriteFile(root / L"com.same.game" / L"ic.png", "PNG");
    library.Game(L"777", Info({"pkg_name=com.taken.game", "game_id=777", address}));
    WriteFile(root / L"777" / L"game-v2.apk", "APK");
    fs::create_directories(root / L"com.taken.game");
    library.Game(L"888", Info({"pkg_name=com.noicon.game", "game_id=888", address, "icon=missing.png"}));
    WriteFile(root / L"888" / L"game-v2.apk", "APK");

    testsupport::LogCapture log;
    struct Case
    {
        const wchar_t* key;
        const wchar_t* dir;   // the folder afterwards
        const char* apk;      // the package file's name afterwards
        const char* file;     // the record "file" afterwards
        const char* icon;     // the record "icon" afterwards
        bool entered;
    };
    const Case cases[] = {
        {L"12345", L"com.example.game", "com.example.game.apk", "http://cdn.example/dl/game-v2.apk?sig=1",
         "com.example.game.png", true},
        {L"com.same.game", L"com.same.game", "game-v2.apk", "", "ic.png", true},
        {L"777", L"777", "game-v2.apk", "", "", false},
        {L"888", L"com.noicon.game", "com.noicon.game.apk", "http://cdn.example/dl/game-v2.apk?sig=1", "missing.png",
         true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(CW2A(c.key).c_str());
        CAppItem* item = local.hub->CreateItem(c.key, 1);
        EXPECT_EQ(item != nullptr, c.entered);
        const fs::path dir = root / c.dir;
        const std::wstring iniName = std::wstring(c.entered ? c.dir : c.key) + L".ini";
        EXPECT_TRUE(fs::exists(dir / iniName));
        EXPECT_TRUE(fs::exists(dir / c.apk));
        const std::wstring ini = (dir / iniName).wstring();
        EXPECT_EQ(W(common::ReadIniString(ini.c_str(), L"AppInfo", L"file", L"")), std::wstring(CA2W(c.file)));
        EXPECT_EQ(W(common::ReadIniString(ini.c_str(), L"AppInfo", L"icon", L"")), std::wstring(CA2W(c.icon)));
        if (!item) continue;
        EXPECT_EQ(W(item->Dir()), dir.wstring());
        EXPECT_EQ(W(item->InfoPath()), ini);
        EXPECT_EQ(W(item->ApkPath()), dir.wstring() + L"\\" + c.key + L".apk");
        if (std::wstring(c.key) != c.dir)
        {
            EXPECT_FALSE(fs::exists(root / c.key));
        }
    }
    EXPECT_TRUE(fs::exists(root / L"com.example.game" / L"com.example.game.png"));
    EXPECT_FALSE(fs::exists(root / L"com.example.game" / L"12345.ini"));
    EXPECT_TRUE(fs::exists(root / L"com.same.game" / L"ic.png"));
    EXPECT_TRUE(fs::is_empty(root / L"com.taken.game"));
    EXPECT_TRUE(log.Has(L"is not moved", log4cplus::WARN_LOG_LEVEL));
    EXPECT_EQ(gamedesk::g_mapPending.count(L"12345"), 1u);
}

TEST(GameLibrary, IconsComeFromTheFolderOrTheWorker)
{
    testsupport::HttpTestServer server;
    ASSERT_TRUE(server.Start());
    server.SetRoute("/icon.png", testsupport::HttpRoute::Ok("PNGDATA"));
    testsupport::HttpRoute notFound;
    notFound.status = 404;
    notFound.reason = "Not Found";
    notFound.body = "<html><body>404 Not Found</body></html>";
    server.SetRoute("/missing.png", notFound);
    testsupport::HttpRoute silent;
    silent.silent = true;
    server.SetRoute("/silent.png", silent);
    // localhost: Wine names a cache file after the address's last dot.
    auto url = [&](const char* path) { return "pic_icon_72=http://localhost:" + std::to_string(server.Port()) + path; };
    gamedesk::GamedeskTest().iconDownloadMs = 1500;

    hubhost::ComApartment apartment;
    LocalHub local;
    ASSERT_EQ(local.hr, S_OK);
    Library library(local);
    ASSERT_EQ(library.Init(), S_OK);
    const fs::path root = library.AppData();
    const DWORD owner = ::GetCurrentThreadId();
    testsupport::LogCapture log;
    auto pump = [&](const std::function<bool()>& done) { return testsupport::PumpUntil(done, 20000); };

    // Present: both events before CreateItem returns, on this thread.
    library.Game(L"com.icon.here", Info({"pkg_name=com.icon.here", "game_id=1", "icon=com.icon.here.png",
                                         url("/icon.png").c_str()}));
    WriteFile(root / L"com.icon.here" / L"com.icon.here.png", "OLD");
    ASSERT_NE(local.hub->CreateItem(L"com.icon.here", 1), nullptr);
    EXPECT_EQ(local.sink.Lines({L"AppInfoComplete", L"AppIconComplete"}).size(), 2u);
    EXPECT_EQ(local.sink.events.back().Line(),
              L"AppIconComplete VT_BSTR:com.icon.here VT_BSTR:" + (root / L"com.icon.here" / L"com.icon.here.png").wstring());
    EXPECT_EQ(server.Count("/icon.png"), 0);
    local.sink.Clear();

    // Missing and served (with a query after the extension): later, on this
    // thread, saved as <package><extension>.
    library.Game(L"com.icon.get", Info({"pkg_name=com.icon.get", "game_id=2", "icon=com.icon.get.png",
                                        url("/icon.png?x=1").c_str()}));
    ASSERT_NE(local.hub->CreateItem(L"com.icon.get", 1), nullptr);
    EXPECT_EQ(local.sink.Count(L"AppIconComplete"), 0u);
    ASSERT_TRUE(pump([&] { return local.sink.Count(L"AppIconComplete") == 1; }));
    const fs::path got = root / L"com.icon.get" / L"com.icon.get.png";
    EXPECT_EQ(local.sink.events.back().Line(), L"AppIconComplete VT_BSTR:com.icon.get VT_BSTR:" + got.wstring());
    EXPECT_EQ(local.sink.events.back().thread, owner);
    EXPECT_EQ(ReadFile(got), "PNGDATA");
    local.sink.Clear();

    // Failures: no file and no event. The worker says why in one WARN line.
    struct Failure
    {
        const char* pkg;
        std::string address;
        const wchar_t* why;
        int requests; // of the route, "" for none
        const char* route;
    };
    const Failure failures[] = {
        {"com.icon.gone", url("/missing.png"), L"HTTP 404", 1, "/missing.png"},
        {"com.icon.file", "pic_icon_72=file:///C:/x.png", L"not a web address", 0, ""},
        {"com.icon.slow", url("/silent.png"), L"too slow", 1, "/silent.png"},
    };
    for (const Failure& f : failures)
    {
        SCOPED_TRACE(f.pkg);
        const std::wstring pkg = static_cast<LPWSTR>(CA2W(f.pkg));
        // Games still downloading, each under its own game id.
        library.Game(pkg, Info({("pkg_name=" + std::string(f.pkg)).c_str(), ("game_id=" + std::string(f.pkg)).c_str(),
                                f.address.c_str()}));
        const ULONGLONG start = ::GetTickCount64();
        ASSERT_NE(local.hub->CreateItem(pkg.c_str(), 1), nullptr);
        EXPECT_TRUE(pump([&] { return log.Has(L"the icon of " + pkg); }));
        EXPECT_TRUE(log.Has(f.why, log4cplus::WARN_LOG_LEVEL));
        EXPECT_LT(::GetTickCount64() - start, 10000u);
        if (*f.route)
        {
            EXPECT_GE(server.Count(f.route), f.requests);
        }
        testsupport::PumpFor(100);
        EXPECT_EQ(local.sink.Count(L"AppIconComplete"), 0u);
        // Only the information file is left in the folder.
        size_t files = 0;
        for (const auto& entry : fs::directory_iterator(root / pkg)) files += entry.is_regular_file();
        EXPECT_EQ(files, 1u);
    }
    // No address: no worker at all.
    library.Game(L"com.icon.none", Info({"pkg_name=com.icon.none", "game_id=3"}));
    ASSERT_NE(local.hub->CreateItem(L"com.icon.none", 1), nullptr);
    testsupport::PumpFor(200);
    EXPECT_EQ(local.sink.Count(L"AppIconComplete"), 0u);
    EXPECT_FALSE(log.Has(L"com.icon.none", log4cplus::WARN_LOG_LEVEL));
    EXPECT_TRUE(server.Stop());
}

TEST(GameLibrary, DeleteAppCancelsRemovesAndForgets)
{
    hubhost::ComApartment apartment;
    LocalHub local;
    ASSERT_EQ(local.hr, S_OK);
    Library library(local);
    library.Game(L"com.del.game", Info({"pkg_name=com.del.game", "game_id=701", "game_state=3", "game_pro=100"}));
    library.Game(L"com.held.game", Info({"pkg_name=com.held.game", "game_id=702", "game_state=0", "game_pro=10",
                                         "download_url=http://held.test/held.apk"}));
    ASSERT_EQ(library.Init(), S_OK);
    gamedesk::CAppMgr& hub = *local.hub;
    CAppItem* del = hub.FindItemByPkg(L"com.del.game");
    ASSERT_NE(del, nullptr);
    hub.EnterPending(L"http://info.test/701.js", del);
    local.sink.Clear();

    // A ready game: the event, the folder gone, nothing found any more.
    CComVariant result(12345);
    EXPECT_EQ(local.Call(L"DELETEAPP", CComVariant(L"com.del.game"), hubhost::Missing(), &result), S_OK);
    EXPECT_EQ(result, CComVariant(12345));
    EXPECT_EQ(local.sink.Lines(), (std::vector<std::wstring>{L"UnInstallGame VT_BSTR:com.del.game VT_EMPTY"}));
    EXPECT_FALSE(fs::exists(library.AppData() / L"com.del.game"));
    for (const wchar_t* key : {L"com.del.game", L"701", L"http://info.test/701.js"})
    {
        EXPECT_EQ(hub.FindItem(key), nullptr) << CW2A(key).c_str();
        EXPECT_EQ(hub.FindItemByPkg(key), nullptr) << CW2A(key).c_str();
    }
    EXPECT_TRUE(del->IsDeleted());
    local.sink.Clear();

    // An unknown package: 1 and nothing fired.
    testsupport::LogCapture log;
    EXPECT_EQ(local.Call(L"DELETEAPP", CComVariant(L"com.none.game")), S_FALSE);
    EXPECT_TRUE(local.sink.events.empty());
    EXPECT_TRUE(log.Has(L"Failed Key = com.none.game", log4cplus::DEBUG_LOG_LEVEL));

    // A game whose package the engine holds: the task is cancelled first, and a
    // report that arrives afterwards is ignored.
    CAppItem* held = hub.FindItemByPkg(L"com.held.game");
    ASSERT_NE(held, nullptr);
    const common::unique_hmodule sdk = gamedesk_test::HoldSdkTasks("held.test");
    ASSERT_TRUE(sdk);
    FileDownloadSetting request;
    request.strUrl = "http://held.test/held.apk";
    request.strSavePath = std::string(CW2A(held->Dir())) + "\\com.held.game.apk";
    request.nDownType = DOWNLOAD_TYPE_SDK;
    request.nReserved1 = request.nReserved2 = 1;
    ASSERT_EQ(CFileDownloadManager::DownloadFile(&held->ApkFileEvents(), &request), 0);
    auto tasks = [] {
        std::vector<char> buffer(1 << 16);
        const int n = FetchworksTest_Snapshot(buffer.data(), static_cast<int>(buffer.size()));
        std::string text(buffer.data(), n > 0 ? static_cast<size_t>(n) : 0);
        size_t count = 0;
        for (size_t at = text.find("task\t"); at != std::string::npos; at = text.find("task\t", at + 1))
            count += text.find("http://held.test/held.apk", at) < text.find('\n', at);
        return count;
    };
    ASSERT_TRUE(testsupport::PumpUntil([&] { return tasks() == 1; }, 10000));
    EXPECT_EQ(local.Call(L"DELETEAPP", CComVariant(L"com.held.game")), S_OK);
    EXPECT_EQ(tasks(), 0u);
    EXPECT_FALSE(fs::exists(library.AppData() / L"com.held.game"));
    FileDownloadStatus late;
    late.nState = DOWNLOAD_COMPLETED;
    late.strUrl = request.strUrl;
    EXPECT_EQ(held->ApkFileEvents().OnDownloadStatusChanged(&late), 0);
    EXPECT_EQ(held->InfoFileEvents().OnDownloadStatusChanged(&late), 0);
    EXPECT_TRUE(log.Has(L"a report for a deleted game is ignored", log4cplus::DEBUG_LOG_LEVEL));
    EXPECT_FALSE(fs::exists(library.AppData() / L"com.held.game"));

    // RemoveItem clears every entry of an item entered under several keys.
    library.Game(L"com.many.game", Info({"pkg_name=com.many.game", "game_id=703", "game_state=3", "game_pro=100"}));
    CAppItem* many = hub.CreateItem(L"com.many.game", 1);
    ASSERT_NE(many, nullptr);
    hub.EnterPending(L"703", many);
    hub.EnterPending(L"http://info.test/703.js", many);
    gamedesk::g_mapUpdate.emplace(L"com.many.game", many);
    EXPECT_EQ(hub.RemoveItem(L"com.many.game"), 1);
    for (const gamedesk::ItemMap* map : {&gamedesk::g_mapReady, &gamedesk::g_mapPending, &gamedesk::g_mapUpdate})
        for (const auto& entry : *map) EXPECT_NE(entry.second, many) << CW2A(entry.first.c_str()).c_str();
    EXPECT_EQ(hub.RemoveItem(L"com.many.game"), 0);
}

TEST(GameLibrary, DelayedStartsWaitForAReadyGame)
{
    hubhost::ComApartment apartment;
    LocalHub local;
    ASSERT_EQ(local.hr, S_OK);
    Library library(local);
    library.Game(L"com.delay.one", Info({"pkg_name=com.delay.one", "game_id=811", "game_pro=50"}));
    library.Game(L"com.delay.two", Info({"pkg_name=com.delay.two", "game_id=812", "game_pro=50"}));
    library.Game(L"com.delay.three", Info({"pkg_name=com.delay.three", "game_id=813", "game_pro=50"}));
    library.Game(L"com.delay.ready", Info({"pkg_name=com.delay.ready", "game_id=814", "game_state=3",
                                           "game_pro=100"}));
    ASSERT_EQ(library.Init(), S_OK);
    gamedesk::CAppMgr& hub = *local.hub;
    hub.EnterPending(L"http://info.test/813.js", hub.FindItemByPkg(L"com.delay.three"));

    // The delay key by game id, by package and by the address it was asked by.
    struct Case
    {
        const wchar_t* pkg;
        const wchar_t* key;
    };
    const Case cases[] = {{L"com.delay.one", L"811"},
                          {L"com.delay.two", L"com.delay.two"},
                          {L"com.delay.three", L"http://info.test/813.js"}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(CW2A(c.key).c_str());
        local.sink.Clear();
        CAppItem* item = hub.FindItemByPkg(c.pkg);
        ASSERT_NE(item, nullptr);
        hub.SetDelayKey(c.key);
        EXPECT_TRUE(hub.IsDelayRunKey(c.key));
        hub.RunDelayApp();
        EXPECT_TRUE(local.sink.events.empty());
        EXPECT_EQ(W(hub.DelayKey()), c.key);
        EXPECT_EQ(hub.OnItemReady(item), 1);
        EXPECT_EQ(local.sink.Lines(), (std::vector<std::wstring>{std::wstring(L"PlayApkGame VT_BSTR:") + c.pkg +
                                                                 L" VT_BSTR:0"}));
        EXPECT_TRUE(hub.DelayKey().IsEmpty());
        EXPECT_EQ(gamedesk::g_mapReady.at(c.pkg), item);
        for (const auto& entry : gamedesk::g_mapPending) EXPECT_NE(entry.second, item);
    }

    // Another key: ready, but nothing starts and the key stays.
    local.sink.Clear();
    hub.SetDelayKey(L"com.other.game");
    gamedesk::g_mapPending.emplace(L"900", hub.FindItemByPkg(L"com.delay.one"));
    EXPECT_EQ(hub.OnItemReady(hub.FindItemByPkg(L"com.delay.one")), 1);
    EXPECT_TRUE(local.sink.events.empty());
    EXPECT_EQ(gamedesk::g_mapPending.count(L"900"), 0u);

    // A ready game starts at once; STARTGAME clears the key.
    hub.SetDelayKey(L"814");
    hub.RunDelayApp();
    EXPECT_EQ(local.sink.Lines(), (std::vector<std::wstring>{L"PlayApkGame VT_BSTR:com.delay.ready VT_BSTR:0"}));
    EXPECT_TRUE(hub.DelayKey().IsEmpty());
}

TEST(GameLibrary, StartGameTakesOnlyPackageNames)
{
    hubhost::ComApartment apartment;
    LocalHub local;
    ASSERT_EQ(local.hr, S_OK);
    testsupport::LogCapture log;

    struct Case
    {
        CComVariant key;
        bool starts;
    };
    const Case cases[] = {{CComVariant(L"com.example.game"), true}, {CComVariant(L".."), false},
                          {CComVariant(L"a\\b"), false},            {CComVariant(L""), false},
                          {CComVariant(L"con.x"), false},           {CComVariant(7), false},
                          {hubhost::Missing(), false}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(CW2A(hubhost::FormatVariant(c.key).c_str()).c_str());
        local.sink.Clear();
        local.hub->SetDelayKey(L"kept");
        CComVariant result(12345);
        EXPECT_EQ(local.Call(L"STARTGAME", c.key, CComVariant(L"1"), &result), S_OK);
        EXPECT_EQ(result, CComVariant(12345));
        if (c.starts)
        {
            EXPECT_EQ(local.sink.Lines(),
                      (std::vector<std::wstring>{L"PlayApkGame VT_BSTR:com.example.game VT_BSTR:0"}));
            EXPECT_TRUE(local.hub->DelayKey().IsEmpty());
            EXPECT_TRUE(log.Has(L"CmdStart[3]:  com.example.game", log4cplus::INFO_LOG_LEVEL));
            EXPECT_TRUE(log.Has(L"CmdStart[4]:  com.example.game", log4cplus::INFO_LOG_LEVEL));
        }
        else
        {
            EXPECT_TRUE(local.sink.events.empty());
            EXPECT_EQ(W(local.hub->DelayKey()), L"kept");
        }
    }
    size_t warnings = 0;
    for (const testsupport::LogRecord& r : log.Records())
        warnings += r.level == log4cplus::WARN_LOG_LEVEL && r.message.find(L"not a package name") != std::wstring::npos;
    EXPECT_EQ(warnings, 6u);

    // RUNAPP does nothing, for a known game or not.
    local.sink.Clear();
    EXPECT_EQ(local.Call(L"RUNAPP", CComVariant(L"com.example.game")), S_OK);
    EXPECT_TRUE(local.sink.events.empty());
}
