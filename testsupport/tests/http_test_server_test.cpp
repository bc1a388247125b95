#include "testsupport/HttpTestServer.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>

using testsupport::HttpRoute;
using testsupport::HttpTestServer;

namespace
{
struct RawReply
{
    bool connected = false;
    bool reset = false; // the read ended with a connection reset
    std::string data;   // everything read
    std::string Head() const { return data.substr(0, data.find("\r\n\r\n")); }
    std::string Body() const
    {
        size_t p = data.find("\r\n\r\n");
        return p == std::string::npos ? std::string() : data.substr(p + 4);
    }
};

// A plain blocking client: sends `request` and reads until the server closes.
RawReply Fetch(unsigned short port, const std::string& request)
{
    RawReply reply;
    SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    DWORD timeout = 10000;
    ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout), sizeof(timeout));
    if (::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0)
    {
        ::closesocket(s);
        return reply;
    }
    reply.connected = true;
    ::send(s, request.data(), static_cast<int>(request.size()), 0);
    char buf[8192];
    for (;;)
    {
        int n = ::recv(s, buf, sizeof(buf), 0);
        if (n > 0)
        {
            reply.data.append(buf, static_cast<size_t>(n));
            continue;
        }
        if (n < 0) reply.reset = ::WSAGetLastError() == WSAECONNRESET;
        break;
    }
    ::closesocket(s);
    return reply;
}

std::string Get(const std::string& path, const std::string& extra = std::string())
{
    return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: probe/1\r\n" + extra + "\r\n";
}

class HttpTestServerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        WSADATA data;
        ASSERT_EQ(::WSAStartup(MAKEWORD(2, 2), &data), 0);
        ASSERT_TRUE(server.Start());
    }
    void TearDown() override
    {
        server.Stop();
        ::WSACleanup();
    }
    HttpTestServer server;
};
} // namespace

TEST_F(HttpTestServerTest, AnswersRoutesWithLengthAndCloseAndLogsRequests)
{
    server.SetRoute("/a", HttpRoute::Ok(std::string("x\0y", 3)));
    RawReply r = Fetch(server.Port(), Get("/a?q=1", "Range: bytes=1-\r\n"));
    // Ranges are served as 206 with Content-Range.
    EXPECT_NE(r.Head().find("HTTP/1.1 206"), std::string::npos) << r.Head();
    EXPECT_NE(r.Head().find("Content-Range: bytes 1-2/3"), std::string::npos);
    EXPECT_NE(r.Head().find("Content-Length: 2"), std::string::npos);
    EXPECT_NE(r.Head().find("Connection: close"), std::string::npos);
    EXPECT_EQ(r.Body(), std::string("\0y", 2));

    r = Fetch(server.Port(), Get("/a"));
    EXPECT_NE(r.Head().find("HTTP/1.1 200 OK"), std::string::npos);
    EXPECT_EQ(r.Body(), std::string("x\0y", 3));

    r = Fetch(server.Port(), Get("/missing"));
    EXPECT_NE(r.Head().find("HTTP/1.1 404"), std::string::npos);
    EXPECT_NE(r.Body().find("404 Not Found"), std::string::npos);

    auto log = server.Requests();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].method, "GET");
    EXPECT_EQ(log[0].target, "/a?q=1");
    EXPECT_EQ(log[0].path, "/a");
    EXPECT_EQ(log[0].Header("user-agent"), "probe/1");
    EXPECT_EQ(log[0].Header("range"), "bytes=1-");
    EXPECT_EQ(server.Count("/a"), 2);
    EXPECT_EQ(server.Count("/missing"), 1);
}

// A POST body is kept in the request log (up to 16 MiB) and seen by the answer.
TEST_F(HttpTestServerTest, KeepsThePostBody)
{
    HttpRoute echo;
    echo.respond = [](const testsupport::HttpRequestRecord& request, HttpRoute& route) {
        route.body = std::to_string(request.body.size()) + ":" + request.body.substr(0, 64);
    };
    server.SetRoute("/post", echo);
    auto post = [&](const std::string& body) {
        return Fetch(server.Port(), "POST /post HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
                                        std::to_string(body.size()) + "\r\n\r\n" + body);
    };

    std::string body("xml=<a>\0\x01\xff</a>", 14);
    body += std::string(100000, 'b'); // more than one read
    RawReply r = post(body);
    EXPECT_EQ(r.Body(), std::to_string(body.size()) + ":" + body.substr(0, 64));
    auto log = server.Requests();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].method, "POST");
    EXPECT_EQ(log[0].body, body);

    // Beyond 16 MiB the rest is read and dropped; the answer still comes.
    const size_t cap = 16u * 1024 * 1024;
    r = post(std::string(cap + 1000, 'c'));
    EXPECT_EQ(r.Body().substr(0, 9), std::to_string(cap) + ":");
    log = server.Requests();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[1].body, std::string(cap, 'c'));

    // A GET has none.
    server.SetRoute("/get", HttpRoute::Ok("g"));
    Fetch(server.Port(), Get("/get"));
    EXPECT_TRUE(server.Requests().back().body.empty());
}

TEST_F(HttpTestServerTest, RangeTable)
{
    server.SetRoute("/r", HttpRoute::Ok("0123456789"));
    struct Case
    {
        const char* range;
        const char* status;
        const char* contentRange;
        const char* body;
    } cases[] = {
        {"bytes=0-", "206", "bytes 0-9/10", "0123456789"},
        {"bytes=3-5", "206", "bytes 3-5/10", "345"},
        {"bytes=8-20", "206", "bytes 8-9/10", "89"},
        {"bytes=9-9", "206", "bytes 9-9/10", "9"},
        {"bytes=10-", "416", "bytes */10", ""},
        {"bytes=50-60", "416", "bytes */10", ""},
        {"bytes=5-3", "200", nullptr, "0123456789"}, // not a valid range: whole body
    };
    for (const Case& c : cases)
    {
        RawReply r = Fetch(server.Port(), Get("/r", std::string("Range: ") + c.range + "\r\n"));
        EXPECT_EQ(r.Head().substr(9, 3), c.status) << c.range;
        if (c.contentRange)
        {
            EXPECT_NE(r.Head().find(std::string("Content-Range: ") + c.contentRange), std::string::npos) << c.range;
        }
        EXPECT_EQ(r.Body(), c.body) << c.range;
    }
}

TEST_F(HttpTestServerTest, ThrottlesTheBody)
{
    HttpRoute slow = HttpRoute::Ok(std::string(20000, 'z'));
    slow.bytesPerSecond = 40000; // half a second
    server.SetRoute("/slow", slow);
    auto t0 = std::chrono::steady_clock::now();
    RawReply r = Fetch(server.Port(), Get("/slow"));
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_EQ(r.Body().size(), 20000u);
    EXPECT_GE(ms, 400);
    EXPECT_LT(ms, 5000);
}

TEST_F(HttpTestServerTest, GatesHoldUntilReleased)
{
    HttpRoute before = HttpRoute::Ok("held body");
    before.gate = HttpRoute::Gate::BeforeHeaders;
    server.SetRoute("/before", before);
    HttpRoute after = HttpRoute::Ok("0123456789");
    after.gate = HttpRoute::Gate::AfterBytes;
    after.gateAfter = 4;
    server.SetRoute("/after", after);

    auto f1 = std::async(std::launch::async, [&] { return Fetch(server.Port(), Get("/before")); });
    auto f2 = std::async(std::launch::async, [&] { return Fetch(server.Port(), Get("/after")); });
    ASSERT_TRUE(server.WaitForHeld("/before", 1, 5000));
    ASSERT_TRUE(server.WaitForHeld("/after", 1, 5000));
    EXPECT_EQ(f1.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
    EXPECT_EQ(f2.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);

    server.Release("/before");
    server.Release("/after");
    RawReply r1 = f1.get(), r2 = f2.get();
    EXPECT_EQ(r1.Body(), "held body");
    EXPECT_EQ(r2.Body(), "0123456789");
    EXPECT_EQ(server.Held("/before"), 0);
    // A released gate stays open.
    EXPECT_EQ(Fetch(server.Port(), Get("/before")).Body(), "held body");
}

TEST_F(HttpTestServerTest, ClosesMidBodyAndResets)
{
    HttpRoute cut = HttpRoute::Ok(std::string(1000, 'c'));
    cut.closeAfter = 100;
    server.SetRoute("/cut", cut);
    HttpRoute reset;
    reset.reset = true;
    server.SetRoute("/reset", reset);

    RawReply r = Fetch(server.Port(), Get("/cut"));
    EXPECT_NE(r.Head().find("Content-Length: 1000"), std::string::npos);
    EXPECT_EQ(r.Body().size(), 100u);
    EXPECT_FALSE(r.reset);

    // Wine does not always turn a zero linger into a reset (under load the peer
    // may see an orderly close), so what holds is: connected, then no byte.
    r = Fetch(server.Port(), Get("/reset"));
    EXPECT_TRUE(r.connected);
    EXPECT_TRUE(r.data.empty());
    EXPECT_EQ(server.Count("/reset"), 1);
}

TEST_F(HttpTestServerTest, CountsConcurrentConnections)
{
    HttpRoute held = HttpRoute::Ok("h");
    held.gate = HttpRoute::Gate::BeforeHeaders;
    server.SetRoute("/h", held);
    std::future<RawReply> f[3];
    for (auto& x : f) x = std::async(std::launch::async, [&] { return Fetch(server.Port(), Get("/h")); });
    ASSERT_TRUE(server.WaitForHeld("/h", 3, 5000));
    EXPECT_EQ(server.OpenConnections(), 3);
    server.Release("/h");
    for (auto& x : f) EXPECT_EQ(x.get().Body(), "h");
    EXPECT_EQ(server.MaxConcurrentConnections(), 3);
    Fetch(server.Port(), Get("/h"));
    EXPECT_EQ(server.MaxConcurrentConnections(), 3);
}

TEST_F(HttpTestServerTest, StopIsPromptWithHeldAndSilentConnections)
{
    HttpRoute held = HttpRoute::Ok("h");
    held.gate = HttpRoute::Gate::AfterBytes;
    held.gateAfter = 0;
    server.SetRoute("/h", held);
    HttpRoute silent;
    silent.silent = true;
    server.SetRoute("/s", silent);
    auto f1 = std::async(std::launch::async, [&] { return Fetch(server.Port(), Get("/h")); });
    auto f2 = std::async(std::launch::async, [&] { return Fetch(server.Port(), Get("/s")); });
    ASSERT_TRUE(server.WaitForHeld("/h", 1, 5000));
    ASSERT_TRUE(server.WaitForHeld("/s", 1, 5000));

    auto t0 = std::chrono::steady_clock::now();
    EXPECT_TRUE(server.Stop(3000));
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_LT(ms, 2000);
    // Both clients see their connection end.
    EXPECT_EQ(f1.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(f2.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_TRUE(f2.get().data.empty());
}
