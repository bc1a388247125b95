#include "testsupport/HttpTestServer.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace testsupport
{
namespace
{
// Every blocking point polls at this period, so Stop is prompt.
const int kPollMs = 50;
const size_t kMaxRequestHead = 64 * 1024;
// A request body beyond this is read but not kept.
const size_t kMaxRequestBody = 16u * 1024 * 1024;

std::string Lower(std::string s)
{
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string Trim(const std::string& s)
{
    size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos) return std::string();
    size_t e = s.find_last_not_of(" \t");
    return s.substr(b, e - b + 1);
}

// Waits until the socket is readable (or writable); false on timeout.
bool WaitSocket(SOCKET s, bool forWrite, int timeoutMs)
{
    fd_set set;
    FD_ZERO(&set);
    FD_SET(s, &set);
    timeval tv;
    tv.tv_sec = timeoutMs / 1000;
    tv.tv_usec = (timeoutMs % 1000) * 1000;
    int n = forWrite ? ::select(0, nullptr, &set, nullptr, &tv) : ::select(0, &set, nullptr, nullptr, &tv);
    return n > 0;
}

void SetNonBlocking(SOCKET s)
{
    u_long on = 1;
    ::ioctlsocket(s, FIONBIO, &on);
}

// "bytes=N-" or "bytes=N-M"; false when the header is not a single byte range.
bool ParseRange(const std::string& value, uint64_t& first, uint64_t& last, bool& open)
{
    std::string v = Trim(value);
    if (v.compare(0, 6, "bytes=") != 0) return false;
    v = v.substr(6);
    size_t dash = v.find('-');
    if (dash == std::string::npos || dash == 0 || v.find(',') != std::string::npos) return false;
    char* end = nullptr;
    std::string a = v.substr(0, dash), b = v.substr(dash + 1);
    first = std::strtoull(a.c_str(), &end, 10);
    if (*end) return false;
    open = b.empty();
    if (!open)
    {
        last = std::strtoull(b.c_str(), &end, 10);
        if (*end || last < first) return false;
    }
    return true;
}
} // namespace

struct HttpTestServer::Connection
{
    SOCKET socket = INVALID_SOCKET;
    std::thread thread;
    std::atomic<bool> finished{false};
    bool counted = true; // in m_open; guarded by m_lock
};

HttpTestServer::HttpTestServer() : m_listen(INVALID_SOCKET) {}

HttpTestServer::~HttpTestServer()
{
    Stop();
}

bool HttpTestServer::Start()
{
    if (m_started) return true;
    WSADATA data;
    if (::WSAStartup(MAKEWORD(2, 2), &data) != 0) return false;
    m_wsa = true;

    SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) return false;
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    int len = sizeof(addr);
    if (::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || ::listen(s, SOMAXCONN) != 0 ||
        ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    {
        ::closesocket(s);
        return false;
    }
    SetNonBlocking(s);
    m_listen = s;
    m_port = ntohs(addr.sin_port);
    m_stopping = false;
    m_started = true;
    m_acceptThread = std::thread([this] { AcceptLoop(); });
    return true;
}

bool HttpTestServer::Stop(unsigned timeoutMs)
{
    if (!m_started)
    {
        if (m_wsa) ::WSACleanup();
        m_wsa = false;
        return true;
    }
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_stopping = true;
    }
    m_changed.notify_all();
    if (m_acceptThread.joinable()) m_acceptThread.join();
    ::closesocket(static_cast<SOCKET>(m_listen));
    m_listen = INVALID_SOCKET;

    bool inTime;
    {
        std::unique_lock<std::mutex> lock(m_lock);
        inTime = m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return m_open == 0; });
    }
    // Every loop of a connection polls the stop flag, so these joins end.
    std::vector<std::shared_ptr<Connection>> all;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        all.swap(m_connections);
    }
    for (auto& c : all)
        if (c->thread.joinable()) c->thread.join();
    m_started = false;
    ::WSACleanup();
    m_wsa = false;
    return inTime;
}

std::string HttpTestServer::Url(const std::string& path) const
{
    return "http://127.0.0.1:" + std::to_string(m_port) + path;
}

void HttpTestServer::SetRoute(const std::string& path, HttpRoute route)
{
    std::lock_guard<std::mutex> lock(m_lock);
    RouteState& state = m_routes[path];
    state.route = std::move(route);
    state.released = false;
}

void HttpTestServer::Release(const std::string& path)
{
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_routes[path].released = true;
    }
    m_changed.notify_all();
}

std::vector<HttpRequestRecord> HttpTestServer::Requests() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_requests;
}

int HttpTestServer::Count(const std::string& path) const
{
    std::lock_guard<std::mutex> lock(m_lock);
    auto it = m_counts.find(path);
    return it == m_counts.end() ? 0 : it->second;
}

int HttpTestServer::Held(const std::string& path) const
{
    std::lock_guard<std::mutex> lock(m_lock);
    auto it = m_routes.find(path);
    return it == m_routes.end() ? 0 : it->second.held;
}

int HttpTestServer::OpenConnections() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_open;
}

int HttpTestServer::MaxConcurrentConnections() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_maxOpen;
}

bool HttpTestServer::WaitForCount(const std::string& path, int count, unsigned timeoutMs) const
{
    std::unique_lock<std::mutex> lock(m_lock);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        auto it = m_counts.find(path);
        return it != m_counts.end() && it->second >= count;
    });
}

bool HttpTestServer::WaitForHeld(const std::string& path, int count, unsigned timeoutMs) const
{
    std::unique_lock<std::mutex> lock(m_lock);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        auto it = m_routes.find(path);
        return it != m_routes.end() && it->second.held >= count;
    });
}

bool HttpTestServer::Stopping() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_stopping;
}

void HttpTestServer::ReapFinished()
{
    std::vector<std::shared_ptr<Connection>> done;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        auto it = std::partition(m_connections.begin(), m_connections.end(),
                                 [](const std::shared_ptr<Connection>& c) { return !c->finished; });
        done.assign(it, m_connections.end());
        m_connections.erase(it, m_connections.end());
    }
    for (auto& c : done)
        if (c->thread.joinable()) c->thread.join();
}

void HttpTestServer::AcceptLoop()
{
    SOCKET listener = static_cast<SOCKET>(m_listen);
    while (!Stopping())
    {
        if (!WaitSocket(listener, false, kPollMs)) continue;
        SOCKET s = ::accept(listener, nullptr, nullptr);
        if (s == INVALID_SOCKET) continue;
        SetNonBlocking(s);
        ReapFinished();
        auto conn = std::make_shared<Connection>();
        conn->socket = s;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            ++m_open;
            m_maxOpen = std::max(m_maxOpen, m_open);
            m_connections.push_back(conn);
        }
        conn->thread = std::thread([this, conn] { Serve(conn); });
    }
}

void HttpTestServer::Serve(std::shared_ptr<Connection> conn)
{
    HttpRequestRecord request;
    if (ReadRequest(*conn, request)) Answer(*conn, request);
    if (conn->socket != INVALID_SOCKET)
    {
        ::shutdown(conn->socket, SD_SEND);
        ::closesocket(conn->socket);
        conn->socket = INVALID_SOCKET;
    }
    Uncount(*conn);
    {
        std::lock_guard<std::mutex> lock(m_lock);
        conn->finished = true;
    }
    m_changed.notify_all();
}

void HttpTestServer::Uncount(Connection& conn)
{
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (!conn.counted) return;
        conn.counted = false;
        --m_open;
    }
    m_changed.notify_all();
}

bool HttpTestServer::ReadRequest(Connection& conn, HttpRequestRecord& request)
{
    std::string data;
    size_t headEnd;
    char buf[4096];
    while ((headEnd = data.find("\r\n\r\n")) == std::string::npos)
    {
        if (data.size() > kMaxRequestHead || Stopping()) return false;
        if (!WaitSocket(conn.socket, false, kPollMs)) continue;
        int n = ::recv(conn.socket, buf, sizeof(buf), 0);
        if (n <= 0)
        {
            if (n < 0 && ::WSAGetLastError() == WSAEWOULDBLOCK) continue;
            return false;
        }
        data.append(buf, static_cast<size_t>(n));
    }

    size_t lineEnd = data.find("\r\n");
    std::string line = data.substr(0, lineEnd);
    size_t sp1 = line.find(' '), sp2 = line.rfind(' ');
    if (sp1 == std::string::npos || sp2 == sp1) return false;
    request.method = line.substr(0, sp1);
    request.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    request.path = request.target.substr(0, request.target.find('?'));
    size_t pos = lineEnd + 2;
    while (pos < headEnd)
    {
        size_t next = data.find("\r\n", pos);
        std::string h = data.substr(pos, next - pos);
        size_t colon = h.find(':');
        if (colon != std::string::npos) request.headers[Lower(Trim(h.substr(0, colon)))] = Trim(h.substr(colon + 1));
        pos = next + 2;
    }

    // The body is kept up to kMaxRequestBody; the rest is read and dropped.
    const size_t bodyLen = std::strtoul(request.Header("content-length").c_str(), nullptr, 10);
    const size_t kept = std::min(bodyLen, kMaxRequestBody);
    auto keep = [&](const char* bytes, size_t n) {
        if (request.body.size() < kept) request.body.append(bytes, std::min(n, kept - request.body.size()));
    };
    size_t have = data.size() - (headEnd + 4);
    keep(data.data() + headEnd + 4, have);
    std::vector<char> chunk(have < bodyLen ? 256 * 1024 : 0);
    while (have < bodyLen && !Stopping())
    {
        if (!WaitSocket(conn.socket, false, kPollMs)) continue;
        int n = ::recv(conn.socket, chunk.data(), static_cast<int>(chunk.size()), 0);
        if (n <= 0) break;
        keep(chunk.data(), static_cast<size_t>(n));
        have += static_cast<size_t>(n);
    }

    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_requests.push_back(request);
        ++m_counts[request.path];
    }
    m_changed.notify_all();
    return true;
}

bool HttpTestServer::SendAll(Connection& conn, const char* data, size_t size, uint64_t bytesPerSecond, bool last)
{
    const auto start = std::chrono::steady_clock::now();
    size_t sent = 0;
    size_t chunk = 64 * 1024;
    if (bytesPerSecond > 0)
        chunk = static_cast<size_t>(std::max<uint64_t>(1, std::min<uint64_t>(chunk, bytesPerSecond / 20)));
    while (sent < size)
    {
        if (Stopping()) return false;
        if (!WaitSocket(conn.socket, true, kPollMs)) continue;
        int want = static_cast<int>(std::min(chunk, size - sent));
        if (last && sent + static_cast<size_t>(want) == size) Uncount(conn);
        int n = ::send(conn.socket, data + sent, want, 0);
        if (n < 0)
        {
            if (::WSAGetLastError() == WSAEWOULDBLOCK) continue;
            return false;
        }
        sent += static_cast<size_t>(n);
        if (bytesPerSecond > 0)
        {
            auto due = start + std::chrono::microseconds(sent * 1000000ull / bytesPerSecond);
            std::unique_lock<std::mutex> lock(m_lock);
            if (m_changed.wait_until(lock, due, [this] { return m_stopping; })) return false;
        }
    }
    return true;
}

bool HttpTestServer::HoldUntilReleased(const std::string& path, bool untilStopOnly)
{
    std::unique_lock<std::mutex> lock(m_lock);
    RouteState& state = m_routes[path];
    ++state.held;
    m_changed.notify_all();
    m_changed.wait(lock, [&] { return m_stopping || (!untilStopOnly && state.released); });
    --state.held;
    m_changed.notify_all();
    return !m_stopping;
}

void HttpTestServer::Answer(Connection& conn, const HttpRequestRecord& request)
{
    HttpRoute route;
    bool known;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        auto it = m_routes.find(request.path);
        known = it != m_routes.end();
        if (known) route = it->second.route;
    }
    if (known && route.respond) route.respond(request, route);
    if (!known)
    {
        route.status = 404;
        route.reason = "Not Found";
        route.headers = {{"Content-Type", "text/html"}};
        route.body = "<html><head><title>404 Not Found</title></head><body><h1>404 Not Found</h1>"
                     "<p>The requested URL was not found on this server.</p></body></html>";
    }

    if (route.reset)
    {
        linger hard = {1, 0};
        ::setsockopt(conn.socket, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&hard), sizeof(hard));
        ::closesocket(conn.socket);
        conn.socket = INVALID_SOCKET;
        return;
    }
    if (route.silent)
    {
        HoldUntilReleased(request.path, true);
        return;
    }

    int status = route.status;
    std::string reason = route.reason;
    std::vector<std::pair<std::string, std::string>> headers = route.headers;
    const std::string& full = route.body;
    size_t offset = 0, length = full.size();
    std::string rangeHeader = request.Header("range");
    uint64_t first = 0, last = 0;
    bool open = false;
    if (route.ranges && status == 200 && !rangeHeader.empty() && ParseRange(rangeHeader, first, last, open))
    {
        if (first >= full.size())
        {
            status = 416;
            reason = "Range Not Satisfiable";
            headers.push_back({"Content-Range", "bytes */" + std::to_string(full.size())});
            length = 0;
        }
        else
        {
            if (open || last >= full.size()) last = full.size() - 1;
            status = 206;
            reason = "Partial Content";
            offset = static_cast<size_t>(first);
            length = static_cast<size_t>(last - first + 1);
            headers.push_back({"Content-Range", "bytes " + std::to_string(first) + "-" + std::to_string(last) +
                                                    "/" + std::to_string(full.size())});
        }
    }

    std::string head = "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\n";
    for (auto& h : headers) head += h.first + ": " + h.second + "\r\n";
    head += "Content-Length: " + std::to_string(length) + "\r\nConnection: close\r\n\r\n";
    if (request.method == "HEAD") length = 0;

    size_t toSend = length;
    if (route.closeAfter >= 0) toSend = std::min(toSend, static_cast<size_t>(route.closeAfter));
    const char* body = full.data() + offset;
    size_t before = toSend;
    if (route.gate == HttpRoute::Gate::AfterBytes) before = std::min(toSend, route.gateAfter);
    const size_t after = toSend - before;
    // With a gate after some body bytes, what follows the gate is the last piece.
    const bool gateAfter = route.gate == HttpRoute::Gate::AfterBytes;

    if (route.gate == HttpRoute::Gate::BeforeHeaders && !HoldUntilReleased(request.path, false)) return;
    if (!SendAll(conn, head.data(), head.size(), 0, toSend == 0 && !gateAfter)) return;
    if (!SendAll(conn, body, before, route.bytesPerSecond, after == 0 && !gateAfter)) return;
    if (gateAfter && !HoldUntilReleased(request.path, false)) return;
    SendAll(conn, body + before, after, route.bytesPerSecond, true);
}

} // namespace testsupport
