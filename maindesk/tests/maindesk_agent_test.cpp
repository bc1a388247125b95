// The guest agent's messages, its client against a scripted agent on
// 127.0.0.1, and the guest property setter. The client is one per process:
// one process per case.
#include "local_hub.h"

#include "maindesk/guest_prop.h"
#include "maindesk/requests.pb.h"
#include "maindesk/vmdata_client.h"
#include "testsupport/TcpTestServer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using maindesk::VmDataClient;
using testsupport::TcpAnswer;
using testsupport::TcpTestServer;

namespace
{

const unsigned char kGolden[] = {0x08, 0x03, 0x12, 0x12, 0x08, 0x16, 0x12, 0x07, 0x08, 0x04, 0x2a, 0x03,
                                 0x61, 0x2e, 0x62, 0x1a, 0x05, 0x08, 0x04, 0x2a, 0x01, 0x31};

std::string Golden()
{
    return std::string(reinterpret_cast<const char*>(kGolden), sizeof(kGolden));
}

VmData::Request Request(VmData::Request::Type type)
{
    VmData::Request request;
    request.set_type(type);
    return request;
}

std::string ReplyBytes(VmData::Reply::Type type, const std::string& text = std::string())
{
    VmData::Reply reply;
    reply.set_type(type);
    reply.mutable_status()->set_code(VmData::Status::Ok);
    if (!text.empty())
    {
        reply.mutable_value()->set_type(VmData::Value::String);
        reply.mutable_value()->set_stringvalue(text);
    }
    return reply.SerializeAsString();
}

// A port where nothing listens.
unsigned short ClosedPort()
{
    TcpTestServer server;
    if (!server.Start()) return 0;
    const unsigned short port = server.Port();
    server.Stop();
    return port;
}

// What the callbacks saw; it outlives them.
struct Seen
{
    struct Call
    {
        const google::protobuf::Message* request;
        int requestType;
        bool hasType, hasStatus;
        int replyType;
        size_t valueLength;
    };
    std::mutex lock;
    std::vector<Call> calls;
    std::function<void()> gate; // runs first in each OnReply
    size_t Count()
    {
        std::lock_guard<std::mutex> guard(lock);
        return calls.size();
    }
};

class Recorder : public maindesk::IVmDataCallback
{
public:
    explicit Recorder(Seen& seen) : m_seen(seen) {}
    void OnReply(const google::protobuf::Message& request, const VmData::Reply& reply) override
    {
        if (m_seen.gate) m_seen.gate();
        const auto& r = static_cast<const VmData::Request&>(request);
        std::lock_guard<std::mutex> guard(m_seen.lock);
        m_seen.calls.push_back({&request, r.type(), reply.has_type(), reply.has_status(), reply.type(),
                                reply.value().stringvalue().size()});
    }
private:
    Seen& m_seen;
};

bool WaitUntil(const std::function<bool()>& done, DWORD ms = 10000)
{
    const DWORD start = ::GetTickCount();
    while (!done())
    {
        if (::GetTickCount() - start > ms) return false;
        ::Sleep(10);
    }
    return true;
}

// Stops the process's client at the end of a case.
struct ClientScope
{
    ~ClientScope() { VmDataClient::Instance().stop(); }
};

} // namespace

TEST(AgentMessages, APropertyRequestHasItsWireBytesAndParsesBack)
{
    VmData::Request request = Request(VmData::Request::SetParam);
    VmData::Parameter* parameter = request.mutable_parameter();
    parameter->set_type(VmData::Parameter::Prop);
    parameter->mutable_value()->set_type(VmData::Value::String);
    parameter->mutable_value()->set_stringvalue("a.b");
    parameter->mutable_valueext()->set_type(VmData::Value::String);
    parameter->mutable_valueext()->set_stringvalue("1");
    std::string bytes;
    ASSERT_TRUE(request.SerializeToString(&bytes));
    EXPECT_EQ(bytes, Golden());

    VmData::Request back;
    ASSERT_TRUE(back.ParseFromString(bytes));
    EXPECT_EQ(back.SerializeAsString(), bytes);
    EXPECT_EQ(back.parameter().valueext().stringvalue(), "1");
    EXPECT_EQ(VmData::Request::descriptor()->file()->name(), "requests.proto");
    EXPECT_EQ(VmData::Request::descriptor()->full_name(), "VmData.Request");
    // The schema's gaps and its default.
    EXPECT_TRUE(VmData::Parameter::Type_IsValid(13));
    EXPECT_FALSE(VmData::Parameter::Type_IsValid(16));
    EXPECT_TRUE(VmData::Parameter::Type_IsValid(22));
    EXPECT_FALSE(VmData::Value::Type_IsValid(0));
    EXPECT_EQ(VmData::Value().type(), VmData::Value::Bool);
    EXPECT_FALSE(VmData::Status().has_description());
    EXPECT_FALSE(VmData::Request().IsInitialized());
}

TEST(AgentMessages, AReplyWithoutStatusIsIncompleteWithItsTypeSet)
{
    const std::string bytes("\x08\x02", 2);
    VmData::Reply reply;
    EXPECT_TRUE(reply.ParsePartialFromString(bytes));
    EXPECT_FALSE(reply.IsInitialized());
    EXPECT_EQ(reply.InitializationErrorString(), "status");
    EXPECT_TRUE(reply.has_type());
    EXPECT_EQ(reply.type(), VmData::Reply::Pong);
    VmData::Reply checked;
    EXPECT_FALSE(checked.ParseFromString(bytes));
    EXPECT_EQ(checked.type(), VmData::Reply::Pong);
}

TEST(AgentClient, RefusesEveryRequestUntilStarted)
{
    ClientScope scope;
    VmDataClient& client = VmDataClient::Instance();
    const VmData::Request ping = Request(VmData::Request::Ping);
    EXPECT_FALSE(client.post(&ping, nullptr, true));
    EXPECT_FALSE(client.post(&ping, nullptr, false));
    EXPECT_EQ(client.QueuedCount(), 0u);
    for (int port : {0, -1, 65536}) EXPECT_FALSE(client.start(port)) << port;
    EXPECT_FALSE(client.Started());

    ASSERT_TRUE(client.start(ClosedPort()));
    EXPECT_FALSE(client.post(nullptr, nullptr, true));
    EXPECT_TRUE(client.post(&ping, nullptr, true));
    EXPECT_EQ(client.QueuedCount(), 1u);
    client.stop();
    EXPECT_EQ(client.QueuedCount(), 0u);
    EXPECT_FALSE(client.post(&ping, nullptr, true));
}

TEST(AgentClient, RetriesUntilTheAgentListensAndStopsPromptly)
{
    ClientScope scope;
    VmDataClient& client = VmDataClient::Instance();
    const unsigned short port = ClosedPort();
    ASSERT_TRUE(client.start(port));
    const VmData::Request ping = Request(VmData::Request::Ping);
    ASSERT_TRUE(client.post(&ping, nullptr, true));
    ::Sleep(1500); // at least one retry
    EXPECT_EQ(client.Connected(), 0);

    // The agent comes up: the waiting request goes at the next try.
    TcpTestServer server;
    ASSERT_TRUE(server.Start(port));
    server.SetDefault(TcpAnswer::Send(ReplyBytes(VmData::Reply::Pong)));
    ASSERT_TRUE(server.WaitForReceived(1, 5000));
    EXPECT_EQ(server.Received(), std::vector<std::string>{ping.SerializeAsString()});
    EXPECT_TRUE(WaitUntil([&] { return client.Connected() == 1; }));
    client.stop();
    EXPECT_EQ(client.Connected(), 0);
    EXPECT_TRUE(server.WaitForPeerClosed(5000));

    // Nobody listens: stop ends the retry wait at once.
    ASSERT_TRUE(client.start(ClosedPort()));
    ::Sleep(300);
    const DWORD start = ::GetTickCount();
    client.stop();
    EXPECT_LT(::GetTickCount() - start, 1000u);
}

TEST(AgentClient, SendsRequestsInOrderEachAfterTheLastReply)
{
    ClientScope scope;
    TcpTestServer server;
    ASSERT_TRUE(server.Start());
    // The first reply is late enough that a second send would overtake it.
    server.Script({TcpAnswer::Send(ReplyBytes(VmData::Reply::Pong), 300), TcpAnswer::Send(std::string("\x08\x03", 2))});
    VmDataClient& client = VmDataClient::Instance();
    ASSERT_TRUE(client.start(server.Port()));
    Seen seen;
    Recorder recorder(seen);
    const VmData::Request ping = Request(VmData::Request::Ping);
    const VmData::Request get = Request(VmData::Request::GetParam);
    const VmData::Request typeless; // dropped unsent: its type is required
    ASSERT_TRUE(client.post(&typeless, &recorder, true));
    ASSERT_TRUE(client.post(&ping, &recorder, true));
    ASSERT_TRUE(client.post(&get, &recorder, false)); // the caller's own message
    ASSERT_TRUE(WaitUntil([&] { return seen.Count() == 2; }));

    EXPECT_EQ(server.Received(), (std::vector<std::string>{ping.SerializeAsString(), get.SerializeAsString()}));
    const std::vector<std::string> log = server.Log();
    ASSERT_GE(log.size(), 5u);
    EXPECT_EQ(std::vector<std::string>(log.begin(), log.begin() + 5),
              (std::vector<std::string>{"accept", "recv 2", "send 6", "recv 2", "send 2"}));
    std::lock_guard<std::mutex> guard(seen.lock);
    EXPECT_NE(seen.calls[0].request, &ping); // the client's copy
    EXPECT_EQ(seen.calls[0].requestType, VmData::Request::Ping);
    EXPECT_EQ(seen.calls[0].replyType, VmData::Reply::Pong);
    EXPECT_TRUE(seen.calls[0].hasStatus);
    EXPECT_EQ(seen.calls[1].request, &get);
    // A reply without its status still reaches the callback, as far as it was read.
    EXPECT_TRUE(seen.calls[1].hasType);
    EXPECT_FALSE(seen.calls[1].hasStatus);
    EXPECT_EQ(seen.calls[1].replyType, VmData::Reply::Value);
}

TEST(AgentClient, ParsesOnlyTheFirst1023BytesOfAReply)
{
    ClientScope scope;
    // A Pong of exactly 1,023 bytes, then a field that would make it a Value.
    std::string text(1000, 'v');
    std::string head = ReplyBytes(VmData::Reply::Pong, text);
    text.resize(text.size() - (head.size() - 1023));
    head = ReplyBytes(VmData::Reply::Pong, text);
    ASSERT_EQ(head.size(), 1023u);
    const std::string tail("\x08\x03", 2);
    VmData::Reply whole;
    ASSERT_TRUE(whole.ParseFromString(head + tail));
    ASSERT_EQ(whole.type(), VmData::Reply::Value);

    TcpTestServer server;
    ASSERT_TRUE(server.Start());
    server.SetDefault(TcpAnswer::Send(head + tail));
    VmDataClient& client = VmDataClient::Instance();
    ASSERT_TRUE(client.start(server.Port()));
    Seen seen;
    Recorder recorder(seen);
    const VmData::Request ping = Request(VmData::Request::Ping);
    ASSERT_TRUE(client.post(&ping, &recorder, true));
    ASSERT_TRUE(WaitUntil([&] { return seen.Count() == 1; }));
    std::lock_guard<std::mutex> guard(seen.lock);
    EXPECT_EQ(seen.calls[0].replyType, VmData::Reply::Pong);
    EXPECT_EQ(seen.calls[0].valueLength, text.size());
}

TEST(AgentClient, ALostConnectionDropsThatRequestAndEveryLaterOne)
{
    ClientScope scope;
    maindesk_test::ScopedTestSettings settings;
    settings->agentRecvMs = 300;
    struct Case
    {
        const char* name;
        TcpAnswer answer;
    };
    const Case cases[] = {
        {"no reply", TcpAnswer::Silent()},
        {"a late reply", TcpAnswer::Send(ReplyBytes(VmData::Reply::Pong), 900)},
        {"the agent closes", TcpAnswer::Close()},
    };
    VmDataClient& client = VmDataClient::Instance();
    for (const Case& c : cases)
    {
        TcpTestServer server;
        ASSERT_TRUE(server.Start());
        server.Script({c.answer});
        server.SetDefault(TcpAnswer::Send(ReplyBytes(VmData::Reply::Pong)));
        ASSERT_TRUE(client.start(server.Port())) << c.name;
        Seen seen;
        Recorder recorder(seen);
        const VmData::Request first = Request(VmData::Request::Ping);
        const VmData::Request second = Request(VmData::Request::GetParam);
        const DWORD start = ::GetTickCount();
        ASSERT_TRUE(client.post(&first, &recorder, true));
        ASSERT_TRUE(server.WaitForReceived(1, 5000)) << c.name;
        ASSERT_TRUE(client.post(&second, &recorder, true));
        EXPECT_TRUE(server.WaitForPeerClosed(5000)) << c.name;
        EXPECT_TRUE(WaitUntil([&] { return client.QueuedCount() == 0; })) << c.name;
        ::Sleep(1200); // the late reply has come and gone
        EXPECT_EQ(server.Received().size(), 1u) << c.name;
        EXPECT_EQ(seen.Count(), 0u) << c.name;
        if (c.answer.kind != TcpAnswer::Kind::Close)
        {
            EXPECT_GE(::GetTickCount() - start, 280u) << c.name;
        }
        client.stop();
    }
}

TEST(AgentClient, DestroyingACallbackRemovesItsQueuedRequests)
{
    ClientScope scope;
    TcpTestServer server;
    ASSERT_TRUE(server.Start());
    server.Script({TcpAnswer::SendOnRelease(ReplyBytes(VmData::Reply::Pong))});
    server.SetDefault(TcpAnswer::Send(ReplyBytes(VmData::Reply::Pong)));
    VmDataClient& client = VmDataClient::Instance();
    ASSERT_TRUE(client.start(server.Port()));

    const VmData::Request first = Request(VmData::Request::Ping);
    ASSERT_TRUE(client.post(&first, nullptr, true));
    ASSERT_TRUE(server.WaitForReceived(1, 5000)); // the worker waits for its reply
    Seen seen;
    auto recorder = std::make_unique<Recorder>(seen);
    const VmData::Request mine = Request(VmData::Request::GetParam);
    const VmData::Request other = Request(VmData::Request::CheckArchive);
    ASSERT_TRUE(client.post(&mine, recorder.get(), true));
    ASSERT_TRUE(client.post(&mine, recorder.get(), false));
    ASSERT_TRUE(client.post(&other, nullptr, false));
    ASSERT_TRUE(client.post(&mine, recorder.get(), true));
    EXPECT_EQ(client.QueuedCount(), 4u);
    recorder.reset();
    EXPECT_EQ(client.QueuedCount(), 1u);

    server.Release();
    ASSERT_TRUE(server.WaitForReceived(2, 5000));
    EXPECT_TRUE(WaitUntil([&] { return client.QueuedCount() == 0; }));
    ::Sleep(200);
    EXPECT_EQ(server.Received(), (std::vector<std::string>{first.SerializeAsString(), other.SerializeAsString()}));
    EXPECT_EQ(seen.Count(), 0u);
}

TEST(AgentClient, DestroyingACallbackWaitsForItsRunningReply)
{
    ClientScope scope;
    TcpTestServer server;
    ASSERT_TRUE(server.Start());
    server.SetDefault(TcpAnswer::Send(ReplyBytes(VmData::Reply::Pong)));
    VmDataClient& client = VmDataClient::Instance();
    ASSERT_TRUE(client.start(server.Port()));

    Seen seen;
    auto* recorder = new Recorder(seen);
    std::atomic<bool> entered{false}, release{false}, destroyed{false};
    seen.gate = [&] {
        entered = true;
        while (!release) ::Sleep(5);
    };
    const VmData::Request ping = Request(VmData::Request::Ping);
    ASSERT_TRUE(client.post(&ping, recorder, true));
    ASSERT_TRUE(client.post(&ping, recorder, true));
    ASSERT_TRUE(WaitUntil([&] { return entered.load(); }));
    std::thread destroyer([&] {
        delete recorder;
        destroyed = true;
    });
    ::Sleep(300);
    EXPECT_FALSE(destroyed.load());
    EXPECT_EQ(client.QueuedCount(), 0u); // the second request went with its callback
    release = true;
    destroyer.join();
    EXPECT_TRUE(destroyed.load());
    ::Sleep(300);
    EXPECT_EQ(seen.Count(), 1u);
    EXPECT_EQ(server.Received().size(), 1u);
}

TEST(AgentClient, AFullQueueRefusesTheNextRequest)
{
    ClientScope scope;
    VmDataClient& client = VmDataClient::Instance();
    ASSERT_TRUE(client.start(ClosedPort()));
    const VmData::Request ping = Request(VmData::Request::Ping);
    int taken = 0;
    for (int i = 0; i < 10000; ++i) taken += client.post(&ping, nullptr, true) ? 1 : 0;
    EXPECT_EQ(taken, 10000);
    EXPECT_FALSE(client.post(&ping, nullptr, true));
    EXPECT_FALSE(client.post(&ping, nullptr, false));
    EXPECT_EQ(client.QueuedCount(), 10000u);
    client.stop();
    EXPECT_EQ(client.QueuedCount(), 0u);
}

TEST(GuestProp, SetsAPropertyOnlyThroughAStartedClient)
{
    ClientScope scope;
    maindesk::SetGuestProp("a.b", "1");
    EXPECT_EQ(VmDataClient::Instance().QueuedCount(), 0u);

    TcpTestServer server;
    ASSERT_TRUE(server.Start());
    server.SetDefault(TcpAnswer::Send(ReplyBytes(VmData::Reply::Value)));
    ASSERT_TRUE(VmDataClient::Instance().start(server.Port()));
    maindesk::SetGuestProp("a.b", "1");
    maindesk::SetGuestProp("brisko.gsm.deviceid", "123456789012345");
    ASSERT_TRUE(server.WaitForReceived(2, 5000));
    const std::vector<std::string> received = server.Received();
    EXPECT_EQ(received[0], Golden());
    VmData::Request imei;
    ASSERT_TRUE(imei.ParseFromString(received[1]));
    EXPECT_EQ(imei.type(), VmData::Request::SetParam);
    EXPECT_EQ(imei.parameter().type(), VmData::Parameter::Prop);
    EXPECT_EQ(imei.parameter().value().type(), VmData::Value::String);
    EXPECT_EQ(imei.parameter().value().stringvalue(), "brisko.gsm.deviceid");
    EXPECT_EQ(imei.parameter().valueext().type(), VmData::Value::String);
    EXPECT_EQ(imei.parameter().valueext().stringvalue(), "123456789012345");
}

namespace
{
// The properties that reached the agent, as name=value.
std::vector<std::string> PushedProps(const std::string& iniBytes)
{
    maindesk_test::HubTree tree;
    tree.tree.Write(L"AndroidProp.ini", iniBytes);
    TcpTestServer server;
    EXPECT_TRUE(server.Start());
    server.SetDefault(TcpAnswer::Send(ReplyBytes(VmData::Reply::Value)));
    VmDataClient& client = VmDataClient::Instance();
    EXPECT_TRUE(client.start(server.Port()));
    maindesk::CVmInfoMgr manager;
    manager.PushAndroidProps();
    EXPECT_EQ(std::wstring(manager.PropPath()), tree.tree.Program() + L"AndroidProp.ini");
    EXPECT_TRUE(WaitUntil([&] { return client.QueuedCount() == 0; }));
    ::Sleep(200);
    client.stop();
    std::vector<std::string> props;
    for (const std::string& bytes : server.Received())
    {
        VmData::Request request;
        EXPECT_TRUE(request.ParseFromString(bytes));
        props.push_back(request.parameter().value().stringvalue() + "=" +
                        request.parameter().valueext().stringvalue());
    }
    return props;
}

std::string Convert(const std::wstring& text, UINT codePage)
{
    const int n = ::WideCharToMultiByte(codePage, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string bytes(static_cast<size_t>(n > 0 ? n : 1), '\0');
    ::WideCharToMultiByte(codePage, 0, text.c_str(), -1, bytes.data(), n, nullptr, nullptr);
    bytes.resize(bytes.size() - 1);
    return bytes;
}
} // namespace

TEST(GuestProp, PushesEveryEntryOfThePropSectionThatHasAnEquals)
{
    ClientScope scope;
    EXPECT_EQ(PushedProps("[other]\r\nz=9\r\n[prop]\r\na=1\r\nb\r\nc=x=y\r\nd=\r\n"),
              (std::vector<std::string>{"a=1", "c=x=y", "d="}));
    EXPECT_EQ(PushedProps("[other]\r\nz=9\r\n"), std::vector<std::string>{});
}

// Run under the Chinese locale too (maindesk/tests/CMakeLists.txt), where the
// ANSI code page has two-byte characters.
TEST(GuestProp, NonAsciiValuesGoAsUtf8AndNamesAsTheyAre)
{
    ClientScope scope;
    const std::wstring name = L"n.\u4e2d";
    const std::wstring value = L"\u6587\u00e9=1";
    BOOL lossy = FALSE;
    for (const std::wstring& text : {name, value})
    {
        ::WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, text.c_str(), -1, nullptr, 0, nullptr, &lossy);
        if (lossy) GTEST_SKIP() << "the ANSI code page " << ::GetACP() << " cannot hold the case's texts";
    }
    const std::string ansiName = Convert(name, CP_ACP);
    EXPECT_EQ(PushedProps("[prop]\r\n" + ansiName + "=" + Convert(value, CP_ACP) + "\r\n"),
              std::vector<std::string>{ansiName + "=" + Convert(value, CP_UTF8)});
}
