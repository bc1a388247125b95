// Key-mapping files in the test's own process: which attempt stores the file,
// that an error page never becomes one, the base address from url_config.js
// and its one fetch at a time. The base address is cached per process, so
// each case is a process of its own.
#include "gamedesk/app_item.h"
#include "gamedesk/app_mgr.h"
#include "gamedesk/gamedesk_settings.h"
#include "gamedesk/key_config.h"
#include "library_fixture.h"
#include "local_hub.h"

#include "common/com_init.h"
#include "common/service_hosts.h"
#include "testsupport/FixtureTree.h"
#include "testsupport/HttpTestServer.h"
#include "testsupport/MessagePump.h"
#include "testsupport/Polling.h"

#include <atlconv.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

using gamedesk::CKeyConfig;
using namespace gamedesk_test;
namespace fs = std::filesystem;

namespace
{

constexpr char kScript[] = "/url_config.js";

// The static host is the test server, named "localhost": Wine's downloader
// names its cache file after the address's last dot.
void PointAt(const testsupport::HttpTestServer& server)
{
    common::ServiceEndpoint endpoint;
    endpoint.host = L"localhost";
    endpoint.port = server.Port();
    common::SetServiceEndpointForTest(common::ServiceHost::Static, endpoint);
}

std::string Script(const std::string& base)
{
    return "{\r\n\"version\": \"1\",\r\n\"key_config_url\": \"" + base + "\"\r\n}";
}

std::string KeysBase(const testsupport::HttpTestServer& server)
{
    return "http://localhost:" + std::to_string(server.Port()) + "/keys/";
}

testsupport::HttpRoute NotFound()
{
    testsupport::HttpRoute route;
    route.status = 404;
    route.reason = "Not Found";
    route.body = "<html><body>404 Not Found</body></html>";
    return route;
}

std::set<std::wstring> Files(const fs::path& folder)
{
    std::set<std::wstring> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().wstring());
    return names;
}

} // namespace

TEST(KeyConfig, OnlyARealFileBecomesTheKeyMapAndItsBackup)
{
    testsupport::HttpTestServer server;
    ASSERT_TRUE(server.Start());
    PointAt(server);
    server.SetRoute(kScript, testsupport::HttpRoute::Ok(Script(KeysBase(server))));
    gamedesk::GamedeskTest().keyConfigMs = 1500;
    const common::ScopedComInit com;
    testsupport::FixtureTree tree;

    struct Case
    {
        const char* pkg;
        const char* served[3]; // <pkg>.ini, <pkg>_g.ini, <pkg>_b.ini; null: 404, "": silent
        const char* existing;  // key_config.ini before the run, or null
        int result;
        const char* stored; // key_config.ini and its backup afterwards, or null: neither
        int attempts;
    };
    const Case cases[] = {
        {"com.k.plain", {"PLAIN", "G", "B"}, nullptr, 1, "PLAIN", 1},
        {"com.k.third", {nullptr, nullptr, "BKEYS"}, nullptr, 1, "BKEYS", 3},
        {"com.k.none", {nullptr, nullptr, nullptr}, nullptr, 0, nullptr, 3},
        // A file already there counts, and refreshes the backup.
        {"com.k.kept", {nullptr, nullptr, nullptr}, "MINE", 1, "MINE", 1},
        // A silent server ends each attempt at the bound.
        {"com.k.slow", {"", nullptr, "LATE"}, nullptr, 1, "LATE", 3},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.pkg);
        const std::string suffixes[] = {"", "_g", "_b"};
        for (int i = 0; i < 3; ++i)
        {
            testsupport::HttpRoute route = c.served[i] ? testsupport::HttpRoute::Ok(c.served[i]) : NotFound();
            route.silent = c.served[i] && !*c.served[i];
            server.SetRoute("/keys/" + std::string(c.pkg) + suffixes[i] + ".ini", route);
        }
        const fs::path folder = fs::path(tree.Root()) / c.pkg;
        fs::create_directories(folder);
        if (c.existing) WriteFile(folder / L"key_config.ini", c.existing);

        const ULONGLONG start = ::GetTickCount64();
        CKeyConfig::KeyConfigThreadProc(folder.wstring());
        EXPECT_LT(::GetTickCount64() - start, 15000u);
        int attempts = 0;
        for (const std::string& suffix : suffixes)
            attempts += server.Count("/keys/" + std::string(c.pkg) + suffix + ".ini");
        EXPECT_EQ(attempts, c.attempts);
        // Nothing else is ever left in the folder: no error page, no partial file.
        if (c.stored)
        {
            EXPECT_EQ(Files(folder), (std::set<std::wstring>{L"key_config.ini", L"key_config_bak.ini"}));
            EXPECT_EQ(ReadFile(folder / L"key_config.ini"), c.stored);
            EXPECT_EQ(ReadFile(folder / L"key_config_bak.ini"), c.stored);
        }
        else
        {
            EXPECT_TRUE(Files(folder).empty());
        }
        EXPECT_EQ(CKeyConfig::DownLoadKeyCfgImp((folder / L"x.ini").c_str(), (folder / L"gone").c_str()), 0);
    }
    // The script was fetched once for all of them.
    EXPECT_EQ(server.Count(kScript), 1);
    EXPECT_TRUE(server.Stop());
}

TEST(KeyConfig, TheBaseAddressIsAWebAddressFromTheScript)
{
    testsupport::HttpTestServer server;
    ASSERT_TRUE(server.Start());
    PointAt(server);
    server.SetRoute("/keys/com.k.game.ini", testsupport::HttpRoute::Ok("KEYS"));
    gamedesk::GamedeskTest().keyConfigMs = 1500;
    const common::ScopedComInit com;
    testsupport::FixtureTree tree;
    const fs::path folder = fs::path(tree.Root()) / L"com.k.game";
    fs::create_directories(folder);
    const std::wstring target = (folder / L"key_config.ini").wstring();
    // A temporary folder of this process's own, so that other tests' temporary
    // files (cases run side by side in one prefix) never count as ours.
    const fs::path ownTemp = fs::path(tree.Root()) / L"Temp";
    fs::create_directories(ownTemp);
    ASSERT_TRUE(::SetEnvironmentVariableW(L"TMP", (ownTemp.wstring() + L"\\").c_str()));
    ASSERT_TRUE(::SetEnvironmentVariableW(L"TEMP", (ownTemp.wstring() + L"\\").c_str()));

    // None of these gives an address; each next call asks again.
    struct Case
    {
        const char* name;
        testsupport::HttpRoute script;
    };
    const Case cases[] = {
        {"no key_config_url", testsupport::HttpRoute::Ok("{\r\n\"other_url\": \"http://x/\"\r\n}")},
        {"a file address", testsupport::HttpRoute::Ok(Script("file:///C:/x/"))},
        {"the script missing", NotFound()},
        {"an empty script", testsupport::HttpRoute::Ok("")},
    };
    int fetches = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        server.SetRoute(kScript, c.script);
        EXPECT_EQ(CKeyConfig::GetKeyConfigBaseUrl(), L"");
        EXPECT_EQ(CKeyConfig::DownLoadKeyCfgImp(target.c_str(), folder.c_str()), 0);
        fetches += 2;
        EXPECT_EQ(server.Count(kScript), fetches);
        EXPECT_EQ(server.Count("/keys/com.k.game.ini"), 0);
        EXPECT_TRUE(Files(folder).empty());
    }

    // A web address is kept for the rest of the process.
    server.SetRoute(kScript, testsupport::HttpRoute::Ok(Script(KeysBase(server))));
    EXPECT_EQ(std::wstring(CKeyConfig::GetKeyConfigBaseUrl()), std::wstring(CA2W(KeysBase(server).c_str())));
    EXPECT_EQ(CKeyConfig::DownLoadKeyCfgImp(target.c_str(), folder.c_str()), 1);
    EXPECT_EQ(ReadFile(target), "KEYS");
    server.SetRoute(kScript, NotFound());
    EXPECT_EQ(std::wstring(CKeyConfig::GetKeyConfigBaseUrl()), std::wstring(CA2W(KeysBase(server).c_str())));
    EXPECT_EQ(server.Count(kScript), fetches + 1);
    // The address carries a cache breaker.
    bool broken = false;
    for (const auto& request : server.Requests())
        if (request.path == "/keys/com.k.game.ini") broken = request.target.rfind("/keys/com.k.game.ini?&rd=", 0) == 0;
    EXPECT_TRUE(broken);
    // Its own temporary files are gone.
    wchar_t temp[MAX_PATH] = {};
    ASSERT_GT(::GetTempPathW(MAX_PATH, temp), 0u);
    ASSERT_EQ(std::wstring(temp), ownTemp.wstring() + L"\\");
    for (const auto& entry : fs::directory_iterator(ownTemp))
        EXPECT_NE(entry.path().filename().wstring().rfind(L"ucf", 0), 0u) << entry.path();
    EXPECT_TRUE(server.Stop());
}

// Items of the hub at once: one fetch of the script while it is held, and
// each item gets its file. A folder that does not exist starts nothing.
TEST(KeyConfig, ItemsAtOnceShareOneFetchOfTheScript)
{
    testsupport::HttpTestServer server;
    ASSERT_TRUE(server.Start());
    PointAt(server);
    testsupport::HttpRoute held = testsupport::HttpRoute::Ok(Script(KeysBase(server)));
    held.gate = testsupport::HttpRoute::Gate::BeforeHeaders;
    server.SetRoute(kScript, held);
    server.SetRoute("/keys/com.k.one.ini", testsupport::HttpRoute::Ok("ONE"));
    server.SetRoute("/keys/com.k.two_g.ini", testsupport::HttpRoute::Ok("TWO"));
    server.SetRoute("/keys/com.k.two.ini", NotFound());

    hubhost::ComApartment apartment;
    LocalHub local;
    ASSERT_EQ(local.hr, S_OK);
    testsupport::FixtureTree tree;
    const fs::path root(tree.Root());

    gamedesk::CAppItem::StartKeyConfigDownload((root / L"com.k.missing").c_str());
    gamedesk::CAppItem::StartKeyConfigDownload(L"");
    for (const wchar_t* pkg : {L"com.k.one", L"com.k.two"})
    {
        fs::create_directories(root / pkg);
        gamedesk::CAppItem::StartKeyConfigDownload((root / pkg).c_str());
    }
    ASSERT_TRUE(server.WaitForHeld(kScript, 1, 20000));
    testsupport::PumpFor(300);
    EXPECT_EQ(server.Count(kScript), 1);
    server.Release(kScript);
    ASSERT_TRUE(testsupport::PumpUntil(
        [&] {
            return fs::exists(root / L"com.k.one" / L"key_config_bak.ini") &&
                   fs::exists(root / L"com.k.two" / L"key_config_bak.ini");
        },
        20000));
    EXPECT_EQ(ReadFile(root / L"com.k.one" / L"key_config.ini"), "ONE");
    EXPECT_EQ(ReadFile(root / L"com.k.two" / L"key_config.ini"), "TWO");
    EXPECT_EQ(server.Count(kScript), 1);
    EXPECT_FALSE(fs::exists(root / L"com.k.missing"));
    EXPECT_TRUE(server.Stop());
}

// A game whose information has just been written gets its key map.
TEST(KeyConfig, AGameWhoseInformationIsReadyGetsItsKeyMap)
{
    testsupport::HttpTestServer server;
    ASSERT_TRUE(server.Start());
    PointAt(server);
    server.SetRoute(kScript, testsupport::HttpRoute::Ok(Script(KeysBase(server))));
    server.SetRoute("/keys/com.k.fresh.ini", testsupport::HttpRoute::Ok("FRESH"));

    hubhost::ComApartment apartment;
    LocalHub local;
    ASSERT_EQ(local.hr, S_OK);
    Library library(local);
    ASSERT_EQ(library.Init(), S_OK);
    library.Game(L"com.k.fresh", Info({"pkg_name=com.k.fresh", "game_id=7"}));
    gamedesk::CAppItem* item = new gamedesk::CAppItem();
    item->OnInfoReady(L"com.k.fresh", 3);
    const fs::path folder = library.AppData() / L"com.k.fresh";
    ASSERT_TRUE(testsupport::PumpUntil([&] { return fs::exists(folder / L"key_config_bak.ini"); }, 20000));
    EXPECT_EQ(ReadFile(folder / L"key_config.ini"), "FRESH");
    EXPECT_TRUE(server.Stop());
}
