// The game information downloads, the hub's download receiver, the driver
// package and the VirtualBox support installer, on the hub in the test's own
// process (test setting hostPath: a fixture tree), against a local static
// service and the download SDK's stand-in. The download engine and the
// managers are process-wide: one process per case.
#include "local_hub.h"
#include "maindesk_test_util.h"
#include "network_sdk.h"

#include "common/elevated_launch.h"
#include "common/sha256.h"
#include "common/sys_util.h"
#include "maindesk/download_receiver.h"
#include "maindesk/info_mgr.h"
#include "platform/tool_standins/testkit/standin_kit.h"
#include "testsupport/HttpTestServer.h"
#include "testsupport/MessagePump.h"
#include "testsupport/ZipWriter.h"

#include <atlconv.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

using maindesk_test::Built;
using maindesk_test::DescribeScriptValue;
using maindesk_test::Exists;
using maindesk_test::HubTree;
using maindesk_test::Ini;
using maindesk_test::LocalHub;
using maindesk_test::NetworkSdk;
using maindesk_test::ReadFile;
using maindesk_test::WriteFile;
using testsupport::HttpRoute;

namespace
{

std::string Narrow(const std::wstring& text)
{
    return std::string(CW2A(text.c_str(), CP_ACP));
}

FileDownloadStatus Report(const std::string& url, int state, const std::string& content = std::string(), int done = 0,
                          int total = 0)
{
    FileDownloadStatus status;
    status.strUrl = url;
    status.nState = state;
    status.strContent = content;
    status.nCompeteSize = done;
    status.nFileSize = total;
    return status;
}

// A product tree for the in-process hub, with Typecrate, its own folder as the
// hub's (test setting moduleDir) and a local static service.
class DownloadTree
{
public:
    DownloadTree()
    {
        EXPECT_TRUE(server.Start());
        hub.tree.Copy(Built(L"typecrate.dll"));
        hub.settings->moduleDir = hub.tree.Program();
        hub.tree.Write(L"ZynConfig.ini", "[Setting]\r\nstat=0\r\n");
    }

    std::wstring Program() const { return hub.tree.Program(); }
    std::wstring Root() const { return hub.tree.Root(); }
    std::wstring AppData() const { return Root() + L"AppData\\"; }
    std::wstring GameFile(const std::wstring& id, const std::wstring& name) const
    {
        return AppData() + id + L"\\" + name;
    }
    std::wstring InfoFile(const std::wstring& id) const { return GameFile(id, id + L".ini"); }
    std::string Url(const std::string& path) const { return server.Url(path); }
    std::wstring StaticUrl() const { return std::wstring(CA2W(server.Url("").c_str(), CP_ACP)); }
    // The script path of a game on the static service.
    static std::string ScriptPath(int id)
    {
        return "/kelvo/js/" + Narrow(std::wstring(CSysUtil::GetInstance().GetAppIdPath(id))) + ".js";
    }

    testsupport::HttpTestServer server;
    HubTree hub;
};

// A hub with a recording sink; 1027's two hook calls are recorded in order
// with the number of events fired before each.
class DownloadHub
{
public:
    DownloadHub()
    {
        EXPECT_EQ(local.hr, S_OK);
        if (!local.hub) return;
        maindesk::MaindeskHooks& hooks = local.hub->Hooks();
        hooks.enqueueIcon = [this](const CStringW& id, const CStringW& icon) {
            calls.push_back(L"Enqueue " + std::wstring(id) + L" " + std::wstring(icon) + L" after " +
                            std::to_wstring(local.sink.events.size()));
        };
        hooks.downloadGame = [this](const CStringW& id, const CStringW& download) {
            calls.push_back(L"DownloadGame " + std::wstring(id) + L" " + std::wstring(download));
        };
    }

    bool WaitFor(const wchar_t* name, size_t count, DWORD ms = 30000)
    {
        return testsupport::PumpUntil([&] { return local.sink.Count(name) >= count; }, ms);
    }
    std::vector<std::wstring> Lines(const wchar_t* name) const { return local.sink.Lines({name}); }

    LocalHub local;
    std::vector<std::wstring> calls;
};

const char kKeyFile[] = "[key]\r\nw=87\r\n";

std::string GoodScript(const std::string& id, const std::string& loading, const std::string& keys = "keys/")
{
    return "var info = {\"game_id\":\"" + id + "\",\"game_name\":\"Stars\",\"pic_icon_72\":\"http://icons.test/" + id +
           "/icon.png\",\"download_url\":\"games/stars-1.apk\",\"game_loading\":\"" + loading +
           "\",\"version\":1.2.3,\"key_config\":\"" + keys + "k.ini\",\"key_config_b\":\"" + keys +
           "kb.ini\",\"key_config_g\":\"" + keys + "kg.ini\"};";
}

} // namespace

TEST(GameScripts, AGoodScriptBecomesTheGameWithItsFilesInOrder)
{
    hubhost::ComApartment apartment;
    DownloadTree tree;
    for (const char* key : {"/keys/k.ini", "/keys/kb.ini", "/keys/kg.ini"})
        tree.server.SetRoute(key, HttpRoute::Ok(kKeyFile));
    tree.server.SetRoute(DownloadTree::ScriptPath(12345),
                         HttpRoute::Ok(GoodScript("12345", "http://pages.test/12345.zip")));
    // The game's page is on disk already: unpacked, never fetched.
    std::filesystem::create_directories(std::filesystem::path(tree.AppData() + L"12345"));
    ASSERT_TRUE(testsupport::MakeZip(tree.GameFile(L"12345", L"12345.zip"), {{"html/index.html", "<p>page</p>"}}));
    // A first run of the bundling edition: the hub tells the UI of each
    // handled script whose game is on disk.
    tree.hub.tree.Write(L"ZynConfig.ini", "[Setting]\r\nstat=0\r\nCustomize=DZ_VERIT\r\n"
                                          "[FileDownLoad]\r\nIsFirstBindRun=1\r\n");
    DownloadHub hub;
    maindesk::GetInfoMgr().SetStaticUrl(tree.StaticUrl().c_str());

    maindesk::GetInfoMgr().DownloadGameScript(L"12345");
    ASSERT_TRUE(hub.WaitFor(L"AppComplete", 1));

    const std::wstring file = tree.InfoFile(L"12345");
    const std::pair<const wchar_t*, const wchar_t*> keys[] = {
        {L"game_id", L"12345"},
        {L"game_name", L"Stars"},
        {L"pic_icon_72", L"http://icons.test/12345/icon.png"},
        {L"download_url", L"games/stars-1.apk"},
        {L"version", L"1.2.3"},
        {L"key_config", L"keys/k.ini"},
        {L"game_state", L"0"},
        {L"game_pro", L"0"},
        {L"icon", L"12345.png"},
        {L"game_site", L"0"},
    };
    for (const auto& key : keys) EXPECT_EQ(Ini(file, key.first), key.second) << key.first;
    EXPECT_EQ(tree.hub.Setting(L"AppCount"), L"1");
    const std::wstring payload = DescribeScriptValue(hub.local.sink.events[0].param1);
    for (const wchar_t* member :
         {L"game_id:\"12345\"", L"icon:\"12345.png\"", L"game_site:\"0\"", L"version:\"1.2.3\""})
        EXPECT_NE(payload.find(member), std::wstring::npos) << member;
    // 1027 after the event: the icon, then the APK; then the script is handled.
    EXPECT_EQ(hub.calls, (std::vector<std::wstring>{L"Enqueue 12345 http://icons.test/12345/icon.png after 1",
                                                    L"DownloadGame 12345 games/stars-1.apk"}));
    ASSERT_EQ(hub.local.sink.events.size(), 2u);
    EXPECT_EQ(hub.local.sink.events[1].Line(), L"AppComplete VT_BSTR:12345 VT_I4:1");

    // The six key files, each backup from its own file's address.
    const wchar_t* files[] = {L"key_config.ini",     L"key_config_b.ini",     L"key_config_g.ini",
                              L"key_config_bak.ini", L"key_config_b_bak.ini", L"key_config_g_bak.ini"};
    ASSERT_TRUE(testsupport::PumpUntil(
        [&] {
            for (const wchar_t* name : files)
                if (!Exists(tree.GameFile(L"12345", name))) return false;
            return true;
        },
        30000));
    for (const wchar_t* name : files) EXPECT_EQ(ReadFile(tree.GameFile(L"12345", name)), kKeyFile) << Narrow(name);
    for (const char* key : {"/keys/k.ini", "/keys/kb.ini", "/keys/kg.ini"}) EXPECT_EQ(tree.server.Count(key), 2) << key;
    EXPECT_EQ(ReadFile(tree.GameFile(L"12345", L"html\\index.html")), "<p>page</p>");

    // The same script again: the game keeps its place, its files are not
    // fetched again and its page is not unpacked again.
    ::DeleteFileW(tree.GameFile(L"12345", L"html\\index.html").c_str());
    maindesk::GetInfoMgr().DownloadGameScript(L"12345");
    ASSERT_TRUE(hub.WaitFor(L"AppComplete", 2));
    testsupport::PumpFor(300);
    EXPECT_EQ(Ini(file, L"game_site"), L"0");
    EXPECT_EQ(tree.hub.Setting(L"AppCount"), L"1");
    for (const char* key : {"/keys/k.ini", "/keys/kb.ini", "/keys/kg.ini"}) EXPECT_EQ(tree.server.Count(key), 2) << key;
    EXPECT_FALSE(Exists(tree.GameFile(L"12345", L"html\\index.html")));
    EXPECT_EQ(tree.server.Count(DownloadTree::ScriptPath(12345)), 2);
}

TEST(GameScripts, TheBundleListsGamesAreAskedForAtInit)
{
    hubhost::ComApartment apartment;
    DownloadTree tree;
    tree.hub.tree.Write(L"ZynConfig.ini", "[Setting]\r\nstat=0\r\nCustomize=DZ_VERIT\r\n"
                                          "[FileDownLoad]\r\nIsFirstBindRun=1\r\n");
    WriteFile(tree.Program() + L"LocalConfig\\url_config.js", "{\"static_url\":\"" + tree.Url("") + "\"}");
    WriteFile(tree.AppData() + L"ZynLnk\\ZynLnk.ini",
              "[DeskIcon]\r\niconId=71\r\n[Apps]\r\ngameId0=72\r\ngameId1=73\r\ngameId3=75\r\n");
    for (int id : {71, 72, 73})
        tree.server.SetRoute(DownloadTree::ScriptPath(id),
                             HttpRoute::Ok("{\"game_id\":\"" + std::to_string(id) + "\",\"game_name\":\"G\"}"));
    DownloadHub hub;
    ASSERT_EQ(hub.local.Call(L"INIT", CComVariant(0)), S_OK);
    ASSERT_TRUE(hub.WaitFor(L"AppInfoComplete", 3));
    for (int id : {71, 72, 73})
    {
        EXPECT_EQ(tree.server.Count(DownloadTree::ScriptPath(id)), 1) << id;
        EXPECT_EQ(Ini(tree.InfoFile(std::to_wstring(id)), L"game_name"), L"G") << id;
    }
    EXPECT_EQ(tree.server.Count(DownloadTree::ScriptPath(75)), 0);
    // Each handled script counts; the three of the list end the first run.
    ASSERT_TRUE(hub.WaitFor(L"AppComplete", 3));
    EXPECT_EQ(Ini(tree.hub.Config(), L"IsFirstBindRun", L"FileDownLoad"), L"0");
}

struct ScriptCase
{
    const char* name;
    std::string id; // the id the address names
    int state;
    std::string body;
    bool usable;
};

TEST(GameScripts, UnusableBodiesAndIdsWriteNothing)
{
    hubhost::ComApartment apartment;
    DownloadTree tree;
    tree.server.SetRoute("/keys/kb.ini", HttpRoute::Ok(kKeyFile));
    DownloadHub hub;
    maindesk::GetInfoMgr().SetStaticUrl(tree.StaticUrl().c_str());
    const std::string good = "{\"game_id\":\"40\",\"game_name\":\"G\"}";
    const ScriptCase cases[] = {
        {"error page", "31", DOWNLOAD_COMPLETED, "<h1>404 Not Found</h1>{\"game_id\":\"31\"}", false},
        {"no JSON", "32", DOWNLOAD_COMPLETED, "var x = 1;", false},
        {"braces reversed", "33", DOWNLOAD_COMPLETED, "} \"game_id\":\"33\" {", false},
        {"failed", "34", DOWNLOAD_FAILED, "{\"game_id\":\"34\"}", false},
        {"cancelled", "35", DOWNLOAD_CANCELLED, "{\"game_id\":\"35\"}", false},
        {"another id", "36", DOWNLOAD_COMPLETED, "{\"game_id\":\"37\"}", false},
        {"empty id", "38", DOWNLOAD_COMPLETED, "{\"game_id\":\"\",\"game_name\":\"G\"}", false},
        {"climbing id", "x", DOWNLOAD_COMPLETED, "{\"game_id\":\"..\\\\x\",\"game_name\":\"G\"}", false},
        {"letters", "4a", DOWNLOAD_COMPLETED, "{\"game_id\":\"4a\"}", false},
        {"list child", "41", DOWNLOAD_COMPLETED,
         "{\"game_id\":\"41\",\"shots\":[\"a.png\",\"b.png\"],\"game_name\":\"G\",\"pic_icon_72\":\"i.p:g\"}", true},
        {"no key_config", "42", DOWNLOAD_COMPLETED, "{\"game_id\":\"42\",\"key_config_b\":\"keys/kb.ini\"}", true},
    };
    size_t fired = 0;
    for (const ScriptCase& c : cases)
    {
        const FileDownloadStatus status = Report(tree.Url("/kelvo/js/ab/cd/" + c.id + ".js"), c.state, c.body);
        EXPECT_EQ(maindesk::GetInfoMgr().OnDownloadStatusChanged(&status), 0);
        const std::wstring id(CA2W(c.id.c_str(), CP_ACP));
        EXPECT_EQ(Exists(tree.InfoFile(id)), c.usable) << c.name;
        fired += c.usable;
        EXPECT_EQ(hub.local.sink.Count(L"AppInfoComplete"), fired) << c.name;
    }
    // Only the usable ones made folders, and nothing left AppData.
    size_t folders = 0;
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(tree.AppData())))
        folders += entry.is_directory();
    EXPECT_EQ(folders, 2u);
    EXPECT_FALSE(Exists(tree.Root() + L"x.ini"));
    EXPECT_FALSE(Exists(tree.AppData() + L"x.ini"));
    EXPECT_EQ(tree.hub.Setting(L"AppCount"), L"2");

    // An unusable script is still reported handled, a failed one is not: with
    // the game on disk from before, the UI hears of the first only.
    tree.hub.WriteSetting(L"Setting", L"Customize", L"DZ_VERIT");
    tree.hub.WriteSetting(L"FileDownLoad", L"IsFirstBindRun", L"1");
    WriteFile(tree.InfoFile(L"70"), "[AppInfo]\r\ngame_name=old\r\n");
    hub.local.sink.Clear();
    for (int state : {DOWNLOAD_FAILED, DOWNLOAD_CANCELLED, DOWNLOAD_COMPLETED})
    {
        const FileDownloadStatus status = Report(tree.Url("/kelvo/js/ab/cd/70.js"), state, "404 Not Found");
        maindesk::GetInfoMgr().OnDownloadStatusChanged(&status);
    }
    EXPECT_EQ(hub.local.sink.Lines(), std::vector<std::wstring>{L"AppComplete VT_BSTR:70 VT_I4:1"});
    EXPECT_EQ(Ini(tree.InfoFile(L"70"), L"game_name"), L"old");

    // Lists are no keys; an icon name that is no plain extension gives none.
    EXPECT_EQ(Ini(tree.InfoFile(L"41"), L"shots"), L"<none>");
    EXPECT_EQ(Ini(tree.InfoFile(L"41"), L"game_name"), L"G");
    EXPECT_EQ(Ini(tree.InfoFile(L"41"), L"icon"), L"41");
    // A missing key fetches nothing, not even the bare base address.
    ASSERT_TRUE(testsupport::PumpUntil([&] { return Exists(tree.GameFile(L"42", L"key_config_b_bak.ini")); }, 30000));
    testsupport::PumpFor(300);
    EXPECT_FALSE(Exists(tree.GameFile(L"42", L"key_config.ini")));
    EXPECT_FALSE(Exists(tree.GameFile(L"42", L"key_config_bak.ini")));
    EXPECT_EQ(tree.server.Count("/"), 0);
    EXPECT_EQ(tree.server.Count("/keys/kb.ini"), 2);
}

TEST(GameScripts, TheUiAnswersWhileAKeyFileIsHeld)
{
    hubhost::ComApartment apartment;
    DownloadTree tree;
    HttpRoute held = HttpRoute::Ok(kKeyFile);
    held.gate = HttpRoute::Gate::BeforeHeaders;
    tree.server.SetRoute("/keys/k.ini", held);
    DownloadHub hub;
    maindesk::GetInfoMgr().SetStaticUrl(tree.StaticUrl().c_str());

    const FileDownloadStatus status = Report(tree.Url("/kelvo/js/ab/cd/50.js"), DOWNLOAD_COMPLETED,
                                             "{\"game_id\":\"50\",\"key_config\":\"keys/k.ini\"}");
    const DWORD start = ::GetTickCount();
    maindesk::GetInfoMgr().OnDownloadStatusChanged(&status);
    ASSERT_TRUE(tree.server.WaitForHeld("/keys/k.ini", 1, 10000));
    CComVariant version;
    EXPECT_EQ(hub.local.Call(L"GETVERSION", hub::EmptyArg(), hub::EmptyArg(), &version), S_OK);
    EXPECT_LT(::GetTickCount() - start, 5000u);
    EXPECT_FALSE(Exists(tree.GameFile(L"50", L"key_config.ini")));
    tree.server.Release("/keys/k.ini");
    ASSERT_TRUE(testsupport::PumpUntil([&] { return Exists(tree.GameFile(L"50", L"key_config_bak.ini")); }, 30000));
    EXPECT_EQ(ReadFile(tree.GameFile(L"50", L"key_config.ini")), kKeyFile);
}

TEST(LoadingPage, TheFirstPageWinsAndStaysInsideItsFolder)
{
    hubhost::ComApartment apartment;
    DownloadTree tree;
    NetworkSdk sdk;
    ASSERT_TRUE(sdk.ready);
    const std::wstring zip = std::filesystem::temp_directory_path().wstring() + L"\\page_" +
                             std::to_wstring(::GetCurrentProcessId()) + L".zip";
    ASSERT_TRUE(testsupport::MakeZip(
        zip, {{"html/index.html", "<p>default</p>"}, {"../outside.txt", "escaped"}, {"html/../../up.txt", "escaped"}}));
    tree.server.SetRoute("/pages/default.zip", HttpRoute::Ok(ReadFile(zip)));
    ::DeleteFileW(zip.c_str());
    tree.server.SetRoute("/pages/60.zip", HttpRoute::Ok("never asked for"));
    DownloadHub hub;
    maindesk::GetInfoMgr().SetStaticUrl(tree.StaticUrl().c_str());

    // The configuration script names the default page (express type 0).
    const std::string script = "{\"loading_url\":\"" + tree.Url("/pages/default.zip") + "\"}";
    hub.local.hub->OnDownloadStatusChanged(Report(maindesk::ConfigScriptUrl(), DOWNLOAD_COMPLETED, script));
    const std::wstring page = tree.Program() + L"html\\index.html";
    ASSERT_TRUE(testsupport::PumpUntil([&] { return Exists(page); }, 30000));
    EXPECT_EQ(ReadFile(page), "<p>default</p>");
    EXPECT_TRUE(Exists(tree.Program() + L"DefaultLoadPage.zip"));
    EXPECT_FALSE(Exists(tree.Root() + L"outside.txt"));
    EXPECT_FALSE(Exists(tree.Root() + L"up.txt"));

    // A game's page after it is not asked for.
    const FileDownloadStatus status =
        Report(tree.Url("/kelvo/js/ab/cd/60.js"), DOWNLOAD_COMPLETED,
               "{\"game_id\":\"60\",\"game_loading\":\"" + tree.Url("/pages/60.zip") + "\"}");
    maindesk::GetInfoMgr().OnDownloadStatusChanged(&status);
    testsupport::PumpFor(1500);
    EXPECT_EQ(tree.server.Count("/pages/60.zip"), 0);
    EXPECT_EQ(tree.server.Count("/pages/default.zip"), 1);

    // An archive whose folder holds the page already is left packed; only
    // ".zip" archives are unpacked.
    maindesk::CLoadingPage receiver;
    const std::wstring folder = tree.Root() + L"pages\\";
    WriteFile(folder + L"html\\index.html", "kept");
    for (const wchar_t* sub : {L"q", L"r"}) std::filesystem::create_directories(std::filesystem::path(folder + sub));
    ASSERT_TRUE(testsupport::MakeZip(folder + L"p.zip", {{"html/index.html", "new"}, {"extra.txt", "x"}}));
    receiver.Unpack((folder + L"p.zip").c_str());
    EXPECT_EQ(ReadFile(folder + L"html\\index.html"), "kept");
    EXPECT_FALSE(Exists(folder + L"extra.txt"));
    ASSERT_TRUE(testsupport::MakeZip(folder + L"q\\p.ZIP", {{"extra.txt", "x"}}));
    receiver.Unpack((folder + L"q\\p.ZIP").c_str());
    EXPECT_FALSE(Exists(folder + L"q\\extra.txt"));
    // An error page is no archive.
    ASSERT_TRUE(testsupport::MakeZip(folder + L"r\\p.zip", {{"extra.txt", "x"}}));
    FileDownloadStatus notFound = Report("http://x.test/p.zip", DOWNLOAD_COMPLETED, "404 Not Found");
    notFound.strSavePath = Narrow(folder + L"r\\p.zip");
    receiver.OnDownloadStatusChanged(&notFound);
    EXPECT_FALSE(Exists(folder + L"r\\extra.txt"));
    notFound.strContent = notFound.strSavePath;
    receiver.OnDownloadStatusChanged(&notFound);
    EXPECT_TRUE(Exists(folder + L"r\\extra.txt"));
}

struct ReceiverCase
{
    const char* name;
    std::string url;
    int state;
    int done, total;
    std::string content;
    std::vector<std::wstring> events; // UpDriverProgress lines
    std::vector<std::string> imei;    // bodies handed to the IMEI hook
};

TEST(DownloadReceiver, ReportsByAddressStateSizesAndContent)
{
    hubhost::ComApartment apartment;
    DownloadTree tree;
    tree.hub.settings->configScriptUrl = L"http://static.test/cfg/url_config.js";
    // The default page is on disk: the express-type case unpacks it at once.
    ASSERT_TRUE(testsupport::MakeZip(tree.Program() + L"DefaultLoadPage.zip", {{"html/index.html", "default"}}));
    tree.hub.tree.Write(L"ZynConfig.ini", "[Setting]\r\nstat=0\r\n[Selector]\r\nExpress=1\r\n");
    DownloadHub hub;
    ASSERT_EQ(hub.local.Call(L"INIT", CComVariant(0)), S_OK);
    std::vector<std::string> imei;
    hub.local.hub->Hooks().imeiReply = [&](const std::string& body) { imei.push_back(body); };
    hub.local.hub->SetPendingImeiUrl("http://imei.test/q?mac=00-11");

    const std::string driver = "http://files.test/DiduviDidUzav/pkg.msi";
    const ReceiverCase cases[] = {
        {"running", driver, DOWNLOAD_RUNNING, 50, 100, "", {L"UpDriverProgress VT_R4:0.5 VT_I4:1"}, {}},
        {"no total", driver, DOWNLOAD_RUNNING, 50, 0, "", {L"UpDriverProgress VT_R4:0 VT_I4:1"}, {}},
        {"failed", driver, DOWNLOAD_FAILED, 0, 0, "", {L"UpDriverProgress VT_R4:0 VT_I4:6"}, {}},
        {"waiting", driver, DOWNLOAD_WAITING, 0, 0, "", {}, {}},
        {"other running", "http://files.test/pkg.msi", DOWNLOAD_RUNNING, 5, 10, "", {}, {}},
        {"other failed", "http://files.test/pkg.msi", DOWNLOAD_FAILED, 0, 0, "", {}, {}},
        {"IMEI error page", "http://imei.test/q?mac=00-11", DOWNLOAD_COMPLETED, 0, 0, "404 Not Found", {}, {}},
        {"another completed", "http://files.test/a.apk", DOWNLOAD_COMPLETED, 0, 0, "{\"imei\":\"1\"}", {}, {}},
        {"IMEI reply",
         "http://imei.test/q?mac=00-11",
         DOWNLOAD_COMPLETED,
         0,
         0,
         "{\"imei\":\"123\"}",
         {},
         {"{\"imei\":\"123\"}"}},
        {"IMEI only once",
         "http://imei.test/q?mac=00-11",
         DOWNLOAD_COMPLETED,
         0,
         0,
         "{\"imei\":\"4\"}",
         {},
         {"{\"imei\":\"123\"}"}},
        {"script, express 1",
         "http://static.test/cfg/url_config.js",
         DOWNLOAD_COMPLETED,
         0,
         0,
         "{\"loading_url\":\"http://pages.test/p.zip\"}",
         {},
         {"{\"imei\":\"123\"}"}},
    };
    for (const ReceiverCase& c : cases)
    {
        hub.local.sink.Clear();
        EXPECT_EQ(hub.local.hub->OnDownloadStatusChanged(Report(c.url, c.state, c.content, c.done, c.total)), 0);
        EXPECT_EQ(hub.Lines(L"UpDriverProgress"), c.events) << c.name;
        EXPECT_EQ(imei, c.imei) << c.name;
    }
    EXPECT_FALSE(Exists(tree.Program() + L"html\\index.html"));

    // Express type 0: the script's page is the default one, and an error page
    // or another address asks for nothing.
    tree.hub.WriteSetting(L"Selector", L"Express", L"0");
    ASSERT_EQ(hub.local.Call(L"INIT", CComVariant(0)), S_OK);
    const std::string script = "{\"loading_url\":\"http://pages.test/p.zip\"}";
    hub.local.hub->OnDownloadStatusChanged(
        Report("http://static.test/cfg/url_config.js", DOWNLOAD_COMPLETED, "404 Not Found" + script));
    hub.local.hub->OnDownloadStatusChanged(Report("http://static.test/CFG/url_config.js", DOWNLOAD_COMPLETED, script));
    EXPECT_FALSE(Exists(tree.Program() + L"html\\index.html"));
    hub.local.hub->OnDownloadStatusChanged(Report("http://static.test/cfg/url_config.js", DOWNLOAD_COMPLETED, script));
    EXPECT_EQ(ReadFile(tree.Program() + L"html\\index.html"), "default");
}

namespace
{

// ZOvud.cmd beside the host program leaves a marker beside itself.
const char kZOvudMarking[] = "@echo off\r\necho ran>\"%~dp0zovud.marker\"\r\n";

// The download engine's tasks now.
size_t EngineTasks()
{
    std::string text(256 * 1024, '\0');
    const int length = FetchworksTest_Snapshot(&text[0], static_cast<int>(text.size()));
    text.resize(length > 0 ? static_cast<size_t>(length) : 0);
    size_t tasks = 0;
    for (size_t at = 0; (at = text.find("task", at)) != std::string::npos; at += 4)
        tasks += at == 0 || text[at - 1] == '\n';
    return tasks;
}

// A driver package's bytes.
std::string Package(const char* what)
{
    return std::string("driver package ") + what + std::string(4096, 'p');
}

// DOWNLOADEZ saves beside the test program: its own names, removed again.
class EzFile
{
public:
    explicit EzFile(const std::string& url)
        : path(CA2W(CFileDownloadManager::GetDownloadFileEzPath(url).c_str(), CP_ACP))
    {
        ::DeleteFileW(path.c_str());
    }
    ~EzFile() { ::DeleteFileW(path.c_str()); }
    std::wstring path;
};

} // namespace

TEST(DriverPackage, OnlyAShippedOrListedPackageRunsTheDriverStep)
{
    hubhost::ComApartment apartment;
    DownloadTree tree;
    NetworkSdk sdk;
    ASSERT_TRUE(sdk.ready);
    tree.hub.tree.Write(L"ZOvud.cmd", kZOvudMarking);
    WriteFile(tree.Root() + L"VIDov\\vboxdrv64.msi", Package("shipped"));
    const std::string pid = std::to_string(::GetCurrentProcessId());
    const std::string shippedPath = "/drv/diduvididuzav/shipped_" + pid + ".msi";
    const std::string foreignPath = "/drv/DIDUVIDIDUZAV/foreign_" + pid + ".msi";
    tree.server.SetRoute(shippedPath, HttpRoute::Ok(Package("shipped")));
    tree.server.SetRoute(foreignPath, HttpRoute::Ok(Package("foreign")));
    EzFile shipped(tree.Url(shippedPath));
    EzFile foreign(tree.Url(foreignPath));
    const std::wstring marker = tree.Program() + L"zovud.marker";
    DownloadHub hub;
    const auto driverStep = [&](const std::string& path) {
        hub.local.sink.Clear();
        ::DeleteFileW(marker.c_str());
        EXPECT_EQ(hub.local.Call(L"DOWNLOADEZ", CComVariant(tree.Url(path).c_str())), S_OK);
        return testsupport::PumpUntil(
            [&] {
                for (const std::wstring& line : hub.Lines(L"UpDriverProgress"))
                    if (line.find(L"VT_I4:1") == std::wstring::npos) return true;
                return false;
            },
            60000);
    };

    // The shipped package's download: the driver step runs, and its event
    // comes on the UI thread.
    ASSERT_TRUE(driverStep(shippedPath));
    EXPECT_EQ(hub.Lines(L"UpDriverProgress").back(), L"UpDriverProgress VT_R4:1 VT_I4:2");
    EXPECT_TRUE(Exists(marker));
    EXPECT_EQ(ReadFile(shipped.path), Package("shipped"));
    for (const auto& e : hub.local.sink.events) EXPECT_EQ(e.thread, ::GetCurrentThreadId());

    // Another package: refused, deleted, and no driver step.
    ASSERT_TRUE(driverStep(foreignPath));
    EXPECT_EQ(hub.Lines(L"UpDriverProgress").back(), L"UpDriverProgress VT_R4:0 VT_I4:6");
    testsupport::PumpFor(1000);
    EXPECT_FALSE(Exists(marker));
    EXPECT_FALSE(Exists(foreign.path));

    // The same package with its digest in the build's list.
    const std::string bytes = Package("foreign");
    tree.hub.settings->driverSha256 = std::wstring(CA2W(common::Sha256Hex(bytes.data(), bytes.size()).c_str(), CP_ACP));
    ASSERT_TRUE(driverStep(foreignPath));
    EXPECT_EQ(hub.Lines(L"UpDriverProgress").back(), L"UpDriverProgress VT_R4:1 VT_I4:2");
    EXPECT_TRUE(Exists(marker));

    // An empty address and one of 260 characters queue nothing.
    hub.local.sink.Clear();
    const size_t before = EngineTasks();
    EXPECT_EQ(hub.local.Call(L"DOWNLOADEZ", CComVariant(L"")), S_OK);
    EXPECT_EQ(hub.local.Call(L"DOWNLOADEZ", CComVariant(std::wstring(260, L'd').c_str())), S_OK);
    EXPECT_EQ(hub.local.Call(L"DOWNLOADEZ"), S_OK);
    EXPECT_EQ(EngineTasks(), before);
    EXPECT_EQ(hub.local.sink.events.size(), 0u);
}

struct ZOvudCase
{
    const char* name;
    const char* script; // nullptr: no ZOvud.cmd
    bool marks;
};

TEST(DriverStep, OnRequestRunsZOvudWithinItsBound)
{
    hubhost::ComApartment apartment;
    DownloadTree tree;
    // The bound lets a loaded machine finish the script that runs.
    tree.hub.settings->zovudMs = 5000;
    standins::ToolCopy hang = standins::ToolCopy::Recorder(tree.Program(), L"zovud_hang.exe");
    ASSERT_TRUE(hang.Install());
    // Well past the bound, yet ending by itself: a run that started too late
    // to be ended below must not hold the test's output open for minutes.
    Json::Value hanging;
    hanging["delayMs"] = 20000;
    hang.WriteScenario(hanging);
    // Whatever happens, the hanging run does not outlive the case, and its
    // script ends first: left to run its next line it would write into the tree
    // while the tree goes.
    const auto endHang = common::scope_exit([&] {
        for (const Json::Value& run : hang.Records())
        {
            standins::EndScriptOf(run["pid"].asUInt());
            standins::EndProcess(run["pid"].asUInt());
        }
    });
    const std::wstring marker = tree.Program() + L"zovud.marker";
    const ZOvudCase cases[] = {
        {"runs", kZOvudMarking, true},
        {"missing", nullptr, false},
        {"hangs", "@echo off\r\n\"%~dp0zovud_hang.exe\"\r\necho ran>\"%~dp0zovud.marker\"\r\n", false},
    };
    DownloadHub hub;
    for (const ZOvudCase& c : cases)
    {
        hub.local.sink.Clear();
        ::DeleteFileW(marker.c_str());
        ::DeleteFileW((tree.Program() + L"ZOvud.cmd").c_str());
        if (c.script) tree.hub.tree.Write(L"ZOvud.cmd", c.script);
        const DWORD start = ::GetTickCount();
        EXPECT_EQ(hub.local.Call(L"ONREQUESTEXECUTEDLIFE"), S_OK);
        EXPECT_LT(::GetTickCount() - start, 1000u) << c.name; // not waited for
        ASSERT_TRUE(hub.WaitFor(L"UpDriverProgress", 1)) << c.name;
        EXPECT_EQ(hub.Lines(L"UpDriverProgress"), std::vector<std::wstring>{L"UpDriverProgress VT_R4:1 VT_I4:2"})
            << c.name;
        EXPECT_EQ(Exists(marker), c.marks) << c.name;
        EXPECT_EQ(hub.local.sink.events[0].thread, ::GetCurrentThreadId());
    }
    // The hanging run was let go at the bound, still running (under load it
    // may have started only after the bound).
    ASSERT_TRUE(testsupport::PumpUntil([&] { return !hang.Records().empty(); }, 30000));
    const std::vector<Json::Value> runs = hang.Records();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_TRUE(standins::IsProcessRunning(runs[0]["pid"].asUInt()));
}

namespace
{

// A VirtualBox install key that exists in every prefix, and one that does not.
const wchar_t kPresentKey[] = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
const wchar_t kMissingKey[] = L"SOFTWARE\\DeskshellTest\\NoVirtualBox";

// The support zip of a tree: the recorder as both installers (it records its
// run beside itself and waits `delayMs`), or other entries.
class SupportTree
{
public:
    SupportTree()
    {
        tree.hub.settings->vboxKey = kMissingKey;
        tree.hub.settings->installerFindMs = 1500;
        tree.hub.settings->installerWaitMs = 60000;
        standins::ToolCopy stage = standins::ToolCopy::Recorder(tree.Program(), L"stage.exe");
        EXPECT_TRUE(stage.Install());
        recorder = ReadFile(stage.Path());
        ::DeleteFileW(stage.Path().c_str());
    }

    std::wstring Vidov() const { return tree.Root() + L"VIDov\\"; }
    bool PlaceZip(int delayMs = 1000, bool withInstallers = true) const
    {
        std::vector<testsupport::ZipEntry> entries = {
            {"VBoxInstHelperX64.scenario.json", "{\"delayMs\": " + std::to_string(delayMs) + "}"},
            {"VBoxInstHelperX86.scenario.json", "{\"delayMs\": " + std::to_string(delayMs) + "}"},
            {"readme.txt", "support files"}};
        if (withInstallers)
        {
            entries.push_back({"VBoxInstHelperX64.exe", recorder});
            entries.push_back({"VBoxInstHelperX86.exe", recorder});
        }
        std::filesystem::create_directories(std::filesystem::path(Vidov()));
        // Built aside and renamed, so the hub never sees half a zip.
        return testsupport::MakeZip(Vidov() + L"building.tmp", entries) &&
               ::MoveFileW((Vidov() + L"building.tmp").c_str(), (Vidov() + L"VIDovHelper.zip").c_str());
    }
    // The installers' runs so far.
    size_t Runs() const
    {
        size_t runs = 0;
        for (const wchar_t* name : {L"VBoxInstHelperX64.record.jsonl", L"VBoxInstHelperX86.record.jsonl"})
        {
            const std::string record = ReadFile(Vidov() + name);
            runs += static_cast<size_t>(std::count(record.begin(), record.end(), '\n'));
        }
        return runs;
    }

    DownloadTree tree;
    std::string recorder;
};

} // namespace

TEST(SupportInstaller, ALateZipRunsTheInstallerOnceAndReportsItInOrder)
{
    hubhost::ComApartment apartment;
    SupportTree support;
    DownloadHub hub;
    ASSERT_EQ(hub.local.Call(L"INIT", CComVariant(0)), S_OK);
    ASSERT_EQ(hub.local.Call(L"INIT", CComVariant(0)), S_OK);
    EXPECT_TRUE(hub.local.hub->HubState().installerRunning.load());
    testsupport::PumpFor(1200);
    EXPECT_EQ(hub.local.sink.Count(L"ShowVTInst"), 0u);

    ASSERT_TRUE(support.PlaceZip());
    ASSERT_TRUE(hub.WaitFor(L"EndVTInst", 1));
    const std::vector<std::wstring> order = hub.local.sink.Lines({L"ShowVTInst", L"EndVTInst"});
    EXPECT_EQ(order, (std::vector<std::wstring>{L"ShowVTInst VT_EMPTY VT_EMPTY", L"EndVTInst VT_EMPTY VT_EMPTY"}));
    EXPECT_EQ(support.Runs(), 1u);
    EXPECT_TRUE(Exists(support.Vidov() + L"readme.txt"));
    EXPECT_TRUE(testsupport::PumpUntil([&] { return !hub.local.hub->HubState().installerRunning.load(); }, 5000));
}

TEST(SupportInstaller, NoInstallerInTheZipOrAReleasedHubGivesNoEvents)
{
    hubhost::ComApartment apartment;
    {
        SupportTree support;
        ASSERT_TRUE(support.PlaceZip(0, false));
        DownloadHub hub;
        ASSERT_EQ(hub.local.Call(L"INIT", CComVariant(0)), S_OK);
        EXPECT_TRUE(testsupport::PumpUntil([&] { return !hub.local.hub->HubState().installerRunning.load(); }, 10000));
        testsupport::PumpFor(300);
        EXPECT_EQ(hub.local.sink.Count(L"ShowVTInst") + hub.local.sink.Count(L"EndVTInst"), 0u);
        EXPECT_TRUE(Exists(support.Vidov() + L"readme.txt"));
    }
    // Released while it waits for the zip: the worker ends and the zip that
    // comes later runs nothing.
    SupportTree support;
    std::shared_ptr<MaindeskShared> state;
    {
        DownloadHub hub;
        ASSERT_EQ(hub.local.Call(L"INIT", CComVariant(0)), S_OK);
        state = hub.local.hub->Shared();
        testsupport::PumpFor(600);
    }
    EXPECT_TRUE(testsupport::PumpUntil([&] { return !state->installerRunning.load(); }, 5000));
    ASSERT_TRUE(support.PlaceZip(0));
    testsupport::PumpFor(1500);
    EXPECT_EQ(support.Runs(), 0u);
}

namespace
{
// The shell starts the program but hands back no process handle.
BOOL WINAPI StartWithoutHandle(SHELLEXECUTEINFOW* info)
{
    const BOOL started = ::ShellExecuteExW(info);
    if (started && info->hProcess)
    {
        ::CloseHandle(info->hProcess);
        info->hProcess = nullptr;
    }
    return started;
}
// The shell says it started the program but nothing runs.
BOOL WINAPI StartNothing(SHELLEXECUTEINFOW* info)
{
    info->hProcess = nullptr;
    return TRUE;
}
} // namespace

TEST(SupportInstaller, WithoutAProcessHandleTheInstallerIsFoundByNameWithinTheBound)
{
    hubhost::ComApartment apartment;
    SupportTree support;
    ASSERT_TRUE(support.PlaceZip(2000));
    const auto restore = common::scope_exit([] { common::SetShellExecuteExForTest(nullptr); });
    common::SetShellExecuteExForTest(&StartWithoutHandle);
    DownloadHub hub;
    ASSERT_EQ(hub.local.Call(L"INIT", CComVariant(0)), S_OK);
    ASSERT_TRUE(hub.WaitFor(L"EndVTInst", 1));
    EXPECT_EQ(hub.local.sink.Lines({L"ShowVTInst", L"EndVTInst"}),
              (std::vector<std::wstring>{L"ShowVTInst VT_EMPTY VT_EMPTY", L"EndVTInst VT_EMPTY VT_EMPTY"}));
    ASSERT_TRUE(testsupport::PumpUntil([&] { return !hub.local.hub->HubState().installerRunning.load(); }, 5000));

    // Nothing to find: the search ends at its bound without events.
    common::SetShellExecuteExForTest(&StartNothing);
    hub.local.sink.Clear();
    const DWORD start = ::GetTickCount();
    ASSERT_EQ(hub.local.Call(L"INIT", CComVariant(0)), S_OK);
    ASSERT_TRUE(testsupport::PumpUntil([&] { return !hub.local.hub->HubState().installerRunning.load(); }, 10000));
    EXPECT_GE(::GetTickCount() - start, 1400u);
    EXPECT_EQ(hub.local.sink.Count(L"ShowVTInst") + hub.local.sink.Count(L"EndVTInst"), 0u);
    EXPECT_EQ(support.Runs(), 1u);
}

TEST(HubNotices, SetCpuAndTheEnvironmentMessages)
{
    hubhost::ComApartment apartment;
    DownloadTree tree;
    tree.hub.settings->vboxKey = kPresentKey;
    DownloadHub hub;
    ASSERT_EQ(hub.local.Call(L"INIT", CComVariant(0)), S_OK);
    // VirtualBox is there: no installer, whatever comes.
    EXPECT_FALSE(hub.local.hub->HubState().installerRunning.load());
    const std::vector<std::wstring> cpu = hub.Lines(L"SetCpu");
    ASSERT_EQ(cpu.size(), 1u);
    EXPECT_EQ(cpu[0].rfind(L"SetCpu VT_BSTR:", 0), 0u);
    EXPECT_GT(cpu[0].size(), std::wstring(L"SetCpu VT_BSTR: VT_EMPTY").size());
    EXPECT_EQ(cpu[0].substr(cpu[0].size() - 9), L" VT_EMPTY");

    hub.local.sink.Clear();
    const HWND window = hub.local.hub->HubWindow();
    for (UINT message : {1040u, 1043u, 1036u, 1037u}) EXPECT_EQ(::SendMessageW(window, message, 0, 0), 0);
    EXPECT_EQ(hub.local.sink.Lines(),
              (std::vector<std::wstring>{L"OnVTReInstall VT_EMPTY VT_EMPTY", L"ShowRunTimeLibWnd VT_EMPTY VT_EMPTY",
                                         L"ShowVTInst VT_EMPTY VT_EMPTY", L"EndVTInst VT_EMPTY VT_EMPTY"}));
}
