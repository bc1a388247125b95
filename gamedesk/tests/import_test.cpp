// Games entering the library from outside, in the test's own process: local
// APKs through aapt (its stand-in), game information replies, the commands
// that fetch them, and plain file downloads. The library's state is
// process-wide, so each case is a process of its own.
#include "gamedesk/app_item.h"
#include "gamedesk/app_mgr.h"
#include "gamedesk/gamedesk_settings.h"
#include "gamedesk/library_state.h"
#include "local_hub.h"

#include "atl/testing/script_host.h"
#include "common/ini.h"
#include "common/path_guard.h"
#include "common/service_hosts.h"
#include "common/stat_report.h"
#include "common/sys_util.h"
#include "fetchworks/TestHooks.h"
#include "platform/download_sdk/sdk_standin.h"
#include "platform/tool_standins/testkit/standin_kit.h"
#include "testsupport/FixtureTree.h"
#include "testsupport/HttpTestServer.h"
#include "testsupport/LogCapture.h"
#include "testsupport/MessagePump.h"
#include "testsupport/StatTestServer.h"
#include "testsupport/ZipWriter.h"

#include <log4cplus/loglevel.h>

#include <atlconv.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <algorithm>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "FileDownloadManager.h"

using gamedesk::CAppItem;
using gamedesk_test::IniValue;
using gamedesk_test::LocalHub;
using gamedesk_test::ReadFile;
using gamedesk_test::WriteFile;
namespace fs = std::filesystem;

namespace
{

std::string Utf8(const std::wstring& text)
{
    return std::string(CW2A(text.c_str(), CP_UTF8));
}

std::wstring W(const CStringW& text)
{
    return std::wstring(text.GetString(), static_cast<size_t>(text.GetLength()));
}

// An information file's text as UTF-8 (the files are UTF-16 with a BOM).
std::string IniText(const fs::path& ini)
{
    const std::string bytes = ReadFile(ini);
    if (bytes.size() < 2 || bytes.compare(0, 2, "\xFF\xFE") != 0) return bytes;
    const std::wstring text(reinterpret_cast<const wchar_t*>(bytes.data() + 2), (bytes.size() - 2) / 2);
    return Utf8(text);
}

// The keys of an information file's lines, in their order.
std::vector<std::string> IniKeys(const fs::path& ini)
{
    std::vector<std::string> keys;
    std::istringstream in(IniText(ini));
    for (std::string line; std::getline(in, line);)
    {
        const size_t eq = line.find('=');
        if (eq != std::string::npos) keys.push_back(line.substr(0, eq));
    }
    return keys;
}

// aapt's listing of a game.
std::string Listing(const std::string& pkg, const std::string& label = "Game")
{
    return "package: name='" + pkg + "' versionCode='1' versionName='1.0'\n"
           "application-label:'" + label + "'\n"
           "application-icon-240:'res/drawable/icon.png'\n"
           "application: label='" + label + "' icon='res/drawable/app.png'\n"
           "launchable-activity: name='" + pkg + ".Main'  label='' icon=''\n";
}

// An APK that carries its listing (the aapt stand-in reads it) and an icon.
void WriteApk(const std::wstring& path, const std::string& listing)
{
    fs::create_directories(fs::path(path).parent_path());
    ASSERT_TRUE(testsupport::MakeZip(path, {{"aapt-badging.txt", listing}, {"res/drawable/icon.png", "PNGDATA"}}));
}

bool Pump(const std::function<bool()>& done, DWORD ms = 20000)
{
    return testsupport::PumpUntil(done, ms);
}

std::vector<std::wstring> Entries(const fs::path& folder)
{
    std::vector<std::wstring> names;
    if (!fs::exists(folder)) return names;
    for (const auto& e : fs::recursive_directory_iterator(folder)) names.push_back(e.path().wstring());
    std::sort(names.begin(), names.end());
    return names;
}

std::string EngineTasks()
{
    std::vector<char> buffer(1 << 16);
    const int n = FetchworksTest_Snapshot(buffer.data(), static_cast<int>(buffer.size()));
    if (n < 0 || n >= static_cast<int>(buffer.size())) return "<no answer>";
    std::istringstream in(std::string(buffer.data(), static_cast<size_t>(n)));
    std::string tasks;
    for (std::string line; std::getline(in, line);)
        if (line.rfind("task", 0) == 0) tasks += line + "\n";
    return tasks;
}

// A product tree with the aapt stand-in as Program\aapt.exe, whose hub was
// given its folder and initialised.
class ImportTree
{
    testsupport::FixtureTree m_tree; // first: the stand-in's copy lies in it

public:
    explicit ImportTree(LocalHub& local) : aapt(standins::ToolCopy::Aapt(m_tree.Program())), m_local(local)
    {
        m_tree.Copy(atl_testing::ProgramFolder() + L"typecrate.dll");
        m_installed = aapt.Install();
    }
    bool Init()
    {
        return m_installed && SUCCEEDED(m_local.SetProDir(m_tree.Program())) && m_local.Call(L"INIT") == S_OK;
    }
    fs::path Root() const { return fs::path(m_tree.Root()); }
    fs::path AppData() const { return Root() / L"AppData"; }
    std::wstring Apk(const std::wstring& name, const std::string& listing) const
    {
        const std::wstring path = (Root() / L"in" / name).wstring();
        WriteApk(path, listing);
        return path;
    }
    std::wstring AppCount() const
    {
        return W(common::ReadIniString((m_tree.Program() + L"LocalConfig.ini").c_str(), L"Setting", L"AppCount",
                                       L"<none>"));
    }

    standins::ToolCopy aapt;

private:
    LocalHub& m_local;
    bool m_installed = false;
};

// The process's statistics go to `stats` (before the reporter's first use).
bool AimStatistics(testsupport::StatTestServer& stats)
{
    return stats.Start() && common::UseStatServerForTest(L"127.0.0.1:" + std::to_wstring(stats.Port()));
}

HRESULT Import(LocalHub& local, const std::wstring& apk, const VARIANT& start = hubhost::Missing())
{
    return local.Call(L"CREATEITEMFROMAPK", CComVariant(apk.c_str()), start);
}

} // namespace

TEST(ApkBadging, OneTableThroughTheStandin)
{
    hubhost::ComApartment apartment;
    LocalHub local;
    ImportTree tree(local);
    ASSERT_TRUE(tree.Init());

    const std::wstring game = L"\u6e38\u620f";
    std::string locales;
    while (locales.size() < 30 * 1024) locales += "application-label-xx-r" + std::to_string(locales.size()) + ":'X'\n";
    struct Case
    {
        const char* name;
        std::string listing;
        std::wstring label, icon, activity;
    };
    const Case cases[] = {
        {"zh_CN beside a plain label",
         "package: name='p.q'\napplication-label:'Plain'\napplication-label-zh_CN:'" + Utf8(game) +
             "'\napplication-label-zh:'Zh'\n",
         game, L"", L""},
        {"only zh", "package: name='p.q'\napplication-label-zh:'Zh'\n", L"Zh", L"", L""},
        {"only plain", "package: name='p.q'\napplication-label:'Plain'\n", L"Plain", L"", L""},
        {"no icon-240", "package: name='p.q'\napplication: label='A' icon='res/app.png'\n", L"", L"res/app.png", L""},
        {"30 KB of locales before the activity",
         "package: name='p.q'\n" + locales + "application-icon-240:'res/i.png'\nlaunchable-activity: name='p.q.M'\n",
         L"", L"res/i.png", L"p.q.M"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::wstring apk = tree.Apk(L"game.apk", c.listing);
        const common::ApkBadging facts = local.hub->ReadBadging(apk.c_str());
        EXPECT_EQ(W(facts.package), L"p.q");
        EXPECT_EQ(W(facts.label), c.label);
        EXPECT_EQ(W(facts.icon), c.icon);
        EXPECT_EQ(W(facts.activity), c.activity);
        EXPECT_EQ(W(local.hub->GetApkActivity(apk.c_str())), c.activity);
    }

    // Blanks, "%TEMP%" and "&" reach aapt as one unchanged argument.
    const std::wstring odd = tree.Apk(L"my %TEMP% & games\\a b.apk", Listing("com.odd.game"));
    EXPECT_EQ(W(local.hub->ReadBadging(odd.c_str()).package), L"com.odd.game");
    const auto records = tree.aapt.Records();
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(standins::RecordArgs(records.back()), (std::vector<std::wstring>{L"dump", L"badging", odd}));
    for (const Json::Value& record : records)
        EXPECT_FALSE(standins::IsProcessRunning(record["pid"].asUInt())) << "aapt was left running";
}

TEST(ApkImport, RefusedApksAnswerOneAndWriteNothing)
{
    hubhost::ComApartment apartment;
    LocalHub local;
    ImportTree tree(local);
    ASSERT_TRUE(tree.Init());
    const std::wstring noPackage = tree.Apk(L"none.apk", "application-label:'No package'\n");
    const std::wstring badPackage = tree.Apk(L"bad.apk", Listing("..\\x"));
    const std::wstring good = tree.Apk(L"good.apk", Listing("com.example.good"));
    // aapt's record lies beside it: only AppData counts.
    const std::vector<std::wstring> before = Entries(tree.AppData());

    EXPECT_EQ(local.Call(L"CREATEITEMFROMAPK", CComVariant(7)), S_FALSE);
    EXPECT_EQ(Import(local, (tree.Root() / L"in" / L"missing.apk").wstring()), S_FALSE);
    EXPECT_EQ(Import(local, noPackage), S_FALSE);
    EXPECT_EQ(Import(local, badPackage), S_FALSE);
    EXPECT_EQ(Entries(tree.AppData()), before);
    EXPECT_FALSE(fs::exists(tree.Root() / L"x"));
    EXPECT_FALSE(fs::exists(tree.Root() / L"in" / L"x"));
    EXPECT_EQ(tree.AppCount(), L"<none>");
    EXPECT_TRUE(local.sink.events.empty());

    // A hanging aapt: 1 at the shortened bound, and aapt is ended.
    gamedesk::GamedeskTest().aaptMs = 1500;
    Json::Value hang;
    hang["hang"] = true;
    tree.aapt.WriteScenario(hang);
    DWORD start = ::GetTickCount();
    EXPECT_EQ(Import(local, good), S_FALSE);
    const DWORD elapsed = ::GetTickCount() - start;
    EXPECT_GE(elapsed, 1400u);
    EXPECT_LT(elapsed, 15000u);
    const DWORD pid = tree.aapt.Records().back()["pid"].asUInt();
    EXPECT_TRUE(Pump([&] { return !standins::IsProcessRunning(pid); }, 10000));

    // No aapt: 1 at once.
    ASSERT_TRUE(::DeleteFileW(tree.aapt.Path().c_str()));
    start = ::GetTickCount();
    EXPECT_EQ(Import(local, good), S_FALSE);
    EXPECT_LT(::GetTickCount() - start, 1000u);
    EXPECT_EQ(Entries(tree.AppData()), before);
}

TEST(ApkImport, CopiesTheApkAndItsIconWritesTheInformationAndCounts)
{
    testsupport::StatTestServer stats;
    ASSERT_TRUE(AimStatistics(stats));
    hubhost::ComApartment apartment;
    LocalHub local;
    ImportTree tree(local);
    ASSERT_TRUE(tree.Init());
    const std::wstring apk = tree.Apk(L"X.APK", Listing("com.example.game", Utf8(L"\u6e38\u620f")));

    ASSERT_EQ(Import(local, apk), S_OK);
    const fs::path dir = tree.AppData() / L"com.example.game";
    EXPECT_TRUE(fs::exists(dir / L"com.example.game.APK"));
    EXPECT_EQ(ReadFile(dir / L"com.example.game.png"), "PNGDATA");
    const fs::path ini = dir / L"com.example.game.ini";
    EXPECT_EQ(IniKeys(ini), (std::vector<std::string>{"key", "pkg_name", "activity_name", "game_name", "pic_icon_72",
                                                      "file", "game_site", "islocal", "game_state", "game_pro",
                                                      "icon"}));
    EXPECT_EQ(IniValue(ini, L"game_name"), L"\u6e38\u620f");
    EXPECT_EQ(IniValue(ini, L"activity_name"), L"com.example.game.Main");
    EXPECT_EQ(IniValue(ini, L"pic_icon_72"), L"res/drawable/icon.png");
    EXPECT_EQ(IniValue(ini, L"file"), apk);
    EXPECT_EQ(IniValue(ini, L"game_site"), L"0");
    EXPECT_EQ(IniValue(ini, L"islocal"), L"1");
    EXPECT_EQ(IniValue(ini, L"game_state"), L"3");
    EXPECT_EQ(IniValue(ini, L"game_pro"), L"100");
    EXPECT_EQ(IniValue(ini, L"icon"), (dir / L"com.example.game.png").wstring());
    EXPECT_TRUE(fs::exists(apk)); // the source stays

    const std::vector<std::wstring> lines = local.sink.Lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], L"NotifyLoadGameToBox VT_BSTR:com.example.game VT_BSTR:1");
    EXPECT_EQ(local.sink.events[1].name, L"AppInfoComplete");
    EXPECT_EQ(local.sink.events[1].param2.vt, VT_UI4);
    EXPECT_EQ(local.sink.events[1].param2.ulVal, 2u);
    EXPECT_EQ(lines[2], L"AppIconComplete VT_BSTR:com.example.game VT_BSTR:" + (dir / L"com.example.game.png").wstring());
    EXPECT_EQ(gamedesk::g_mapReady.count(L"com.example.game"), 1u);

    // The same APK again: the tip, and nothing new.
    local.sink.Clear();
    ASSERT_EQ(Import(local, apk), S_OK);
    EXPECT_EQ(local.sink.Lines(), (std::vector<std::wstring>{L"SetupLocalApkTip VT_BSTR:com.example.game VT_EMPTY",
                                                             L"NotifyLoadGameToBox VT_BSTR:com.example.game VT_BSTR:1"}));
    EXPECT_EQ(IniValue(ini, L"game_site"), L"0");

    // A second game, started: the next place, and AppCount two higher.
    local.sink.Clear();
    const std::wstring other = tree.Apk(L"other.apk", Listing("com.example.other"));
    ASSERT_EQ(Import(local, other, CComVariant(L"1")), S_OK);
    EXPECT_EQ(IniValue(tree.AppData() / L"com.example.other" / L"com.example.other.ini", L"game_site"), L"1");
    EXPECT_EQ(tree.AppCount(), L"2");
    EXPECT_EQ(local.sink.Lines({L"PlayApkGame"}),
              (std::vector<std::wstring>{L"PlayApkGame VT_BSTR:com.example.other VT_BSTR:0"}));

    // 5203 for each import, the duplicate included, with the name and the package.
    ASSERT_TRUE(stats.WaitFor("bid=5203&", 3, 45000));
    const std::vector<std::string> events = stats.QueriesStartingWith("bid=5203&");
    EXPECT_EQ(testsupport::DecodeQueryValue(testsupport::QueryValue(events[0], "p[p1]")), Utf8(L"\u6e38\u620f"));
    EXPECT_EQ(testsupport::DecodeQueryValue(testsupport::QueryValue(events[0], "p[p2]")), "com.example.game");
    EXPECT_EQ(testsupport::DecodeQueryValue(testsupport::QueryValue(events[2], "p[p2]")), "com.example.other");
}

namespace
{

// Hands a reply to the item's information receiver as the engine would.
void Reply(CAppItem* item, const std::string& body, int state = DOWNLOAD_COMPLETED)
{
    FileDownloadStatus status;
    status.nState = state;
    status.strContent = body;
    item->InfoFileEvents().OnDownloadStatusChanged(&status);
}

// A new item waiting for its information under `key`, as the commands make it.
CAppItem* Waiting(LocalHub& local, const wchar_t* key)
{
    CAppItem* item = new CAppItem();
    local.hub->EnterPending(key, item);
    return item;
}

} // namespace

TEST(InfoReply, OneTableOfReplies)
{
    testsupport::StatTestServer stats;
    ASSERT_TRUE(AimStatistics(stats));
    hubhost::ComApartment apartment;
    LocalHub local;
    ImportTree tree(local);
    ASSERT_TRUE(tree.Init());
    gamedesk::GamedeskTest().iconDownloadMs = 3000; // the icon address refuses at once
    testsupport::LogCapture log;
    const std::vector<std::wstring> outside = [&] {
        std::vector<std::wstring> names;
        for (const auto& e : fs::directory_iterator(tree.Root())) names.push_back(e.path().wstring());
        return names;
    }();

    struct Case
    {
        const char* name;
        std::string body;
        bool errorLine; // one "DownInfo Error:" line
    };
    const Case dropped[] = {
        {"not exist", R"({"status":false,"error":"NotExist"})", true},
        {"status true, error NotExist", R"({"status":true,"error":"NotExist","pkg_name":"com.a.b"})", true},
        {"a 404 page", "<html><h1>404 Not Found</h1>{\"pkg_name\":\"com.a.b\"}</html>", false},
        {"no braces", "var g = 1;", false},
        {"pkg_name up", R"({"pkg_name":"..\\..\\x"})", true},
        {"pkg_name empty", R"({"pkg_name":""})", true},
        {"pkg_name a number", R"({"pkg_name":5})", true},
        {"pkg_name a device", R"({"pkg_name":"con.x"})", true},
        {"game_id an object", R"({"pkg_name":"com.a.b","game_id":{"x":1}})", true},
        {"data_package a list", R"({"pkg_name":"com.a.b","data_package":["x"]})", true},
        {"broken", "{\"pkg_name\":}", false},
    };
    for (const Case& c : dropped)
    {
        SCOPED_TRACE(c.name);
        const size_t errors = log.Records().size();
        Reply(Waiting(local, L"drop"), c.body);
        size_t errorLines = 0;
        const auto records = log.Records();
        for (size_t i = errors; i < records.size(); ++i)
            if (records[i].message.find(L"DownInfo Error:") != std::wstring::npos) ++errorLines;
        EXPECT_EQ(errorLines, c.errorLine ? 1u : 0u);
        EXPECT_TRUE(local.sink.events.empty());
    }
    EXPECT_TRUE(log.Has(L"DownInfo Error,parse error:", log4cplus::ERROR_LOG_LEVEL));
    EXPECT_TRUE(Entries(tree.AppData()).empty());
    std::vector<std::wstring> now;
    for (const auto& e : fs::directory_iterator(tree.Root())) now.push_back(e.path().wstring());
    EXPECT_EQ(now, outside);

    // A script with one object: dotted numbers kept as text, string members
    // only, a refused member name skipped, values on one line.
    Reply(Waiting(local, L"11"),
          "var g = {\"pkg_name\":\"com.a.game\",\"game_id\":\"11\",\"game_version\":1.2.3,\"n\":5,"
          "\"game_name\":\"A\\r\\nB\",\"a=b\":\"x\",\"pic_icon_72\":\"http://127.0.0.1:1/i/icon.PNG?s=1\"};");
    const fs::path ini = tree.AppData() / L"com.a.game" / L"com.a.game.ini";
    EXPECT_EQ(IniValue(ini, L"game_version"), L"1.2.3");
    EXPECT_EQ(IniValue(ini, L"n"), L"<none>");
    EXPECT_EQ(IniValue(ini, L"game_name"), L"A  B");
    EXPECT_NE(IniText(ini).find("game_version=1.2.3"), std::string::npos);
    EXPECT_EQ(IniText(ini).find("a=b"), std::string::npos);
    EXPECT_TRUE(log.Has(L"a=b", log4cplus::WARN_LOG_LEVEL));
    EXPECT_EQ(IniValue(ini, L"game_state"), L"0");
    EXPECT_EQ(IniValue(ini, L"game_pro"), L"0");
    EXPECT_EQ(IniValue(ini, L"needInstall"), L"1");
    EXPECT_EQ(IniValue(ini, L"icon"), L"com.a.game.PNG");
    EXPECT_EQ(IniValue(ini, L"game_site"), L"0");
    ASSERT_EQ(local.sink.Count(L"AppInfoComplete"), 1u);
    EXPECT_EQ(local.sink.events[0].param2.ulVal, 3u);

    // A second new game: the next place.
    Reply(Waiting(local, L"12"), R"({"pkg_name":"com.b.game","game_id":"12"})");
    EXPECT_EQ(IniValue(tree.AppData() / L"com.b.game" / L"com.b.game.ini", L"game_site"), L"1");
    EXPECT_EQ(IniValue(tree.AppData() / L"com.b.game" / L"com.b.game.ini", L"icon"), L"com.b.game");

    // A known package: only the tip; started when its id or the script's
    // address is the delay key.
    local.sink.Clear();
    const std::string again = R"({"pkg_name":"com.a.game","game_id":"11","game_name":"New"})";
    Reply(Waiting(local, L"11b"), again);
    EXPECT_EQ(local.sink.Lines(), (std::vector<std::wstring>{L"SetupLocalApkTip VT_BSTR:com.a.game VT_EMPTY"}));
    EXPECT_EQ(IniValue(ini, L"game_name"), L"A  B");
    for (const wchar_t* delay : {L"11", L"http://h/s/11.js"})
    {
        SCOPED_TRACE(CW2A(delay).c_str());
        local.sink.Clear();
        local.hub->SetDelayKey(delay);
        Reply(Waiting(local, delay), again);
        EXPECT_EQ(local.sink.Lines(), (std::vector<std::wstring>{L"SetupLocalApkTip VT_BSTR:com.a.game VT_EMPTY",
                                                                 L"PlayApkGame VT_BSTR:com.a.game VT_BSTR:0"}));
        EXPECT_TRUE(local.hub->DelayKey().IsEmpty());
    }

    // 2008 for each new game, with the package.
    ASSERT_TRUE(stats.WaitFor("bid=2008&", 2, 45000));
    const std::vector<std::string> events = stats.QueriesStartingWith("bid=2008&");
    EXPECT_EQ(testsupport::DecodeQueryValue(testsupport::QueryValue(events[0], "p[p1]")), "com.a.game");
    EXPECT_EQ(testsupport::DecodeQueryValue(testsupport::QueryValue(events[1], "p[p1]")), "com.b.game");
}

TEST(InfoCommands, IdsAddressesAndUpdatesReachTheServices)
{
    testsupport::HttpTestServer server;
    ASSERT_TRUE(server.Start());
    const common::ServiceEndpoint local127{L"127.0.0.1", server.Port()};
    common::SetServiceEndpointForTest(common::ServiceHost::GameInfo, local127);
    common::SetServiceEndpointForTest(common::ServiceHost::Static, common::ServiceEndpoint{L"", 80});
    hubhost::ComApartment apartment;
    LocalHub local;
    ImportTree tree(local);
    WriteFile(tree.AppData() / L"com.old.game" / L"com.old.game.ini",
              "[AppInfo]\r\npkg_name=com.old.game\r\ngame_id=5\r\ngame_state=3\r\ngame_pro=100\r\ngame_site=7\r\n"
              "download_url=http://127.0.0.1:1/old.apk\r\n");
    WriteFile(tree.AppData() / L"com.old.game" / L"old.txt", "old");
    ASSERT_TRUE(tree.Init());
    EXPECT_TRUE(gamedesk::g_strScriptBase.empty());

    // Without a script base an id waits, with its delay key.
    EXPECT_EQ(local.Call(L"CREATEITEMFROMID", CComVariant(L"321"), CComVariant(L"1")), S_OK);
    EXPECT_EQ(gamedesk::g_listPendingIds, (std::vector<std::wstring>{L"321"}));
    EXPECT_EQ(W(local.hub->DelayKey()), L"321");
    EXPECT_EQ(local.Call(L"CREATEITEMFROMID", CComVariant(L"")), S_FALSE);
    // An empty address changes nothing.
    EXPECT_EQ(local.Call(L"CREATEITEMFROMJSON", CComVariant(L""), CComVariant(L"1")), S_FALSE);
    EXPECT_EQ(W(local.hub->DelayKey()), L"321");

    // With a base, the id's script is requested.
    common::SetServiceEndpointForTest(common::ServiceHost::Static, local127);
    ASSERT_EQ(local.Call(L"INIT"), S_OK);
    EXPECT_EQ(gamedesk::g_strScriptBase, L"http://127.0.0.1:" + std::to_wstring(server.Port()));
    const std::string script = "/kelvo/js/" + std::string(CW2A(CSysUtil::GetInstance().GetAppIdPath(321))) + ".js";
    server.SetRoute(script, testsupport::HttpRoute::Ok(R"(var x = {"pkg_name":"com.id.game","game_id":"321"};)"));
    EXPECT_EQ(local.Call(L"CREATEITEMFROMID", CComVariant(L"321")), S_OK);
    ASSERT_TRUE(Pump([&] { return fs::exists(tree.AppData() / L"com.id.game" / L"com.id.game.ini"); }));
    EXPECT_EQ(server.Count(script), 1);

    // A script address: the item is pending under it.
    server.SetRoute("/s/game.json", testsupport::HttpRoute::Ok(R"({"pkg_name":"com.json.game","game_id":"9"})"));
    const std::wstring address = L"http://127.0.0.1:" + std::to_wstring(server.Port()) + L"/s/game.json";
    EXPECT_EQ(local.Call(L"CREATEITEMFROMJSON", CComVariant(address.c_str())), S_OK);
    EXPECT_EQ(gamedesk::g_mapPending.count(address), 1u);
    ASSERT_TRUE(Pump([&] { return fs::exists(tree.AppData() / L"com.json.game" / L"com.json.game.ini"); }));

    // UPDATEAPP: unknown 1; with the service failing the old game stays and
    // the next LOADAPP finds it ready.
    EXPECT_EQ(local.Call(L"UPDATEAPP", CComVariant(L"no.such.pkg")), S_FALSE);
    const std::string query = "/vbox/index/getconfig";
    testsupport::HttpRoute failing = testsupport::HttpRoute::Ok(R"({"status":false,"error":"NotExist"})");
    server.SetRoute(query, failing);
    testsupport::LogCapture log;
    EXPECT_EQ(local.Call(L"UPDATEAPP", CComVariant(L"com.old.game")), S_OK);
    EXPECT_EQ(gamedesk::g_mapUpdate.count(L"com.old.game"), 1u);
    EXPECT_EQ(gamedesk::g_mapReady.count(L"com.old.game"), 0u);
    ASSERT_TRUE(Pump([&] { return log.Has(L"DownInfo Error:"); }));
    std::vector<testsupport::HttpRequestRecord> requests = server.Requests();
    // Other requests of INIT (the configuration script) may come in later.
    EXPECT_TRUE(std::any_of(requests.begin(), requests.end(), [](const testsupport::HttpRequestRecord& r) {
        return r.target == "/vbox/index/getconfig?pkgname=com.old.game";
    }));
    EXPECT_TRUE(fs::exists(tree.AppData() / L"com.old.game" / L"old.txt"));
    ASSERT_EQ(local.Call(L"LOADAPP"), S_OK);
    EXPECT_EQ(gamedesk::g_mapReady.count(L"com.old.game"), 1u);

    // Answered: the old folder replaced, written in full with the old place.
    server.SetRoute(query, testsupport::HttpRoute::Ok(
                               R"({"pkg_name":"com.old.game","game_id":"5","game_version":"2.0","x86":"1"})"));
    local.sink.Clear();
    EXPECT_EQ(local.Call(L"UPDATEAPP", CComVariant(L"com.old.game")), S_OK);
    const fs::path ini = tree.AppData() / L"com.old.game" / L"com.old.game.ini";
    ASSERT_TRUE(Pump([&] { return local.sink.Count(L"AppInfoComplete") == 1; }));
    EXPECT_FALSE(fs::exists(tree.AppData() / L"com.old.game" / L"old.txt"));
    EXPECT_EQ(IniValue(ini, L"game_version"), L"2.0");
    EXPECT_EQ(IniValue(ini, L"x86"), L"1");
    EXPECT_EQ(IniValue(ini, L"game_site"), L"7");
    EXPECT_EQ(IniValue(ini, L"game_state"), L"0");
    EXPECT_EQ(IniValue(ini, L"download_url"), L"<none>");
    common::SetServiceEndpointForTest(common::ServiceHost::GameInfo, std::nullopt);
    common::SetServiceEndpointForTest(common::ServiceHost::Static, std::nullopt);
}

TEST(UrlFile, OneTableOfPlainFiles)
{
    hubhost::ComApartment apartment;
    LocalHub local;
    ImportTree tree(local);
    ASSERT_TRUE(tree.Init());
    const fs::path temp = tree.AppData() / L"AppTemp";
    WriteApk((temp / L"a.apk").wstring(), Listing("com.url.a"));
    WriteApk((temp / L"b.APK").wstring(), Listing("com.url.b"));
    WriteFile(temp / L"c.txt", "text");
    WriteApk((temp / L"d.apk").wstring(), Listing("com.url.d"));

    struct Case
    {
        const wchar_t* address;
        const wchar_t* start;
        std::vector<std::wstring> events; // beside AppInfoComplete and AppIconComplete
        bool stays;
    };
    const std::wstring t = temp.wstring() + L"\\";
    const Case cases[] = {
        {L"http://files.test/dl/a.apk?sig=1#x", L"", {L"UrlFileComplete VT_BSTR:" + t + L"a.apk VT_I4:100",
                                                      L"NotifyLoadGameToBox VT_BSTR:com.url.a VT_BSTR:1"}, false},
        {L"https://files.test/b.APK", L"", {L"UrlFileComplete VT_BSTR:" + t + L"b.APK VT_I4:100",
                                           L"NotifyLoadGameToBox VT_BSTR:com.url.b VT_BSTR:1"}, false},
        {L"http://files.test/c.txt", L"1", {L"UrlFileComplete VT_BSTR:" + t + L"c.txt VT_I4:100"}, true},
        {L"http://files.test/d.apk", L"1", {L"UrlFileComplete VT_BSTR:" + t + L"d.apk VT_I4:100",
                                           L"NotifyLoadGameToBox VT_BSTR:com.url.d VT_BSTR:1",
                                           L"PlayApkGame VT_BSTR:com.url.d VT_BSTR:0"}, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(CW2A(c.address).c_str());
        local.sink.Clear();
        EXPECT_EQ(local.Call(L"CREATEITEMFROMURL", CComVariant(c.address), CComVariant(c.start)), S_OK);
        std::vector<std::wstring> lines;
        for (const auto& e : local.sink.events)
            if (e.name != L"AppInfoComplete" && e.name != L"AppIconComplete") lines.push_back(e.Line());
        EXPECT_EQ(lines, c.events);
        EXPECT_EQ(fs::exists(temp / common::AddressFileName(c.address)), c.stays);
    }
    EXPECT_TRUE(fs::exists(tree.AppData() / L"com.url.b" / L"com.url.b.APK"));

    // Refused addresses: 1, and no task.
    local.sink.Clear();
    for (const wchar_t* bad : {L"ftp://h/a.apk", L"http://h/", L"http://h/a/..", L"http://h"})
    {
        SCOPED_TRACE(CW2A(bad).c_str());
        EXPECT_EQ(local.Call(L"CREATEITEMFROMURL", CComVariant(bad), CComVariant(L"1")), S_FALSE);
    }
    EXPECT_EQ(local.Call(L"CREATEITEMFROMURL", CComVariant(3)), S_FALSE);
    EXPECT_TRUE(local.hub->DelayKey().IsEmpty());
    EXPECT_EQ(EngineTasks(), "");
    EXPECT_TRUE(local.sink.events.empty());
}

TEST(UrlFile, ThroughTheSdkProgressThenCompletion)
{
    hubhost::ComApartment apartment;
    LocalHub local;
    ImportTree tree(local);
    ASSERT_TRUE(tree.Init());
    const std::wstring sdkFolder = atl_testing::ProgramFolder() + L"download_sdk";
    const common::unique_hmodule sdk(::LoadLibraryW((sdkFolder + L"\\download_interface.dll").c_str()));
    ASSERT_TRUE(sdk);
    auto script = reinterpret_cast<SdkStandin_Script_t>(
        reinterpret_cast<void*>(::GetProcAddress(sdk.get(), "SdkStandin_Script")));
    ASSERT_TRUE(script);
    SdkStandinScript steps;
    steps.total = 1000;
    steps.queries = 3;
    steps.fileWhere = 1;
    script("sdk.test", &steps);
    FetchworksTest_SetElevated(0);
    ASSERT_EQ(FetchworksTest_SetSdkFolder(sdkFolder.c_str()), 0);

    EXPECT_EQ(local.Call(L"CREATEITEMFROMURL", CComVariant(L"http://sdk.test/files/notes.txt")), S_OK);
    ASSERT_TRUE(Pump([&] { return local.sink.Count(L"UrlFileComplete") == 1; }, 30000));
    const std::wstring path = (tree.AppData() / L"AppTemp" / L"notes.txt").wstring();
    EXPECT_EQ(local.sink.events.back().Line(), L"UrlFileComplete VT_BSTR:" + path + L" VT_I4:100");
    size_t progress = 0;
    for (const auto& e : local.sink.events)
    {
        if (e.name != L"UrlFileDownloading") continue;
        ++progress;
        EXPECT_EQ(e.param1, CComVariant(path.c_str()));
        ASSERT_EQ(e.param2.vt, VT_I4);
        EXPECT_GE(e.param2.lVal, 0);
        EXPECT_LE(e.param2.lVal, 100);
    }
    EXPECT_GE(progress, 1u);
    EXPECT_TRUE(fs::exists(path));
}
