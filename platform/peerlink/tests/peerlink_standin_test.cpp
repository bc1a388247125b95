// The Peerlink stand-in as its users rely on it: ordered delivery on a thread
// of its own, a sender that never waits for a busy receiver, peers in other
// processes (peerlinkpeer.exe), and the controls tests use.
#include "platform/peerlink/test_peer.h"

#include "atl/testing/script_host.h"
#include "common/handles.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/FixtureTree.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using peerlink_standin::PeerPtr;
using peerlink_standin::Received;
using peerlink_standin::RecordingSink;
using peerlink_standin::TestPeer;

namespace
{
// Inboxes of this process's own.
const bool g_prefix = ::SetEnvironmentVariableW(
    peerlink_standin::kPrefixVariable,
    (L"DeskshellTest_standin_" + std::to_wstring(::GetCurrentProcessId()) + L"_").c_str());

std::wstring Library()
{
    return atl_testing::ProgramFolder() + peerlink_standin::kStandinFolder + peerlink_standin::kLibraryName;
}

class ScopedVariable
{
public:
    ScopedVariable(const wchar_t* name, const wchar_t* value) : m_name(name) { ::SetEnvironmentVariableW(name, value); }
    ~ScopedVariable() { ::SetEnvironmentVariableW(m_name, nullptr); }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    const wchar_t* m_name;
};
} // namespace

TEST(PeerlinkStandin, DeliversInOrderOnAThreadOfItsOwn)
{
    TestPeer sender(Library(), 7001, 7002);
    TestPeer receiver(Library(), 7002, 7001);
    ASSERT_EQ(sender.hr, S_OK);
    ASSERT_EQ(receiver.hr, S_OK);
    // A message may hold zero bytes anywhere, or none at all; nothing is added.
    std::vector<std::string> texts = {"first", std::string("a\0b", 3), ""};
    for (int i = 0; i < 20; ++i) texts.push_back("message " + std::to_string(i));
    for (const std::string& text : texts) ASSERT_EQ(sender.SendBytes(text), S_OK);
    ASSERT_TRUE(receiver.sink.WaitFor(static_cast<long>(texts.size()), 10000));
    const std::vector<Received> got = receiver.sink.Messages();
    ASSERT_EQ(got.size(), texts.size());
    for (size_t i = 0; i < got.size(); ++i)
    {
        EXPECT_EQ(got[i].sender, 7001);
        EXPECT_EQ(got[i].data, texts[i]);
        EXPECT_NE(got[i].thread, ::GetCurrentThreadId());
        EXPECT_EQ(got[i].thread, got[0].thread);
    }
    // Nobody has inbox 7999: the send fails and the sender's sink hears of it
    // at once, on the sending thread (slot 8). A message past the limit is
    // refused without reaching the sink; the unused slots answer E_NOTIMPL.
    const HRESULT lost = sender.SendBytes("lost", 7999);
    EXPECT_TRUE(FAILED(lost));
    const std::string big(peerlink_standin::kMaxMessageBytes + 1, 'x');
    EXPECT_EQ(sender.SendBytes(big), E_INVALIDARG);
    const auto failures = sender.sink.Failures();
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].offset, 0);
    EXPECT_EQ(failures[0].target, 7999);
    EXPECT_EQ(failures[0].result, lost);
    EXPECT_EQ(failures[0].thread, ::GetCurrentThreadId());
    EXPECT_TRUE(receiver.sink.Failures().empty());
    EXPECT_EQ(sender.peer->Unused3(), E_NOTIMPL);
    EXPECT_EQ(sender.peer->Unused17(), E_NOTIMPL);
}

// A peer made with several targets reaches each of them, and every call is
// journalled when a journal is asked for.
TEST(PeerlinkStandin, OnePeerReachesSeveralTargetsAndJournalsItsCalls)
{
    testsupport::FixtureTree tree(L"peerlink journal");
    const std::wstring journal = tree.Program() + L"peerlink.journal";
    ScopedVariable journalled(peerlink_standin::kJournalVariable, journal.c_str());
    {
        TestPeer first(Library(), 7302, 7301);
        TestPeer second(Library(), 7303, 7301);
        TestPeer sender(Library(), 7301, std::vector<LONG>{7302, 7303});
        ASSERT_EQ(sender.hr, S_OK);
        ASSERT_EQ(sender.SendText("one", 7302), S_OK);
        ASSERT_EQ(sender.SendText("two", 7303), S_OK);
        ASSERT_TRUE(first.sink.WaitFor(1, 10000));
        ASSERT_TRUE(second.sink.WaitFor(1, 10000));
        EXPECT_EQ(first.sink.Texts(), std::vector<std::string>{std::string("one\0", 4)});
        EXPECT_EQ(second.sink.Texts(), std::vector<std::string>{std::string("two\0", 4)});
        EXPECT_EQ(second.sink.Messages()[0].sender, 7301);
    }
    std::ifstream in{std::filesystem::path(journal)};
    std::stringstream lines;
    lines << in.rdbuf();
    EXPECT_EQ(lines.str(), "create 7302 7301 0x00000000\nadvise 7302 0x00000000\n"
                           "create 7303 7301 0x00000000\nadvise 7303 0x00000000\n"
                           "create 7301 7302,7303 0x00000000\nadvise 7301 0x00000000\n"
                           "send 7301 7302 4 0x00000000\nsend 7301 7303 4 0x00000000\n"
                           "release 7301\nrelease 7303\nrelease 7302\n");
    // An advised peer's id is free again once it is released.
    TestPeer again(Library(), 7301, 7302);
    EXPECT_EQ(again.hr, S_OK);
}

TEST(PeerlinkStandin, SenderNeverWaitsForABusyReceiver)
{
    TestPeer sender(Library(), 7011, 7012);
    RecordingSink slow;
    slow.holdFirstMs = 2000;
    PeerPtr receiver;
    ASSERT_EQ(peerlink_standin::MakePeer(Library(), 7012, 7011, receiver), S_OK);
    ASSERT_EQ(receiver->Advise(&slow), S_OK);
    ASSERT_EQ(sender.SendBytes("hold"), S_OK);
    for (int i = 0; i < 1000 && !slow.entered.load(); ++i) ::Sleep(5);
    ASSERT_TRUE(slow.entered.load());
    const DWORD start = ::GetTickCount();
    for (int i = 0; i < 10; ++i) ASSERT_EQ(sender.SendBytes("queued " + std::to_string(i)), S_OK);
    EXPECT_LT(::GetTickCount() - start, 1000u);
    ASSERT_TRUE(slow.WaitFor(11, 15000));
    EXPECT_EQ(slow.Messages().back().data, "queued 9");
    receiver.reset();
}

// The other process is peer 101, as the guest machine hub's engine is.
TEST(PeerlinkStandin, ReachesAPeerInAnotherProcess)
{
    testsupport::FixtureTree tree(L"peerlink peer");
    const std::wstring log = tree.Program() + L"peer.log";
    const std::wstring readyName = L"DeskshellTest_peerlink_ready_" + std::to_wstring(::GetCurrentProcessId());
    common::unique_handle ready(::CreateEventW(nullptr, TRUE, FALSE, readyName.c_str()));
    TestPeer self(Library(), 7100, 101);
    ASSERT_EQ(self.hr, S_OK);
    const std::wstring args[] = {L"--id", L"101", L"--target", L"7100", L"--log", log, L"--ready", readyName,
                                 L"--answer", L"7100:pong", L"--exit-after", L"1"};
    testsupport::ChildProcess peer;
    ASSERT_TRUE(peer.Start(L"peerlinkpeer.exe", args));
    ASSERT_EQ(::WaitForSingleObject(ready.get(), 30000), WAIT_OBJECT_0);
    ASSERT_EQ(self.SendText("ping"), S_OK);
    ASSERT_TRUE(self.sink.WaitFor(1, 30000));
    ASSERT_TRUE(peer.Wait(30000));
    EXPECT_EQ(peer.ExitCode(), 0u);
    const std::vector<Received> got = self.sink.Messages();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].sender, 101);
    EXPECT_EQ(got[0].data, std::string("pong\0", 5));
    std::ifstream in{std::filesystem::path(log)};
    std::stringstream lines;
    lines << in.rdbuf();
    EXPECT_EQ(lines.str(), "connected 0x00000000\nrecv 7100 5 ping\\0\nsent 7100 0x00000000\nend\n");
}

TEST(PeerlinkStandin, TestControlsAndTakenIds)
{
    PeerPtr peer;
    {
        ScopedVariable fail(peerlink_standin::kFailVariable, peerlink_standin::kFailCreate);
        EXPECT_EQ(peerlink_standin::MakePeer(Library(), 7200, 7201, peer), E_FAIL);
        EXPECT_EQ(peer, nullptr);
    }
    ASSERT_EQ(peerlink_standin::MakePeer(Library(), 7200, 7201, peer), S_OK);
    RecordingSink sink;
    {
        ScopedVariable fail(peerlink_standin::kFailVariable, peerlink_standin::kFailAdvise);
        EXPECT_EQ(peer->Advise(&sink), E_FAIL);
    }
    // One inbox per id: the id is free again once its peer is released.
    PeerPtr twin;
    EXPECT_TRUE(FAILED(peerlink_standin::MakePeer(Library(), 7200, 7201, twin)));
    peer.reset();
    EXPECT_EQ(peerlink_standin::MakePeer(Library(), 7200, 7201, twin), S_OK);
}

// The hubs' wrapper over the stand-in: 0 for every way the connection fails,
// 1 without ids (and nothing loaded), and a second call keeps the one peer.
TEST(PeerlinkWrapper, CreateIPCPeerAnswers)
{
    testsupport::FixtureTree tree(L"peerlink wrapper");
    const std::wstring journal = tree.Program() + L"wrapper.journal";
    ScopedVariable journalled(peerlink_standin::kJournalVariable, journal.c_str());
    const struct
    {
        const char* what;
        std::wstring library;
        const wchar_t* fail;
        std::vector<LONG> ids;
        int answer;
    } cases[] = {
        {"no library", L"C:\\nowhere\\Peerlink.dll", nullptr, {7401}, 0},
        {"no export", L"kernel32.dll", nullptr, {7401}, 0},
        {"creation fails", Library(), peerlink_standin::kFailCreate, {7401}, 0},
        {"advice fails", Library(), peerlink_standin::kFailAdvise, {7401}, 0},
        {"no ids", L"C:\\nowhere\\Peerlink.dll", nullptr, {}, 1},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        ScopedVariable fail(peerlink_standin::kFailVariable, c.fail);
        RecordingSink sink;
        maindesk::IPCPeerWrapper wrapper;
        EXPECT_EQ(wrapper.CreateIPCPeer(7400, c.ids, &sink, c.library.c_str()), c.answer);
        EXPECT_FALSE(wrapper.Connected());
    }
    ::DeleteFileW(journal.c_str());

    RecordingSink sink;
    maindesk::IPCPeerWrapper wrapper;
    EXPECT_EQ(wrapper.CreateIPCPeer(7400, {7401, 7402}, &sink, Library().c_str()), 1);
    EXPECT_EQ(wrapper.CreateIPCPeer(7400, {7401, 7402}, &sink, Library().c_str()), 1);
    EXPECT_TRUE(wrapper.Connected());
    std::ifstream in{std::filesystem::path(journal)};
    std::stringstream lines;
    lines << in.rdbuf();
    EXPECT_EQ(lines.str(), "create 7400 7401,7402 0x00000000\nadvise 7400 0x00000000\n");
}
