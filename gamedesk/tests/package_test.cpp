// The game package download in the test's own process, against the download
// SDK stand-in: the parts each game's group gets (read from the engine's
// snapshot), progress and the one completion, failures, pause and continue, a
// game fetched from a test server end to end, and the loading page. The
// library's state is process-wide, so each case is a process of its own.
#include "gamedesk/app_item.h"
#include "gamedesk/app_mgr.h"
#include "gamedesk/gamedesk_settings.h"
#include "gamedesk/library_state.h"
#include "local_hub.h"

#include "atl/testing/script_host.h"
#include "common/service_hosts.h"
#include "fetchworks/TestHooks.h"
#include "platform/download_sdk/testkit/sdk_standin_client.h"
#include "platform/tool_standins/testkit/standin_kit.h"
#include "testsupport/FixtureTree.h"
#include "testsupport/HttpTestServer.h"
#include "testsupport/LogCapture.h"
#include "testsupport/MessagePump.h"
#include "testsupport/ZipWriter.h"

#include <log4cplus/loglevel.h>

#include <atlconv.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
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

bool Pump(const std::function<bool()>& done, DWORD ms = 20000)
{
    return testsupport::PumpUntil(done, ms);
}

// One task of the engine, as its snapshot lists it.
struct Part
{
    int group = 0, size = 0, last = 0, total = 0;
    uintptr_t receiver = 0;
    std::string url, save;
};

std::string Unescape(const std::string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i)
    {
        if (text[i] != '\\' || i + 1 == text.size())
        {
            out += text[i];
            continue;
        }
        const char c = text[++i];
        out += c == 't' ? '\t' : c == 'n' ? '\n' : c == 'r' ? '\r' : c;
    }
    return out;
}

// The SDK tasks of one receiver, in the engine's order.
std::vector<Part> PartsOf(const FileDownloadEvent& receiver)
{
    std::vector<char> buffer(1 << 18);
    const int n = FetchworksTest_Snapshot(buffer.data(), static_cast<int>(buffer.size()));
    std::vector<Part> parts;
    if (n < 0 || n >= static_cast<int>(buffer.size())) return parts;
    std::istringstream in(std::string(buffer.data(), static_cast<size_t>(n)));
    for (std::string line; std::getline(in, line);)
    {
        if (line.compare(0, 5, "task\t") != 0) continue;
        Part part;
        std::string table;
        std::istringstream fields(line.substr(5));
        for (std::string field; std::getline(fields, field, '\t');)
        {
            const size_t eq = field.find('=');
            const std::string key = field.substr(0, eq), value = field.substr(eq + 1);
            if (key == "table") table = value;
            else if (key == "group") part.group = std::stoi(value);
            else if (key == "size") part.size = std::stoi(value);
            else if (key == "last") part.last = std::stoi(value);
            else if (key == "total") part.total = std::stoi(value);
            else if (key == "receiver") part.receiver = static_cast<uintptr_t>(std::stoull(value));
            else if (key == "url") part.url = Unescape(value);
            else if (key == "save") part.save = Unescape(value);
        }
        if (table == "sdk" && part.receiver == reinterpret_cast<uintptr_t>(&receiver)) parts.push_back(part);
    }
    return parts;
}

// aapt's listing of a downloaded game (the stand-in prints "<apk>.badging").
std::string Listing(const std::string& pkg, const std::string& activity)
{
    return "package: name='" + pkg + "' versionCode='1' versionName='1.0'\n"
           "application-label:'Game'\n"
           "launchable-activity: name='" + activity + "'  label='' icon=''\n";
}

// A product tree with the aapt stand-in as Program\aapt.exe and the download
// SDK stand-in as the engine's SDK, whose hub was given its folder and
// initialised.
class PackageTree
{
public:
    explicit PackageTree(LocalHub& local) : aapt(standins::ToolCopy::Aapt(m_tree.Program())), m_local(local)
    {
        m_tree.Copy(atl_testing::ProgramFolder() + L"typecrate.dll");
    }
    bool Init()
    {
        if (!aapt.Install() || !sdk.Loaded()) return false;
        sdk.Reset();
        FetchworksTest_SetElevated(0); // the stand-in's digest is no release's
        return SUCCEEDED(m_local.SetProDir(m_tree.Program())) && m_local.Call(L"INIT") == S_OK &&
               FetchworksTest_SetSdkFolder(sdk.Folder().c_str()) == 0;
    }
    fs::path AppData() const { return fs::path(m_tree.Root()) / L"AppData"; }
    fs::path Dir(const std::wstring& key) const { return AppData() / key; }
    // A game of the library in its folder <key>, loaded as an item.
    CAppItem* Game(const std::wstring& key, const std::vector<std::string>& lines)
    {
        std::string info = "[AppInfo]\r\n";
        for (const std::string& line : lines) info += line + "\r\n";
        WriteFile(Dir(key) / (key + L".ini"), info);
        return m_local.hub->CreateItem(key.c_str(), 1);
    }

private:
    testsupport::FixtureTree m_tree;

public:
    standins::ToolCopy aapt;
    SdkStandin sdk;

private:
    LocalHub& m_local;
};

std::vector<std::string> GameLines(const std::string& pkg, const std::string& id, const std::string& apk,
                                   const std::string& data = "", const std::string& page = "")
{
    std::vector<std::string> lines = {"pkg_name=" + pkg, "game_id=" + id, "game_state=0", "game_pro=0",
                                      "download_url=" + apk};
    if (!data.empty()) lines.push_back("data_package=" + data);
    if (!page.empty()) lines.push_back("game_loading=" + page);
    return lines;
}

// A loading-page zip with its start page.
bool WritePageZip(const fs::path& path, const std::string& page = "<html>start</html>")
{
    fs::create_directories(path.parent_path());
    return testsupport::MakeZip(path.wstring(), {{"html/index.html", page}, {"html/app.js", "go();"}});
}

} // namespace

TEST(PackageDownload, PartsOfEachGroup)
{
    hubhost::ComApartment apartment;
    LocalHub local;
    PackageTree tree(local);
    ASSERT_TRUE(tree.Init());
    tree.sdk.Script("hold.test", RunForever());
    CFileDownloadManager::SetMaxTaskLimit(30);
    testsupport::LogCapture log;

    struct Expected
    {
        std::string file; // below the game's folder
        int last;
        int total; // the known size
    };
    struct Case
    {
        const char* name;
        std::string apk, data, page;
        std::vector<std::pair<std::wstring, std::string>> present; // files there before, by name
        std::vector<Expected> parts; // empty: none, AppComplete at once
        const wchar_t* warning = nullptr;
    };
    const std::string h = "http://hold.test/";
    const Case cases[] = {
        {"all three present", h + "a/a1.apk", h + "a/obb1.zip", h + "a/l1.zip",
         {{L"com.c1.game.apk", "APK"}, {L"obb1.zip", "DATA"}, {L"com.c1.game.zip", ""}},
         {}},
        {"only an APK, present", h + "a/a2.apk", "", "", {{L"com.c2.game.apk", "APK"}}, {}},
        {"nothing present", h + "b/a3.apk", h + "b/obb3.zip", h + "b/l3.zip", {},
         {{"com.c3.game.apk", 1, 0}, {"obb3.zip", 0, 0}, {"com.c3.game.zip", 0, 0}}},
        {"APK present, data package missing", h + "c/a4.apk", h + "c/obb4.zip", "", {{L"com.c4.game.apk", "12345"}},
         {{"com.c4.game.apk", 1, 5}, {"obb4.zip", 0, 0}}},
        {"data package present, APK missing", h + "d/a5.apk", h + "d/obb5.zip", "", {{L"obb5.zip", "DATA"}},
         {{"com.c5.game.apk", 1, 0}}},
        {"loading page present, APK missing", h + "e/a6.apk", "", h + "e/l6.zip", {{L"com.c6.game.zip", ""}},
         {{"com.c6.game.apk", 1, 0}}},
        {"an address without an extension", h + "f/get?id=7", "", "", {}, {{"com.c7.game.apk", 1, 0}}},
        {"an extension before the query", h + "f/a8.APK?x=1.exe", "", "", {}, {{"com.c8.game.APK", 1, 0}}},
        {"a data package named ..", h + "g/a9.apk", h + "g/..", "", {}, {{"com.c9.game.apk", 1, 0}}, L"is left out"},
        {"a data package by ftp", h + "g/a10.apk", "ftp://hold.test/obb10.zip", "", {},
         {{"com.c10.game.apk", 1, 0}}, L"is left out"},
        {"a loading page by file", h + "g/a11.apk", "", "file://\\\\host\\share\\l.zip", {},
         {{"com.c11.game.apk", 1, 0}}, L"is left out"},
        {"an APK by ftp", "ftp://hold.test/a12.apk", "", "", {}, {}, L"not a web address"},
    };
    int lastGroup = 0;
    int n = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ++n;
        const std::wstring pkg = L"com.c" + std::to_wstring(n) + L".game";
        const std::string narrowPkg(CW2A(pkg.c_str()));
        for (const auto& [file, bytes] : c.present)
        {
            if (file == pkg + L".zip")
                ASSERT_TRUE(WritePageZip(tree.Dir(pkg) / file));
            else
                WriteFile(tree.Dir(pkg) / file, bytes);
        }
        CAppItem* item = tree.Game(pkg, GameLines(narrowPkg, std::to_string(100 + n), c.apk, c.data, c.page));
        ASSERT_NE(item, nullptr);
        local.sink.Clear();
        const size_t logged = log.Records().size();
        item->DownLoadApkFile();

        const std::vector<Part> parts = PartsOf(item->ApkFileEvents());
        ASSERT_EQ(parts.size(), c.parts.size());
        for (size_t i = 0; i < parts.size(); ++i)
        {
            SCOPED_TRACE(c.parts[i].file);
            EXPECT_EQ(parts[i].save, std::string(CW2A((tree.Dir(pkg) / c.parts[i].file).wstring().c_str())));
            EXPECT_EQ(parts[i].size, static_cast<int>(c.parts.size()));
            EXPECT_EQ(parts[i].last, c.parts[i].last);
            EXPECT_EQ(parts[i].total, c.parts[i].total);
            EXPECT_EQ(parts[i].group, parts[0].group);
        }
        const bool apkThere = c.warning == nullptr || std::wstring(c.warning) != L"not a web address";
        if (c.parts.empty() && apkThere)
        {
            // Complete at once; a loading page already there is not unpacked again.
            EXPECT_EQ(local.sink.Lines({L"AppComplete"}),
                      (std::vector<std::wstring>{L"AppComplete VT_BSTR:" + pkg + L" VT_EMPTY"}));
            EXPECT_EQ(gamedesk::g_mapReady.count(pkg), 1u);
            EXPECT_FALSE(fs::exists(tree.Dir(pkg) / L"html"));
        }
        else
        {
            EXPECT_EQ(local.sink.Count(L"AppComplete"), 0u);
        }
        if (!parts.empty())
        {
            EXPECT_GT(parts[0].group, lastGroup);
            lastGroup = parts[0].group;
            CFileDownloadManager::CancelDownloadFile(parts[0].url.c_str());
            EXPECT_TRUE(PartsOf(item->ApkFileEvents()).empty());
        }
        // A loading page found there is unpacked at once.
        if (std::string(c.name).rfind("loading page present", 0) == 0)
            EXPECT_EQ(ReadFile(tree.Dir(pkg) / L"html" / L"index.html"), "<html>start</html>");
        // One WARN line for what is refused, none otherwise.
        size_t warnings = 0;
        const std::vector<testsupport::LogRecord> records = log.Records();
        for (size_t i = logged; i < records.size(); ++i)
            warnings += records[i].level == log4cplus::WARN_LOG_LEVEL &&
                        (records[i].message.find(L"is left out") != std::wstring::npos ||
                         records[i].message.find(L"not a web address") != std::wstring::npos);
        EXPECT_EQ(warnings, c.warning ? 1u : 0u);
        if (c.warning)
            EXPECT_TRUE(log.Has(c.warning, log4cplus::WARN_LOG_LEVEL));
    }
}

TEST(PackageDownload, ProgressThenOneCompletion)
{
    hubhost::ComApartment apartment;
    LocalHub local;
    PackageTree tree(local);
    ASSERT_TRUE(tree.Init());
    CFileDownloadManager::SetMaxTaskLimit(10);

    // One game with its APK, a data package already there and a loading page
    // that the test places; two more whose totals are 150 and 99 bytes.
    tree.sdk.Script("run.test/a/", Finishes(1000, 3));
    tree.sdk.Script("run.test/odd/", Finishes(150, 4));
    tree.sdk.Script("run.test/tiny/", Finishes(99, 2));
    SdkStandinScript page = Finishes(50, 1);
    page.fileWhere = 0;
    tree.sdk.Script("run.test/page/", page);
    const fs::path dir = tree.Dir(L"com.run.game");
    WriteFile(dir / L"obb.zip", "DATA");
    WriteFile(dir / L"com.run.game.apk.badging", Listing("com.run.game", "com.run.game.Start"));
    CAppItem* item = tree.Game(L"com.run.game", GameLines("com.run.game", "301", "http://run.test/a/g.apk",
                                                          "http://run.test/obb/obb.zip",
                                                          "http://run.test/page/l.zip"));
    ASSERT_NE(item, nullptr);
    CAppItem* odd = tree.Game(L"com.odd.game", GameLines("com.odd.game", "302", "http://run.test/odd/o.apk"));
    CAppItem* tiny = tree.Game(L"com.tiny.game", GameLines("com.tiny.game", "303", "http://run.test/tiny/t.apk"));
    ASSERT_TRUE(odd && tiny);
    ASSERT_EQ(gamedesk::g_mapPending.count(L"301"), 1u);
    local.hub->SetDelayKey(L"301");
    local.sink.Clear();
    ASSERT_EQ(local.Call(L"CONTINUEDOWNLOAD", CComVariant(L"301")), S_OK);
    const std::vector<Part> parts = PartsOf(item->ApkFileEvents());
    ASSERT_EQ(parts.size(), 2u); // the APK and the loading page: the data package is there
    EXPECT_EQ(parts[0].size, 2);
    ASSERT_TRUE(WritePageZip(dir / L"com.run.game.zip"));
    odd->DownLoadApkFile();
    tiny->DownLoadApkFile();

    ASSERT_TRUE(Pump([&] { return local.sink.Count(L"AppComplete") == 3; }, 30000));
    // Each game's percentages climb within 0 to 100 until its completion.
    struct Progress
    {
        const wchar_t* pkg;
        std::vector<long> percents;
        bool complete = false;
    };
    Progress progress[] = {{L"com.run.game"}, {L"com.odd.game"}, {L"com.tiny.game"}};
    for (const auto& e : local.sink.events)
        for (Progress& p : progress)
        {
            if (e.param1 != CComVariant(p.pkg)) continue;
            if (e.name == L"AppComplete") p.complete = true;
            if (e.name != L"AppDownloading") continue;
            EXPECT_FALSE(p.complete) << "progress after completion";
            ASSERT_EQ(e.param2.vt, VT_I4);
            p.percents.push_back(e.param2.lVal);
        }
    for (const Progress& p : progress)
    {
        SCOPED_TRACE(CW2A(p.pkg).c_str());
        ASSERT_FALSE(p.percents.empty());
        EXPECT_TRUE(std::is_sorted(p.percents.begin(), p.percents.end()));
        EXPECT_GE(p.percents.front(), 0);
        EXPECT_LE(p.percents.back(), 100);
    }
    EXPECT_EQ(progress[1].percents.back(), 100); // 120 of 150 bytes
    EXPECT_EQ(progress[2].percents.back(), 0);   // under 100 bytes
    // Then the game is ready and the delayed start follows.
    const fs::path ini = dir / L"com.run.game.ini";
    ASSERT_TRUE(Pump([&] { return local.sink.Count(L"PlayApkGame") == 1; }, 5000));
    testsupport::PumpFor(2000); // several polls: nothing repeats
    EXPECT_EQ(local.sink.Lines({L"AppComplete", L"PlayApkGame"}).size(), 4u);
    EXPECT_EQ(local.sink.Count(L"PlayApkGame"), 1u);
    EXPECT_EQ(local.sink.Lines({L"PlayApkGame"}).front(), L"PlayApkGame VT_BSTR:com.run.game VT_BSTR:0");
    EXPECT_EQ(IniValue(ini, L"game_pro"), L"100");
    EXPECT_EQ(IniValue(ini, L"game_state"), L"3");
    EXPECT_EQ(IniValue(ini, L"activity_name"), L"com.run.game.Start");
    EXPECT_EQ(gamedesk::g_mapReady.count(L"com.run.game"), 1u);
    EXPECT_EQ(gamedesk::g_mapPending.count(L"301"), 0u);
    EXPECT_TRUE(fs::exists(dir / L"com.run.game_qrcode.png"));
    EXPECT_EQ(ReadFile(dir / L"html" / L"index.html"), "<html>start</html>");
    EXPECT_EQ(tree.aapt.Records().size(), 3u); // once per game
    EXPECT_TRUE(PartsOf(item->ApkFileEvents()).empty());

    // A second unpacking leaves the unpacked page alone.
    WriteFile(dir / L"html" / L"index.html", "changed");
    item->LoadingPage().Unpack();
    EXPECT_EQ(ReadFile(dir / L"html" / L"index.html"), "changed");
}

TEST(PackageDownload, PercentStaysWithinZeroToHundred)
{
    struct Case
    {
        int done, total, percent;
    };
    const Case cases[] = {
        {0, 0, 0}, {50, 99, 0}, {99, 99, 0}, {1, 100, 1}, {100, 150, 100}, {149, 150, 100}, {150, 150, 100},
        {500, 1000, 50}, {-5, 1000, 0}, {INT_MAX, INT_MAX, 100},
    };
    for (const Case& c : cases)
        EXPECT_EQ(gamedesk::DownloadPercent(c.done, c.total), c.percent) << c.done << " of " << c.total;
}

TEST(PackageDownload, ActivityFromTheDownloadedApkAndFailures)
{
    hubhost::ComApartment apartment;
    LocalHub local;
    PackageTree tree(local);
    ASSERT_TRUE(tree.Init());
    CFileDownloadManager::SetMaxTaskLimit(10);
    tree.sdk.Script("ok.test", Finishes(1000, 1));
    tree.sdk.Script("bad.test", Finishes(1000, 2, 12));
    testsupport::LogCapture log;
    const std::wstring kFailed = L"[CApkFile::OnDownloadStatusChanged] Failed";

    // Adopted from its game id: its key's APK path is not the downloaded file.
    WriteFile(tree.Dir(L"4001") / L"4001.ini",
              "[AppInfo]\r\npkg_name=com.adopt.game\r\ngame_id=4001\r\ngame_state=0\r\ngame_pro=0\r\n"
              "activity_name=old.Activity\r\ndownload_url=http://ok.test/dl/file.xapk\r\n");
    CAppItem* adopted = local.hub->CreateItem(L"4001", 1);
    ASSERT_NE(adopted, nullptr);
    ASSERT_EQ(adopted->ApkPath(), (tree.Dir(L"com.adopt.game") / L"4001.apk").wstring().c_str());
    WriteFile(tree.Dir(L"com.adopt.game") / L"com.adopt.game.xapk.badging",
              Listing("com.adopt.game", "com.adopt.game.New"));
    // aapt names no package: the activity stays.
    CAppItem* silent = tree.Game(L"com.silent.game",
                                 GameLines("com.silent.game", "4002", "http://ok.test/dl/s.apk"));
    ASSERT_NE(silent, nullptr);
    WriteFile(tree.Dir(L"com.silent.game") / L"com.silent.game.ini", ReadFile(tree.Dir(L"com.silent.game") /
                                                                              L"com.silent.game.ini") +
                                                                         "activity_name=keep.Me\r\n");
    WriteFile(tree.Dir(L"com.silent.game") / L"com.silent.game.apk.badging", "launchable-activity: name='x.Y'\n");
    // A failing download.
    CAppItem* failing = tree.Game(L"com.bad.game", GameLines("com.bad.game", "4003", "http://bad.test/b.apk"));
    ASSERT_NE(failing, nullptr);

    for (CAppItem* item : {adopted, silent, failing}) item->DownLoadApkFile();
    // Each failed attempt is reported; after its retries the group is retired.
    ASSERT_TRUE(Pump([&] { return local.sink.Count(L"AppComplete") == 2 && log.Has(kFailed); }, 30000));
    ASSERT_TRUE(Pump([&] { return PartsOf(failing->ApkFileEvents()).empty(); }, 30000));
    testsupport::PumpFor(700);
    EXPECT_EQ(IniValue(tree.Dir(L"com.adopt.game") / L"com.adopt.game.ini", L"activity_name"), L"com.adopt.game.New");
    EXPECT_EQ(IniValue(tree.Dir(L"com.silent.game") / L"com.silent.game.ini", L"activity_name"), L"keep.Me");

    // The failure: DEBUG "Failed", no event but progress, the last percent kept.
    const fs::path badIni = tree.Dir(L"com.bad.game") / L"com.bad.game.ini";
    EXPECT_TRUE(log.Has(kFailed, log4cplus::DEBUG_LOG_LEVEL));
    std::wstring lastPercent = L"0";
    for (const auto& e : local.sink.events)
    {
        if (e.param1 != CComVariant(L"com.bad.game")) continue;
        EXPECT_EQ(e.name, L"AppDownloading");
        lastPercent = std::to_wstring(e.param2.lVal);
    }
    EXPECT_NE(lastPercent, L"0");
    EXPECT_EQ(IniValue(badIni, L"game_pro"), lastPercent);
    EXPECT_EQ(IniValue(badIni, L"game_state"), L"0");
    EXPECT_EQ(gamedesk::g_mapReady.count(L"com.bad.game"), 0u);
}

TEST(PackageDownload, PauseCancelsTheGroupAndContinueStartsAnother)
{
    hubhost::ComApartment apartment;
    LocalHub local;
    PackageTree tree(local);
    ASSERT_TRUE(tree.Init());
    CFileDownloadManager::SetMaxTaskLimit(10);
    tree.sdk.Script("slow.test", RunForever());
    tree.sdk.Script("fast.test", Finishes(300, 0));
    testsupport::LogCapture log;

    // Unknown keys: S_OK and nothing.
    for (const wchar_t* word : {L"CONTINUEDOWNLOAD", L"PAUSEDOWNLOAD"})
        EXPECT_EQ(local.Call(word, CComVariant(L"no.such.pkg")), S_OK);
    EXPECT_TRUE(log.Has(L"no.such.pkg", log4cplus::DEBUG_LOG_LEVEL));
    EXPECT_EQ(tree.sdk.Count("create_new_task"), 0);

    CAppItem* item = tree.Game(L"com.pause.game", GameLines("com.pause.game", "501", "http://slow.test/p.apk",
                                                            "http://fast.test/obb.zip"));
    ASSERT_NE(item, nullptr);
    local.sink.Clear();
    ASSERT_EQ(local.Call(L"CONTINUEDOWNLOAD", CComVariant(L"com.pause.game")), S_OK);
    ASSERT_EQ(PartsOf(item->ApkFileEvents()).size(), 2u);
    const int firstGroup = PartsOf(item->ApkFileEvents())[0].group;
    ASSERT_TRUE(Pump([&] { return fs::exists(tree.Dir(L"com.pause.game") / L"obb.zip"); }));

    // Pausing cancels every part, and no report follows.
    ASSERT_EQ(local.Call(L"PAUSEDOWNLOAD", CComVariant(L"501")), S_OK);
    EXPECT_TRUE(PartsOf(item->ApkFileEvents()).empty());
    const size_t reports = local.sink.events.size();
    testsupport::PumpFor(1000);
    EXPECT_EQ(local.sink.events.size(), reports);
    EXPECT_EQ(IniValue(tree.Dir(L"com.pause.game") / L"com.pause.game.ini", L"game_state"), L"0");

    // Continuing opens a new group; the finished data package is not fetched again.
    ASSERT_EQ(local.Call(L"CONTINUEDOWNLOAD", CComVariant(L"501")), S_OK);
    const std::vector<Part> parts = PartsOf(item->ApkFileEvents());
    ASSERT_EQ(parts.size(), 1u);
    EXPECT_GT(parts[0].group, firstGroup);
    EXPECT_EQ(parts[0].size, 1);
    EXPECT_EQ(parts[0].url, "http://slow.test/p.apk");
    ASSERT_EQ(local.Call(L"PAUSEDOWNLOAD", CComVariant(L"com.pause.game")), S_OK);
    EXPECT_TRUE(PartsOf(item->ApkFileEvents()).empty());
}

TEST(PackageDownload, EndToEndFromTheGameScriptToTheStart)
{
    testsupport::HttpTestServer server;
    ASSERT_TRUE(server.Start());
    hubhost::ComApartment apartment;
    LocalHub local;
    PackageTree tree(local);
    ASSERT_TRUE(tree.Init());
    tree.sdk.SetNetworkMode(true);
    auto zipBytes = [&](const std::vector<testsupport::ZipEntry>& entries) {
        const fs::path made = tree.AppData() / L"made.zip";
        const std::string bytes = testsupport::MakeZip(made.wstring(), entries) ? ReadFile(made) : std::string();
        fs::remove(made);
        return bytes;
    };
    const std::string apk = zipBytes({{"aapt-badging.txt", Listing("com.net.game", "com.net.Go")},
                                      {"classes.dex", std::string(8000, 'd'), 0, false, 0}});
    const std::string page = zipBytes({{"html/index.html", "<p>net</p>"}});
    ASSERT_FALSE(apk.empty() || page.empty());
    testsupport::HttpRoute apkRoute = testsupport::HttpRoute::Ok(apk);
    apkRoute.bytesPerSecond = 4000; // two seconds: several polls see it running
    server.SetRoute("/pkg/net.apk", apkRoute);
    server.SetRoute("/pkg/obb.bin", testsupport::HttpRoute::Ok("DATA"));
    server.SetRoute("/pkg/page.zip", testsupport::HttpRoute::Ok(page));
    server.SetRoute("/s/net.js", testsupport::HttpRoute::Ok(
                                     "var g = {\"pkg_name\":\"com.net.game\",\"game_id\":\"77\",\"download_url\":\"" +
                                     server.Url("/pkg/net.apk") + "\",\"data_package\":\"" + server.Url("/pkg/obb.bin") +
                                     "\",\"game_loading\":\"" + server.Url("/pkg/page.zip") + "\"};"));
    const std::wstring script(CA2W(server.Url("/s/net.js").c_str()));

    ASSERT_EQ(local.Call(L"CREATEITEMFROMJSON", CComVariant(script.c_str()), CComVariant(L"1")), S_OK);
    ASSERT_TRUE(Pump([&] { return local.sink.Count(L"PlayApkGame") == 1; }, 60000));
    EXPECT_EQ(local.sink.Lines({L"AppComplete", L"PlayApkGame"}),
              (std::vector<std::wstring>{L"AppComplete VT_BSTR:com.net.game VT_EMPTY",
                                         L"PlayApkGame VT_BSTR:com.net.game VT_BSTR:0"}));
    EXPECT_GE(local.sink.Count(L"AppDownloading"), 1u);
    EXPECT_EQ(gamedesk::g_mapReady.count(L"com.net.game"), 1u);
    const fs::path dir = tree.Dir(L"com.net.game");
    EXPECT_EQ(ReadFile(dir / L"com.net.game.apk"), apk);
    EXPECT_EQ(IniValue(dir / L"com.net.game.ini", L"activity_name"), L"com.net.Go");
    EXPECT_TRUE(fs::exists(dir / L"com.net.game_qrcode.png"));
    EXPECT_EQ(ReadFile(dir / L"obb.bin"), "DATA");
    EXPECT_EQ(ReadFile(dir / L"html" / L"index.html"), "<p>net</p>");
    for (const char* path : {"/pkg/net.apk", "/pkg/obb.bin", "/pkg/page.zip"}) EXPECT_EQ(server.Count(path), 1) << path;
}

TEST(LoadingPage, UnpacksOnceAndOnlyInsideItsFolder)
{
    testsupport::FixtureTree tree;
    const fs::path dir = fs::path(tree.Root()) / L"AppData" / L"com.page.game";
    fs::create_directories(dir);
    const fs::path zip = dir / L"com.page.game.zip";
    ASSERT_TRUE(testsupport::MakeZip(zip.wstring(), {{"html/index.html", "<p>page</p>"},
                                                     {"../evil.txt", "out"},
                                                     {"C:\\evil.txt", "out"}}));
    gamedesk::CLoadingPage page(nullptr);
    page.zipPath = zip.wstring().c_str();

    // Only an existing file named exactly ".zip".
    const fs::path upper = dir / L"UPPER.ZIP";
    fs::copy_file(zip, upper);
    for (const fs::path& other : {upper, dir / L"missing.zip"})
    {
        gamedesk::CLoadingPage skipped(nullptr);
        skipped.zipPath = other.wstring().c_str();
        skipped.Unpack();
        EXPECT_FALSE(fs::exists(dir / L"html"));
    }

    page.Unpack();
    EXPECT_EQ(ReadFile(dir / L"html" / L"index.html"), "<p>page</p>");
    EXPECT_FALSE(fs::exists(dir.parent_path() / L"evil.txt"));
    EXPECT_FALSE(fs::exists(L"C:\\evil.txt"));
    size_t outside = 0;
    for (const auto& e : fs::recursive_directory_iterator(tree.Root()))
        outside += e.path().filename() == L"evil.txt" && e.path().parent_path() != dir;
    EXPECT_EQ(outside, 0u);

    // Found there: not unpacked again.
    WriteFile(dir / L"html" / L"index.html", "changed");
    page.Unpack();
    EXPECT_EQ(ReadFile(dir / L"html" / L"index.html"), "changed");
}
