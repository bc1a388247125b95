// CHECKAPPVER in the test's own process: the request the update-check service
// sees, and which replies fire ApkUpdate. The hub's state is process-wide, so
// each case is a process of its own.
#include "gamedesk/app_mgr.h"
#include "gamedesk/gamedesk_settings.h"
#include "gamedesk/library_state.h"
#include "library_fixture.h"
#include "local_hub.h"

#include "common/service_hosts.h"
#include "testsupport/HttpTestServer.h"
#include "testsupport/LogCapture.h"
#include "testsupport/MessagePump.h"

#include <log4cplus/loglevel.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace gamedesk_test;

namespace
{

constexpr char kRoute[] = "/api/update/apk";
constexpr wchar_t kEnded[] = L"the version check ended";

size_t Lines(const testsupport::LogCapture& log, const std::wstring& text)
{
    size_t n = 0;
    for (const std::wstring& message : log.Messages()) n += message.find(text) != std::wstring::npos;
    return n;
}

void PointAt(unsigned short port)
{
    common::ServiceEndpoint endpoint;
    endpoint.host = L"127.0.0.1";
    endpoint.port = port;
    common::SetServiceEndpointForTest(common::ServiceHost::ApkCheck, endpoint);
}

testsupport::HttpRoute Status(int status, const char* reason, const char* body)
{
    testsupport::HttpRoute route;
    route.status = status;
    route.reason = reason;
    route.body = body;
    return route;
}

} // namespace

TEST(VersionCheck, PostsTheReadyDownloadedGamesAndFiresForNewerVersions)
{
    testsupport::HttpTestServer server;
    ASSERT_TRUE(server.Start());
    PointAt(server.Port());
    gamedesk::GamedeskTest().inetMs = 1500;

    hubhost::ComApartment apartment;
    LocalHub local;
    ASSERT_EQ(local.hr, S_OK);
    Library library(local);
    testsupport::LogCapture log;
    const DWORD owner = ::GetCurrentThreadId();
    size_t checks = 0;
    auto check = [&] {
        EXPECT_EQ(local.Call(L"CHECKAPPVER"), S_OK);
        ++checks;
        return testsupport::PumpUntil([&] { return Lines(log, kEnded) == checks; }, 20000);
    };

    // No game yet: the form field alone.
    server.SetRoute(kRoute, testsupport::HttpRoute::Ok("[]"));
    ASSERT_TRUE(check());
    std::vector<testsupport::HttpRequestRecord> requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].body, "postInfo=");

    // Ready games only, a local import left out; the ready map's order.
    const char* ready[] = {"game_pro=100", "game_state=3"};
    library.Game(L"com.z.last", Info({"pkg_name=com.z.last", "game_id=1", "game_version=3.0", ready[0], ready[1]}));
    library.Game(L"com.a.b", Info({"pkg_name=com.a.b", "game_id=2", "game_version=1.0", ready[0], ready[1]}));
    library.Game(L"com.local.x",
                 Info({"pkg_name=com.local.x", "game_id=3", "game_version=1.0", "islocal=1", ready[0], ready[1]}));
    library.Game(L"com.wait.x", Info({"pkg_name=com.wait.x", "game_id=4", "game_version=1.0", "game_pro=40"}));
    ASSERT_EQ(library.Init(), S_OK);
    ASSERT_EQ(gamedesk::g_mapReady.size(), 3u);
    ASSERT_TRUE(check());
    requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].method, "POST");
    EXPECT_EQ(requests[1].target, "/api/update/apk?");
    EXPECT_EQ(requests[1].Header("content-type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(requests[1].body, "postInfo=com.a.b;com.z.last;");
    local.sink.Clear();

    struct Case
    {
        const char* name;
        testsupport::HttpRoute route;
        std::vector<std::wstring> events;
        const wchar_t* info; // the INFO line, when the exchange failed
    };
    const Case cases[] = {
        {"the game's own version", testsupport::HttpRoute::Ok("[{\"id\":\"com.a.b\",\"ver\":\"1.0\"}]"), {}, nullptr},
        {"newer versions, a local and a pending game's ignored",
         testsupport::HttpRoute::Ok("[\r\n{\"id\": \"com.z.last\", \"ver\": \"3.1\"},\r\n"
                                    "{\"id\": \"com.local.x\", \"ver\": \"9\"},\r\n"
                                    "{\"id\": \"com.wait.x\", \"ver\": \"9\"},\r\n"
                                    "{\"id\": \"com.a.b\", \"ver\": \"1.0.1\"}\r\n]"),
         {L"ApkUpdate VT_BSTR:com.z.last VT_BSTR:3.1", L"ApkUpdate VT_BSTR:com.a.b VT_BSTR:1.0.1"},
         nullptr},
        {"an unknown id and an empty version skipped",
         testsupport::HttpRoute::Ok("[{\"id\":\"com.none\",\"ver\":\"2\"},{\"id\":\"com.a.b\",\"ver\":\"\"},"
                                    "{\"id\":\"com.z.last\",\"ver\":\"4\"}]"),
         {L"ApkUpdate VT_BSTR:com.z.last VT_BSTR:4"},
         nullptr},
        {"a 404 page",
         testsupport::HttpRoute::Ok("<h1>404 Not Found</h1>[{\"id\":\"com.a.b\",\"ver\":\"2\"}]"),
         {},
         nullptr},
        {"no JSON", testsupport::HttpRoute::Ok("<html>busy</html>"), {}, nullptr},
        {"status 500",
         Status(500, "Internal Server Error", "[{\"id\":\"com.a.b\",\"ver\":\"2\"}]"),
         {},
         L"URL Request Failed! Error Code=500"},
        {"a silent server",
         [] {
             testsupport::HttpRoute silent;
             silent.silent = true;
             return silent;
         }(),
         {},
         L"URL Request Failed! Error Code=0"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        server.SetRoute(kRoute, c.route);
        const ULONGLONG start = ::GetTickCount64();
        ASSERT_TRUE(check());
        EXPECT_LT(::GetTickCount64() - start, 10000u);
        testsupport::PumpFor(50);
        EXPECT_EQ(local.sink.Lines(), c.events);
        for (const auto& e : local.sink.events) EXPECT_EQ(e.thread, owner);
        if (c.info) EXPECT_TRUE(log.Has(c.info, log4cplus::INFO_LOG_LEVEL));
        local.sink.Clear();
    }
    EXPECT_EQ(Lines(log, L"URL Request Failed!"), 2u);

    // Nobody listening: status 0.
    const unsigned short closed = server.Port();
    ASSERT_TRUE(server.Stop());
    PointAt(closed);
    ASSERT_TRUE(check());
    EXPECT_EQ(Lines(log, L"URL Request Failed! Error Code=0"), 2u);
    EXPECT_TRUE(local.sink.events.empty());
}

// Every call starts a check of its own, each with the games of its moment.
TEST(VersionCheck, EachCallChecksTheGamesItSaw)
{
    testsupport::HttpTestServer server;
    ASSERT_TRUE(server.Start());
    PointAt(server.Port());
    testsupport::HttpRoute held = testsupport::HttpRoute::Ok("[{\"id\":\"com.a.b\",\"ver\":\"2\"}]");
    held.gate = testsupport::HttpRoute::Gate::BeforeHeaders;
    server.SetRoute(kRoute, held);

    hubhost::ComApartment apartment;
    LocalHub local;
    ASSERT_EQ(local.hr, S_OK);
    Library library(local);
    testsupport::LogCapture log;
    library.Game(L"com.a.b", Info({"pkg_name=com.a.b", "game_version=1", "game_pro=100", "game_state=3"}));
    ASSERT_EQ(library.Init(), S_OK);
    ASSERT_EQ(local.Call(L"CHECKAPPVER"), S_OK);
    ASSERT_TRUE(server.WaitForHeld(kRoute, 1, 20000));
    // The game leaves the library while the first check waits.
    ASSERT_EQ(local.Call(L"DELETEAPP", CComVariant(L"com.a.b")), S_OK);
    ASSERT_EQ(local.Call(L"CHECKAPPVER"), S_OK);
    ASSERT_TRUE(server.WaitForHeld(kRoute, 2, 20000));
    server.Release(kRoute);
    ASSERT_TRUE(testsupport::PumpUntil([&] { return Lines(log, kEnded) == 2; }, 20000));
    const std::vector<testsupport::HttpRequestRecord> requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    std::vector<std::string> bodies = {requests[0].body, requests[1].body};
    std::sort(bodies.begin(), bodies.end());
    EXPECT_EQ(bodies, (std::vector<std::string>{"postInfo=", "postInfo=com.a.b;"}));
    // The first check still names the game it saw.
    EXPECT_EQ(local.sink.Lines({L"ApkUpdate"}), std::vector<std::wstring>{L"ApkUpdate VT_BSTR:com.a.b VT_BSTR:2"});
    EXPECT_TRUE(server.Stop());
}
