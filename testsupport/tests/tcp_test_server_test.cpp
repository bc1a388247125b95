#include <winsock2.h>

#include "testsupport/TcpTestServer.h"

#include <gtest/gtest.h>

#include <string>

using testsupport::TcpAnswer;
using testsupport::TcpTestServer;

namespace
{
// A blocking client of the server, with a receive bound.
class Client
{
public:
    explicit Client(unsigned short port, DWORD recvMs = 5000)
    {
        ::WSAStartup(MAKEWORD(2, 2), &m_wsa);
        m_socket = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        ::setsockopt(m_socket, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&recvMs), sizeof(recvMs));
        sockaddr_in addr = {};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(port);
        connected = ::connect(m_socket, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
    }
    ~Client()
    {
        ::closesocket(m_socket);
        ::WSACleanup();
    }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    bool Send(const std::string& bytes)
    {
        return ::send(m_socket, bytes.data(), static_cast<int>(bytes.size()), 0) == static_cast<int>(bytes.size());
    }
    // One receive: its bytes, "<closed>" or "<timeout>".
    std::string Receive()
    {
        char buffer[4096];
        const int n = ::recv(m_socket, buffer, sizeof(buffer), 0);
        if (n == 0) return "<closed>";
        if (n < 0) return ::WSAGetLastError() == WSAETIMEDOUT ? "<timeout>" : "<error>";
        return std::string(buffer, static_cast<size_t>(n));
    }

    bool connected = false;

private:
    WSADATA m_wsa;
    SOCKET m_socket = INVALID_SOCKET;
};
} // namespace

TEST(TcpTestServer, AnswersEachReceiveByTheScriptAndRecordsItsBytes)
{
    TcpTestServer server;
    ASSERT_TRUE(server.Start());
    ASSERT_NE(server.Port(), 0);
    server.Script({TcpAnswer::Send("one"), TcpAnswer::Send("late", 300), TcpAnswer::Silent()});
    server.SetDefault(TcpAnswer::Send("default"));
    Client client(server.Port(), 150);
    ASSERT_TRUE(client.connected);

    ASSERT_TRUE(client.Send("a"));
    EXPECT_EQ(client.Receive(), "one");
    // A late answer misses a short bound and arrives for the next receive.
    ASSERT_TRUE(client.Send("b"));
    EXPECT_EQ(client.Receive(), "<timeout>");
    ASSERT_TRUE(server.WaitForReceived(2, 5000));
    Client second(server.Port(), 5000); // not served while the first connection lasts
    ::Sleep(300);
    EXPECT_EQ(server.Connections(), 1);
    EXPECT_EQ(server.Received(), (std::vector<std::string>{"a", "b"}));
}

TEST(TcpTestServer, SilentClosedAndReleasedAnswers)
{
    TcpTestServer server;
    ASSERT_TRUE(server.Start());
    server.Script({TcpAnswer::Silent(), TcpAnswer::SendOnRelease(std::string("x\0y", 3)), TcpAnswer::Close()});
    {
        Client client(server.Port(), 200);
        ASSERT_TRUE(client.Send("1"));
        EXPECT_EQ(client.Receive(), "<timeout>");
        ASSERT_TRUE(client.Send("2"));
        ASSERT_TRUE(server.WaitForReceived(2, 5000));
        EXPECT_EQ(client.Receive(), "<timeout>"); // held
        server.Release();
        EXPECT_EQ(client.Receive(), std::string("x\0y", 3));
        ASSERT_TRUE(client.Send("3"));
        EXPECT_EQ(client.Receive(), "<closed>");
    }
    // The next connection is served with the default (silent) answer.
    Client next(server.Port(), 200);
    ASSERT_TRUE(next.Send("4"));
    EXPECT_EQ(next.Receive(), "<timeout>");
    ASSERT_TRUE(server.WaitForConnections(2, 5000));
    EXPECT_EQ(server.Received(), (std::vector<std::string>{"1", "2", "3", "4"}));
    const std::vector<std::string> log = server.Log();
    EXPECT_EQ(std::vector<std::string>(log.begin(), log.begin() + 6),
              (std::vector<std::string>{"accept", "recv 1", "recv 1", "send 3", "recv 1", "close"}));
}

TEST(TcpTestServer, StopsWhileAnAnswerIsHeld)
{
    TcpTestServer server;
    ASSERT_TRUE(server.Start());
    server.SetDefault(TcpAnswer::SendOnRelease("never"));
    Client client(server.Port(), 5000);
    ASSERT_TRUE(client.Send("q"));
    ASSERT_TRUE(server.WaitForReceived(1, 5000));
    const DWORD start = ::GetTickCount();
    server.Stop();
    EXPECT_LT(::GetTickCount() - start, 2000u);
    EXPECT_EQ(client.Receive(), "<closed>");
}
