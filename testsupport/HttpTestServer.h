// A scripted HTTP/1.1 server inside the test process, for tests of code that
// downloads. It listens on 127.0.0.1 with an ephemeral port, answers every
// request with "Connection: close" and always sends Content-Length.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace testsupport
{

struct HttpRequestRecord;

// How one path is answered.
struct HttpRoute
{
    enum class Gate
    {
        None,
        BeforeHeaders, // hold the answer until Release(path)
        AfterBytes,    // send the headers and gateAfter body bytes, then hold
    };

    int status = 200;
    std::string reason = "OK";
    std::vector<std::pair<std::string, std::string>> headers; // besides Content-Length and Connection
    std::string body;
    bool ranges = true;           // a 200 route answers "Range: bytes=N-[M]" with 206 or 416
    uint64_t bytesPerSecond = 0;  // throttle of the body; 0 = as fast as possible
    Gate gate = Gate::None;
    size_t gateAfter = 0;
    int64_t closeAfter = -1;      // >= 0: close the connection after that many body bytes
    bool reset = false;           // read the request, then reset the connection
    bool silent = false;          // read the request and never answer
    // When set, decides each answer of the path from the request (called on the
    // connection's thread with a copy of this route, which it may change).
    std::function<void(const HttpRequestRecord&, HttpRoute&)> respond;

    static HttpRoute Ok(std::string body)
    {
        HttpRoute r;
        r.body = std::move(body);
        return r;
    }
};

struct HttpRequestRecord
{
    std::string method;
    std::string target;                         // as sent, with any query
    std::string path;                           // target without query
    std::map<std::string, std::string> headers; // names in lower case
    std::string body;                           // as sent (by Content-Length), at most 16 MiB kept
    std::string Header(const std::string& lowerName) const
    {
        auto it = headers.find(lowerName);
        return it == headers.end() ? std::string() : it->second;
    }
};

class HttpTestServer
{
public:
    HttpTestServer();
    ~HttpTestServer();
    HttpTestServer(const HttpTestServer&) = delete;
    HttpTestServer& operator=(const HttpTestServer&) = delete;

    // Starts listening on 127.0.0.1 with a port chosen by the system.
    bool Start();
    // Releases every gate, closes every connection and joins every thread;
    // returns false when a thread did not end within the bound.
    bool Stop(unsigned timeoutMs = 5000);

    unsigned short Port() const { return m_port; }
    std::string Url(const std::string& path) const;

    void SetRoute(const std::string& path, HttpRoute route);
    // Opens the gate of the route, for held and later connections.
    void Release(const std::string& path);

    std::vector<HttpRequestRecord> Requests() const;
    int Count(const std::string& path) const;
    // Connections of the route currently held at its gate or kept silent.
    int Held(const std::string& path) const;
    // Connections accepted and not yet answered in full. A connection stops
    // counting just before the last piece of its answer goes out, so a client
    // that opens its next connection once an answer is complete is never seen
    // as overlapping it.
    int OpenConnections() const;
    int MaxConcurrentConnections() const;
    // Waits until the route has seen `count` requests.
    bool WaitForCount(const std::string& path, int count, unsigned timeoutMs) const;
    bool WaitForHeld(const std::string& path, int count, unsigned timeoutMs) const;

private:
    struct Connection;
    struct RouteState
    {
        HttpRoute route;
        bool released = false;
        int held = 0;
    };

    void AcceptLoop();
    void Serve(std::shared_ptr<Connection> conn);
    bool ReadRequest(Connection& conn, HttpRequestRecord& request);
    // `last`: this is the answer's last piece; the connection stops counting
    // just before its final send.
    bool SendAll(Connection& conn, const char* data, size_t size, uint64_t bytesPerSecond, bool last);
    void Uncount(Connection& conn);
    bool HoldUntilReleased(const std::string& path, bool untilStopOnly);
    void Answer(Connection& conn, const HttpRequestRecord& request);
    bool Stopping() const;
    void ReapFinished();

    mutable std::mutex m_lock;
    mutable std::condition_variable m_changed;
    std::map<std::string, RouteState> m_routes;
    std::vector<HttpRequestRecord> m_requests;
    std::map<std::string, int> m_counts;
    std::vector<std::shared_ptr<Connection>> m_connections;
    int m_open = 0;
    int m_maxOpen = 0;
    bool m_stopping = false;
    bool m_started = false;
    bool m_wsa = false;
    uintptr_t m_listen;
    unsigned short m_port = 0;
    std::thread m_acceptThread;
};

} // namespace testsupport
