// The configuration-URL service of the hub in the test's own process, working
// from a fixture tree (test settings hostPath and moduleDir) against a local
// configuration service: the shipped files and the cache at INIT, the service's
// runs, hostile replies, and the threads. The download engine is process-wide,
// so each case runs alone.
#include "local_hub.h"
#include "maindesk_test_util.h"
#include "network_sdk.h"

#include "common/handles.h"
#include "fetchworks/TestHooks.h"
#include "platform/download_sdk/sdk_standin.h"
#include "testsupport/HttpTestServer.h"
#include "testsupport/LogCapture.h"
#include "testsupport/MessagePump.h"

#include <atlconv.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

using maindesk_test::Built;
using maindesk_test::DescribeScriptValue;
using maindesk_test::HubTree;
using maindesk_test::LocalHub;
using maindesk_test::NetworkSdk;
using maindesk_test::ReadFile;
using testsupport::HttpRoute;

namespace
{

const wchar_t kChecksum[] = L"0123456789abcdef0123456789abcdef";
const char kChecksumText[] = "0123456789abcdef0123456789abcdef";
const char kServicePath[] = "/vbox/config/geturl";

std::string Narrow(const std::wstring& text)
{
    return std::string(CW2A(text.c_str(), CP_UTF8));
}

// An INI file as "[section]key=value;key=value" lines, sections in file order.
std::vector<std::wstring> IniSections(const std::wstring& path)
{
    std::vector<std::wstring> sections;
    std::vector<wchar_t> names(64 * 1024);
    ::GetPrivateProfileSectionNamesW(names.data(), static_cast<DWORD>(names.size()), path.c_str());
    for (const wchar_t* name = names.data(); *name; name += wcslen(name) + 1)
    {
        std::vector<wchar_t> body(64 * 1024);
        ::GetPrivateProfileSectionW(name, body.data(), static_cast<DWORD>(body.size()), path.c_str());
        std::wstring line = L"[" + std::wstring(name) + L"]";
        for (const wchar_t* pair = body.data(); *pair; pair += wcslen(pair) + 1)
            line += (line.back() == L']' ? L"" : L";") + std::wstring(pair);
        sections.push_back(line);
    }
    return sections;
}

// A product tree for the in-process hub: its host program and its own folder
// are the tree's Program folder, with Typecrate, the shipped configuration, and
// the configuration service of the test.
class ConfigTree
{
public:
    ConfigTree()
    {
        EXPECT_TRUE(server.Start());
        hub.tree.Copy(Built(L"typecrate.dll"));
        hub.settings->moduleDir = hub.tree.Program();
        // A host without dots: Wine takes a cache file's extension from the URL's last
        // dot, wherever it stands.
        hub.settings->configUrl = L"http://localhost:" + std::to_wstring(server.Port());
        hub.settings->checksum = kChecksum;
        hub.tree.Write(L"ZynConfig.ini", "[Setting]\r\nstat=0\r\n");
        ::CreateDirectoryW((Program() + L"LocalConfig").c_str(), nullptr);
        WriteLocal(L"url_config.js", "{\"hot_url\":\"http://local/hot\",\"app_url\":\"http://local/app\","
                                     "\"bbs_url\":\"http://local/bbs\",\"IMEI_url\":\"http://local/imei\","
                                     "\"pic_url\":\"http://local/pic\"} // shipped\n");
        WriteLocal(L"LayoutConfig.ini", "[tab_setting]\r\ntab_version=1.0.0.0\r\ntab_count=2\r\n"
                                        "[tabindex0]\r\nact_type=home\r\npic_path=home.png\r\n"
                                        "[tabindex1]\r\nact_type=games\r\n");
        WriteLocal(L"home.png", "home picture");
    }

    std::wstring Program() const { return hub.tree.Program(); }
    std::wstring Cache() const { return Program() + L"CacheConfig\\CacheConfig.ini"; }
    void WriteLocal(const std::wstring& name, const std::string& bytes) const
    {
        std::ofstream out(std::filesystem::path(Program() + L"LocalConfig\\" + name), std::ios::binary);
        out << bytes;
    }
    // The service answers `json` (or a status of its own for an empty text).
    void Answer(const std::string& json, int status = 200)
    {
        HttpRoute route = HttpRoute::Ok(json);
        route.status = status;
        route.reason = status == 200 ? "OK" : "Error";
        route.headers.push_back({"Cache-Control", "no-store"});
        server.SetRoute(kServicePath, route);
    }
    std::string Url(const std::string& path) const { return server.Url(path); }

    testsupport::HttpTestServer server;
    HubTree hub;
};

// The hub of a tree: INIT with its two events, and the service's run after it.
class ConfigHub
{
public:
    ConfigHub() { EXPECT_EQ(local.hr, S_OK); }

    HRESULT Init() { return local.Call(L"INIT", CComVariant(0)); }
    size_t Count(const wchar_t* name) const
    {
        size_t n = 0;
        for (const auto& e : local.sink.events) n += e.name == name;
        return n;
    }
    bool WaitFor(const wchar_t* name, size_t count, DWORD ms = 30000)
    {
        return testsupport::PumpUntil([&] { return Count(name) >= count; }, ms);
    }
    // The payload of the last event of that name, as text.
    std::wstring Last(const wchar_t* name) const
    {
        for (auto e = local.sink.events.rbegin(); e != local.sink.events.rend(); ++e)
            if (e->name == name) return DescribeScriptValue(e->param1);
        return L"<none>";
    }
    std::vector<std::wstring> Names() const
    {
        std::vector<std::wstring> names;
        for (const auto& e : local.sink.events)
            if (e.name == L"SetURL" || e.name == L"InitLayout") names.push_back(e.name);
        return names;
    }

    LocalHub local;
};

std::wstring SetUrlText(const std::wstring& hot, const std::wstring& app = L"http://local/app",
                        const std::wstring& bbs = L"http://local/bbs")
{
    return L"{app_url:\"" + app + L"\",bbs_url:\"" + bbs + L"\",faq_url:\"\",help_url:\"\",hot_url:\"" + hot +
           L"\",recommend_url:\"\",video_url:\"\"}";
}

std::wstring Tab(const std::wstring& act, const std::wstring& picture)
{
    return L"{act_type:\"" + act + L"\",pic_path:\"" + picture + L"\"}";
}

} // namespace

TEST(ConfigAtInit, FirstStartTakesTheShippedFilesAndTheNextTheCache)
{
    hubhost::ComApartment apartment;
    ConfigTree tree;
    tree.server.Stop(); // no service: the shipped files again after the run
    const std::wstring cached = tree.Program() + L"CacheConfig\\home.png";
    const std::wstring layout =
        L"{TotalCounts:i4:2,tabindex0:" + Tab(L"home", cached) + L",tabindex1:" + Tab(L"games", L"") + L"}";
    {
        ConfigHub hub;
        ASSERT_EQ(hub.Init(), S_OK);
        ASSERT_GE(hub.Count(L"InitLayout"), 1u);
        EXPECT_EQ(hub.Last(L"SetURL"), SetUrlText(L"http://local/hot"));
        EXPECT_EQ(hub.Last(L"InitLayout"), layout);
        ASSERT_TRUE(hub.WaitFor(L"SetURL", 2));
        EXPECT_EQ(hub.Names(), (std::vector<std::wstring>{L"SetURL", L"InitLayout", L"SetURL"}));
        for (const auto& e : hub.local.sink.events) EXPECT_EQ(e.thread, ::GetCurrentThreadId());
    }
    EXPECT_EQ(ReadFile(cached), "home picture");
    EXPECT_EQ(IniSections(tree.Cache()),
              (std::vector<std::wstring>{
                  L"[url_setting]url_version=0.0.0.0",
                  L"[url]app_url=http://local/app;bbs_url=http://local/bbs;down_url=;emres_url=;faq_url=;"
                  L"hot_url=http://local/hot;imei_url=http://local/imei;key_config_url=;loading_url=;"
                  L"pic_url=http://local/pic;recommend_url=;static_url=;video_url=",
                  L"[tab_setting]tab_version=1.0.0.0;tab_count=2",
                  L"[tab_index0]act_type=home;pic_url=;pic_path=home.png",
                  L"[tab_index1]act_type=games;pic_url=;pic_path=",
              }));

    // The next start reads the cache, whatever the shipped files now say.
    tree.WriteLocal(L"url_config.js", "{\"hot_url\":\"http://changed/hot\"}");
    tree.WriteLocal(L"LayoutConfig.ini", "[tab_setting]\r\ntab_version=9.0\r\ntab_count=0\r\n");
    ConfigHub hub;
    ASSERT_EQ(hub.Init(), S_OK);
    EXPECT_EQ(hub.Last(L"SetURL"), SetUrlText(L"http://local/hot"));
    EXPECT_EQ(hub.Last(L"InitLayout"), layout);
    ASSERT_TRUE(hub.WaitFor(L"SetURL", 2)); // the run falls back on the shipped file
    EXPECT_EQ(hub.Last(L"SetURL"), SetUrlText(L"http://changed/hot"));
}

TEST(ConfigService, RunsAsTheReplySays)
{
    hubhost::ComApartment apartment;
    NetworkSdk sdk;
    ASSERT_TRUE(sdk.ready);
    const std::string checksum = std::string("\"checksum\":\"") + kChecksumText + "\"";
    std::string upper = kChecksumText;
    for (char& c : upper) c = static_cast<char>(toupper(c));

    struct Case
    {
        const char* name;
        std::string reply;    // empty: the service fails
        std::wstring hot;     // hot_url afterwards
        size_t layouts;       // InitLayout events of the run
        std::wstring tabs;    // the last layout's tabs afterwards
        std::wstring version; // the cached tab_version afterwards
    };
    const std::wstring shipped = L"tabindex0:" + Tab(L"home", L"<cache>home.png") + L",tabindex1:" + Tab(L"games", L"");
    const std::vector<Case> cases = {
        {"checksum equal", "{" + checksum + ",\"hot_url\":\"http://svc/hot\",\"help\":\"http://svc/help\"}",
         L"http://svc/hot", 0, shipped, L"1.0.0.0"},
        {"checksum in upper case", "{\"checksum\":\"" + upper + "\",\"hot_url\":\"http://svc/hot\"}", L"http://svc/hot",
         0, shipped, L"1.0.0.0"},
        {"checksum missing", "{\"hot_url\":\"http://svc/hot\"}", L"http://local/hot", 0, shipped, L"1.0.0.0"},
        {"checksum wrong", "{\"checksum\":\"00000000000000000000000000000000\",\"hot_url\":\"http://svc/hot\"}",
         L"http://local/hot", 0, shipped, L"1.0.0.0"},
        {"service fails", "", L"http://local/hot", 0, shipped, L"1.0.0.0"},
        {"not JSON", "{" + checksum + ",", L"http://local/hot", 0, shipped, L"1.0.0.0"},
        {"tabs without pictures",
         "{" + checksum +
             ",\"remoteconfig\":{\"tab_version\":\"2.0\",\"tabs\":[{\"act\":\"games\"},{\"act\":\"news\"},7]}}",
         L"http://local/hot", 1, L"tabindex0:" + Tab(L"games", L"") + L",tabindex1:" + Tab(L"news", L""), L"2.0"},
        {"the same tab version",
         "{" + checksum + ",\"remoteconfig\":{\"tab_version\":\"1.0.0.0\",\"tabs\":[{\"act\":\"news\"}]}}",
         L"http://local/hot", 0, shipped, L"1.0.0.0"},
        {"tabs with pictures",
         "{" + checksum +
             ",\"remoteconfig\":{\"tab_version\":\"3.0\",\"tabs\":[{\"act\":\"home\",\"pic\":\"<url>/p/home.png\"},"
             "{\"act\":\"news\",\"pic\":\"<url>/p/news.png\"}]}}",
         L"http://local/hot", 2,
         L"tabindex0:" + Tab(L"home", L"<cache>home.png") + L",tabindex1:" + Tab(L"news", L"<cache>news.png"), L"3.0"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ConfigTree tree;
        std::string reply = c.reply;
        for (size_t at; (at = reply.find("<url>")) != std::string::npos;) reply.replace(at, 5, tree.Url(""));
        if (reply.empty())
            tree.Answer("{}", 500);
        else
            tree.Answer(reply);
        tree.server.SetRoute("/p/home.png", HttpRoute::Ok("new home"));
        tree.server.SetRoute("/p/news.png", HttpRoute::Ok("news"));

        ConfigHub hub;
        ASSERT_EQ(hub.Init(), S_OK);
        ASSERT_TRUE(hub.WaitFor(L"SetURL", 2));
        ASSERT_TRUE(hub.WaitFor(L"InitLayout", 1 + c.layouts));
        testsupport::PumpFor(200);
        EXPECT_EQ(hub.Count(L"InitLayout"), 1 + c.layouts);
        EXPECT_EQ(tree.server.Count(kServicePath), 1);

        std::wstring tabs = c.tabs;
        const std::wstring cache = tree.Program() + L"CacheConfig\\";
        for (size_t at; (at = tabs.find(L"<cache>")) != std::wstring::npos;) tabs.replace(at, 7, cache);
        const std::wstring layout = hub.Last(L"InitLayout");
        EXPECT_NE(layout.find(tabs), std::wstring::npos) << Narrow(layout);
        EXPECT_NE(hub.Last(L"SetURL").find(L"hot_url:\"" + c.hot + L"\""), std::wstring::npos);
        wchar_t version[64] = {};
        ::GetPrivateProfileStringW(L"tab_setting", L"tab_version", L"", version, 64, tree.Cache().c_str());
        EXPECT_EQ(std::wstring(version), c.version);
        if (c.layouts == 2)
        {
            EXPECT_EQ(ReadFile(cache + L"news.png"), "news");
            EXPECT_EQ(ReadFile(cache + L"home.png"), "new home");
        }
    }
}

TEST(ConfigService, ASecondRunStartsFromItsOwnTabs)
{
    hubhost::ComApartment apartment;
    NetworkSdk sdk;
    ASSERT_TRUE(sdk.ready);
    ConfigTree tree;
    const std::string checksum = std::string("\"checksum\":\"") + kChecksumText + "\"";
    tree.server.SetRoute("/p/a.png", HttpRoute::Ok("a"));
    tree.server.SetRoute("/p/b.png", HttpRoute::Ok("b"));
    tree.Answer("{" + checksum + ",\"remoteconfig\":{\"tab_version\":\"2.0\",\"tabs\":[{\"act\":\"a\",\"pic\":\"" +
                tree.Url("/p/a.png") + "\"}]}}");
    ConfigHub hub;
    ASSERT_EQ(hub.Init(), S_OK);
    ASSERT_TRUE(hub.WaitFor(L"InitLayout", 3));
    tree.Answer("{" + checksum + ",\"remoteconfig\":{\"tab_version\":\"3.0\",\"tabs\":[{\"act\":\"b\",\"pic\":\"" +
                tree.Url("/p/b.png") + "\"}]}}");
    ASSERT_EQ(hub.local.Call(L"REGETURL"), S_OK);
    ASSERT_TRUE(hub.WaitFor(L"InitLayout", 5));
    testsupport::PumpFor(200);
    EXPECT_EQ(hub.Last(L"InitLayout"),
              L"{TotalCounts:i4:1,tabindex0:" + Tab(L"b", tree.Program() + L"CacheConfig\\b.png") + L"}");
}

TEST(ConfigService, HostileRepliesChangeNothingOutside)
{
    hubhost::ComApartment apartment;
    NetworkSdk sdk;
    ASSERT_TRUE(sdk.ready);
    ConfigTree tree;
    const std::wstring sentinel = tree.hub.tree.Root() + L"sentinel.png";
    {
        std::ofstream out(std::filesystem::path(sentinel), std::ios::binary);
        out << "keep";
    }
    tree.server.SetRoute("/p/x.png", HttpRoute::Ok("overwritten"));
    const std::string pic = "\"pic\":\"" + tree.Url("/p/x.png") + "\"";
    tree.Answer(std::string("{\"checksum\":\"") + kChecksumText +
                "\",\"remoteconfig\":{\"tab_version\":\"2.0\",\"tabs\":["
                "{\"act\":\"..\\\\sentinel\"," +
                pic + "},{\"act\":\"a/b\"," + pic + "},{\"act\":\"CON\"," + pic + "},{\"act\":\"x:y\"," + pic +
                "}]},"
                "\"hot_url\":\"javascript:alert(1)\",\"app_url\":\"file:///C:/Windows/win.ini\","
                "\"bbs_url\":\"http://evil/\\r\\n[injected]\\r\\nx=1\",\"faq_url\":7,"
                "\"loading_url\":\"http://cdn.example/load/..\"}");
    std::vector<std::wstring> loadingPages;
    ConfigHub hub;
    hub.local.hub->Hooks().downloadLoadingPage = [&](const CStringW& url, const CStringW& target) {
        loadingPages.push_back(std::wstring(url) + L"|" + std::wstring(target));
    };
    ASSERT_EQ(hub.Init(), S_OK);
    ASSERT_TRUE(hub.WaitFor(L"SetURL", 2));
    testsupport::PumpFor(1000);

    EXPECT_EQ(ReadFile(sentinel), "keep");
    EXPECT_EQ(tree.server.Count("/p/x.png"), 0);
    EXPECT_TRUE(loadingPages.empty());
    // The hostile tabs are taken, without pictures; the addresses stay.
    EXPECT_EQ(hub.Last(L"InitLayout"), L"{TotalCounts:i4:4,tabindex0:" + Tab(L"..\\sentinel", L"") + L",tabindex1:" +
                                           Tab(L"a/b", L"") + L",tabindex2:" + Tab(L"CON", L"") + L",tabindex3:" +
                                           Tab(L"x:y", L"") + L"}");
    EXPECT_EQ(hub.Last(L"SetURL"), SetUrlText(L"http://local/hot"));
    std::vector<std::wstring> sections;
    for (const std::wstring& s : IniSections(tree.Cache())) sections.push_back(s.substr(0, s.find(L']') + 1));
    EXPECT_EQ(sections, (std::vector<std::wstring>{L"[url_setting]", L"[url]", L"[tab_setting]", L"[tab_index0]",
                                                   L"[tab_index1]", L"[tab_index2]", L"[tab_index3]"}));
    // No picture was written into the module folder.
    for (const auto& entry : std::filesystem::directory_iterator(tree.Program()))
        EXPECT_NE(entry.path().extension().wstring(), L".png") << entry.path().filename().string();
}

TEST(ConfigService, OneRunAtATimeOnTheHubsThread)
{
    hubhost::ComApartment apartment;
    ConfigTree tree;
    HttpRoute held =
        HttpRoute::Ok(std::string("{\"checksum\":\"") + kChecksumText +
                      "\",\"hot_url\":\"http://svc/hot\",\"loading_url\":\"http://cdn.example/l/page.zip?v=1\"}");
    held.gate = HttpRoute::Gate::BeforeHeaders;
    tree.server.SetRoute(kServicePath, held);
    std::vector<std::wstring> loadingPages;
    {
        ConfigHub hub;
        hub.local.hub->Hooks().downloadLoadingPage = [&](const CStringW& url, const CStringW& target) {
            loadingPages.push_back(std::wstring(url) + L"|" + std::wstring(target));
        };
        // The download engine belongs to the hub's thread from its creation on.
        std::vector<char> snapshot(1 << 16);
        const int n = FetchworksTest_Snapshot(snapshot.data(), static_cast<int>(snapshot.size()));
        ASSERT_GT(n, 0);
        EXPECT_NE(std::string(snapshot.data(), n).find("owner=" + std::to_string(::GetCurrentThreadId()) + "\n"),
                  std::string::npos);

        ASSERT_EQ(hub.Init(), S_OK);
        ASSERT_EQ(hub.local.Call(L"regeturl"), S_OK);
        ASSERT_TRUE(tree.server.WaitForHeld(kServicePath, 1, 10000));
        testsupport::PumpFor(500);
        EXPECT_EQ(tree.server.Count(kServicePath), 1); // the second run waits for the first
        tree.server.Release(kServicePath);
        ASSERT_TRUE(hub.WaitFor(L"SetURL", 3));
        EXPECT_EQ(tree.server.Count(kServicePath), 2);
        EXPECT_EQ(tree.server.MaxConcurrentConnections(), 1);
        for (const auto& e : hub.local.sink.events) EXPECT_EQ(e.thread, ::GetCurrentThreadId());
        EXPECT_EQ(hub.Last(L"SetURL"), SetUrlText(L"http://svc/hot"));
        EXPECT_EQ(loadingPages,
                  (std::vector<std::wstring>(2, L"http://cdn.example/l/page.zip?v=1|" + tree.Program() + L"page.zip")));
    }

    // A hub released while the service holds its answer gets nothing.
    held.gate = HttpRoute::Gate::BeforeHeaders;
    tree.server.SetRoute(kServicePath, held);
    std::unique_ptr<testsupport::LogCapture> log;
    {
        ConfigHub hub;
        log = std::make_unique<testsupport::LogCapture>(); // after the hub configured logging
        ASSERT_EQ(hub.Init(), S_OK);
        ASSERT_TRUE(tree.server.WaitForHeld(kServicePath, 1, 10000));
    }
    tree.server.Release(kServicePath);
    EXPECT_TRUE(testsupport::PumpUntil([&] { return log->Has(L"configuration reply not applied"); }, 20000));
}
