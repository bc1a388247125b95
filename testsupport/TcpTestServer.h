// A scripted TCP peer inside the test process, for tests of clients that speak
// a raw request/reply protocol. It listens on 127.0.0.1 with an ephemeral port,
// serves one connection at a time, records the bytes of each receive and
// answers each receive with the next scripted answer.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testsupport
{

// How one receive is answered.
struct TcpAnswer
{
    enum class Kind
    {
        Send,        // send `bytes` after `delayMs`
        Silent,      // answer nothing
        Close,       // close the connection
        SendOnRelease, // send `bytes` once Release() was called
    };
    Kind kind = Kind::Silent;
    std::string bytes;
    unsigned delayMs = 0;

    static TcpAnswer Send(std::string bytes, unsigned delayMs = 0) { return {Kind::Send, std::move(bytes), delayMs}; }
    static TcpAnswer Silent() { return {Kind::Silent, std::string(), 0}; }
    static TcpAnswer Close() { return {Kind::Close, std::string(), 0}; }
    static TcpAnswer SendOnRelease(std::string bytes) { return {Kind::SendOnRelease, std::move(bytes), 0}; }
};

class TcpTestServer
{
public:
    TcpTestServer() = default;
    ~TcpTestServer();
    TcpTestServer(const TcpTestServer&) = delete;
    TcpTestServer& operator=(const TcpTestServer&) = delete;

    // Starts listening on 127.0.0.1 with `port`, or one chosen by the system.
    bool Start(unsigned short port = 0);
    // Closes the connection and the listener and joins the thread.
    void Stop();
    unsigned short Port() const { return m_port; }

    // Answers for the next receives, in order, after those still scripted.
    void Script(std::vector<TcpAnswer> answers);
    // Once the script is used up, every receive gets this (Silent by default).
    void SetDefault(TcpAnswer answer);
    // Lets a held SendOnRelease answer (and later ones) go.
    void Release();

    // The bytes of each receive, in order.
    std::vector<std::string> Received() const;
    // "recv <n>", "send <n>", "close" and "accept" in the order they happened.
    std::vector<std::string> Log() const;
    int Connections() const;
    bool WaitForReceived(size_t count, unsigned timeoutMs) const;
    bool WaitForConnections(int count, unsigned timeoutMs) const;
    // Waits until the peer has closed the connection being served (or none is).
    bool WaitForPeerClosed(unsigned timeoutMs) const;

private:
    void Loop();
    void Serve(uintptr_t socket);
    bool Answer(uintptr_t socket, const TcpAnswer& answer); // false: the connection is over
    bool SleepUnlessStopping(unsigned ms);
    void Note(std::string line);

    mutable std::mutex m_lock;
    mutable std::condition_variable m_changed;
    std::deque<TcpAnswer> m_script;
    TcpAnswer m_default;
    std::vector<std::string> m_received;
    std::vector<std::string> m_log;
    int m_connections = 0;
    bool m_serving = false;
    bool m_released = false;
    bool m_stopping = false;
    bool m_started = false;
    uintptr_t m_listen = ~uintptr_t(0);
    unsigned short m_port = 0;
    std::thread m_thread;
};

} // namespace testsupport
