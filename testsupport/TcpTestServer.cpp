#include <winsock2.h>

#include "testsupport/TcpTestServer.h"

#include <chrono>

namespace testsupport
{
namespace
{
// Every blocking point polls at this period, so Stop is prompt.
constexpr int kPollMs = 20;

bool Readable(SOCKET s, int timeoutMs)
{
    fd_set set;
    FD_ZERO(&set);
    FD_SET(s, &set);
    timeval tv = {timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    return ::select(0, &set, nullptr, nullptr, &tv) > 0;
}
} // namespace

TcpTestServer::~TcpTestServer()
{
    Stop();
}

bool TcpTestServer::Start(unsigned short port)
{
    if (m_started) return true;
    WSADATA data;
    if (::WSAStartup(MAKEWORD(2, 2), &data) != 0) return false;
    const SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    int len = sizeof(addr);
    if (s == INVALID_SOCKET || ::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
        ::listen(s, SOMAXCONN) != 0 || ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    {
        if (s != INVALID_SOCKET) ::closesocket(s);
        ::WSACleanup();
        return false;
    }
    m_listen = s;
    m_port = ntohs(addr.sin_port);
    m_stopping = false;
    m_started = true;
    m_thread = std::thread([this] { Loop(); });
    return true;
}

void TcpTestServer::Stop()
{
    if (!m_started) return;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_stopping = true;
    }
    m_changed.notify_all();
    if (m_thread.joinable()) m_thread.join();
    ::closesocket(static_cast<SOCKET>(m_listen));
    m_listen = INVALID_SOCKET;
    m_started = false;
    ::WSACleanup();
}

void TcpTestServer::Script(std::vector<TcpAnswer> answers)
{
    std::lock_guard<std::mutex> lock(m_lock);
    for (auto& a : answers) m_script.push_back(std::move(a));
}

void TcpTestServer::SetDefault(TcpAnswer answer)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_default = std::move(answer);
}

void TcpTestServer::Release()
{
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_released = true;
    }
    m_changed.notify_all();
}

std::vector<std::string> TcpTestServer::Received() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_received;
}

std::vector<std::string> TcpTestServer::Log() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_log;
}

int TcpTestServer::Connections() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_connections;
}

bool TcpTestServer::WaitForReceived(size_t count, unsigned timeoutMs) const
{
    std::unique_lock<std::mutex> lock(m_lock);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return m_received.size() >= count; });
}

bool TcpTestServer::WaitForConnections(int count, unsigned timeoutMs) const
{
    std::unique_lock<std::mutex> lock(m_lock);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return m_connections >= count; });
}

bool TcpTestServer::WaitForPeerClosed(unsigned timeoutMs) const
{
    std::unique_lock<std::mutex> lock(m_lock);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return !m_serving; });
}

void TcpTestServer::Note(std::string line)
{
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_log.push_back(std::move(line));
    }
    m_changed.notify_all();
}

bool TcpTestServer::SleepUnlessStopping(unsigned ms)
{
    std::unique_lock<std::mutex> lock(m_lock);
    return !m_changed.wait_for(lock, std::chrono::milliseconds(ms), [&] { return m_stopping; });
}

void TcpTestServer::Loop()
{
    const SOCKET listener = static_cast<SOCKET>(m_listen);
    for (;;)
    {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            if (m_stopping) return;
        }
        if (!Readable(listener, kPollMs)) continue;
        const SOCKET s = ::accept(listener, nullptr, nullptr);
        if (s == INVALID_SOCKET) continue;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            ++m_connections;
            m_serving = true;
            m_log.push_back("accept");
        }
        m_changed.notify_all();
        Serve(s);
        ::closesocket(s);
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_serving = false;
        }
        m_changed.notify_all();
    }
}

void TcpTestServer::Serve(uintptr_t socket)
{
    const SOCKET s = static_cast<SOCKET>(socket);
    char buffer[64 * 1024];
    for (;;)
    {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            if (m_stopping) return;
        }
        if (!Readable(s, kPollMs)) continue;
        const int n = ::recv(s, buffer, sizeof(buffer), 0);
        if (n <= 0)
        {
            Note("peer closed");
            return;
        }
        TcpAnswer answer;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_received.emplace_back(buffer, static_cast<size_t>(n));
            m_log.push_back("recv " + std::to_string(n));
            if (m_script.empty())
            {
                answer = m_default;
            }
            else
            {
                answer = std::move(m_script.front());
                m_script.pop_front();
            }
        }
        m_changed.notify_all();
        if (!Answer(socket, answer)) return;
    }
}

bool TcpTestServer::Answer(uintptr_t socket, const TcpAnswer& answer)
{
    const SOCKET s = static_cast<SOCKET>(socket);
    switch (answer.kind)
    {
    case TcpAnswer::Kind::Silent:
        return true;
    case TcpAnswer::Kind::Close:
        Note("close");
        return false;
    case TcpAnswer::Kind::SendOnRelease:
    {
        std::unique_lock<std::mutex> lock(m_lock);
        m_changed.wait(lock, [&] { return m_released || m_stopping; });
        if (m_stopping) return false;
        break;
    }
    case TcpAnswer::Kind::Send:
        if (answer.delayMs && !SleepUnlessStopping(answer.delayMs)) return false;
        break;
    }
    size_t sent = 0;
    while (sent < answer.bytes.size())
    {
        const int n = ::send(s, answer.bytes.data() + sent, static_cast<int>(answer.bytes.size() - sent), 0);
        if (n <= 0)
        {
            Note("send failed");
            return false;
        }
        sent += static_cast<size_t>(n);
    }
    Note("send " + std::to_string(sent));
    return true;
}

} // namespace testsupport
