// The shared-memory bus: layout, payload kinds and limits, releases, stale and
// restarted peers, registration limits, sender checks, concurrent joins and
// sends, and teardown. Peers in other processes are the buspeer stand-in.
#include "common/ipc_channel.h"
#include "common/module_path.h"
#include "common/order_event.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>

#include "common/tests/bus_test_util.h"

using namespace bustest;
using testsupport::ChildProcess;

namespace
{
constexpr int kCodeA = 0x100;
constexpr int kCodeB = 0x101;

// A bus of its own for one test.
class BusTest : public ::testing::Test
{
protected:
    std::wstring bus = UniqueName(L"bus");
    std::wstring log = TempPath(UniqueName(L"peerlog") + L".txt");

    IpcChannelOptions Options(DWORD sendTimeoutMs = 10000, DWORD closeTimeoutMs = 5000)
    {
        return TestBus(bus, sendTimeoutMs, closeTimeoutMs);
    }

    // Starts buspeer on this bus and waits until it has joined.
    void StartPeer(ChildProcess& child, const std::wstring& name, std::vector<std::wstring> args,
                   const std::wstring& peerLog)
    {
        NamedEvent ready(L"ready");
        std::vector<std::wstring> all = {L"--name", name, L"--bus", bus, L"--log", peerLog, L"--ready", ready.name()};
        all.insert(all.end(), args.begin(), args.end());
        ASSERT_TRUE(child.Start(L"buspeer.exe", all.data(), all.size()));
        ASSERT_TRUE(ready.Wait(15000)) << "buspeer did not join";
    }

    ~BusTest() override { ::DeleteFileW(log.c_str()); }
};

std::wstring Repeat(wchar_t c, int n)
{
    return std::wstring(static_cast<size_t>(n), c);
}
} // namespace

// ---------------------------------------------------------------------------
// Layout, as another process reads it.

TEST_F(BusTest, FirstTwoPeersOfAFreshMappingHaveTheSpecifiedRecordsAndSlots)
{
    ChildProcess first, second;
    NamedEvent stop(L"stop");
    StartPeer(first, L"first", {L"--stop", stop.name()}, log);
    StartPeer(second, L"second", {L"--stop", stop.name()}, log);

    MappingView view(bus);
    ASSERT_TRUE(view.valid());
    EXPECT_EQ(view.Int(0), 2);  // peer count
    EXPECT_EQ(view.Int(4), 64); // last record offset
    EXPECT_EQ(view.Name(1), L"first");
    EXPECT_EQ(view.Int(32 + 24), 4096);
    EXPECT_NE(view.Int(32 + 28), 0);
    EXPECT_EQ(view.Name(2), L"second");
    EXPECT_EQ(view.Int(64 + 24), 8192);
    EXPECT_NE(view.Int(64 + 28), view.Int(32 + 28));

    // The creator's backing file lies in the temporary folder, 64 KB long.
    WIN32_FILE_ATTRIBUTE_DATA data = {};
    ASSERT_TRUE(::GetFileAttributesExW(TempPath(bus + L"ProTmpFile").c_str(), GetFileExInfoStandard, &data));
    EXPECT_EQ(data.nFileSizeLow, 0x10000u);

    stop.Set();
    EXPECT_TRUE(first.Wait(10000));
    EXPECT_TRUE(second.Wait(10000));
}

// ---------------------------------------------------------------------------
// Handlers and kinds.

TEST_F(BusTest, FirstRegisteredHandlerStaysAndInvokeHandlerRunsOnTheCaller)
{
    CIpcChannel channel(L"self", Options());
    ASSERT_TRUE(channel.IsJoined());
    std::vector<std::wstring> calls;
    DWORD thread = 0;
    EXPECT_EQ(channel.RegisterHandler(kCodeA, [&](ATL::CStringW text) {
        calls.push_back(L"first " + text.str());
        thread = ::GetCurrentThreadId();
    }), 0);
    EXPECT_EQ(channel.RegisterHandler(kCodeA, [&](ATL::CStringW text) { calls.push_back(L"second " + text.str()); }), 0);
    channel.RegisterParamsHandler(kCodeB, [&](int, int, int, ATL::CStringW) { calls.push_back(L"params"); });

    EXPECT_EQ(channel.InvokeHandler(kCodeA, L"hi"), 1);
    EXPECT_EQ(thread, ::GetCurrentThreadId());
    EXPECT_EQ(channel.InvokeHandler(0x999, L"none"), 0);
    EXPECT_EQ(channel.InvokeHandler(kCodeB, L"kind 2 is not a text handler"), 0);
    EXPECT_EQ(calls, std::vector<std::wstring>({L"first hi"}));
}

TEST_F(BusTest, EmptyPeerNameWritesTheOwnSlotAndPostsNothing)
{
    CIpcChannel receiver(L"receiver", Options());
    CIpcChannel sender(L"sender", Options());
    Recorder got;
    receiver.RegisterHandler(kCodeA, got.TextHandler(receiver, kCodeA));

    EXPECT_EQ(sender.SendText(L"kept", L"", kCodeA), IpcSendResult::Stored);
    ATL::CStringW own;
    sender.GetSlotText(own, L"");
    EXPECT_EQ(own, L"kept");
    ATL::CStringW seen;
    receiver.GetSlotText(seen, L"sender");
    EXPECT_EQ(seen, L"kept");
    ::Sleep(300);
    EXPECT_EQ(got.Count(), 0u);

    ATL::CStringW unchanged = L"unchanged";
    receiver.GetSlotText(unchanged, L"nobody");
    EXPECT_EQ(unchanged, L"unchanged");
}

TEST_F(BusTest, PayloadsUpToTheirSlotArriveWholeAndLongerOnesAreRefusedUnsent)
{
    CIpcChannel receiver(L"receiver", Options());
    CIpcChannel sender(L"sender", Options());
    Recorder texts;
    std::vector<std::vector<BYTE>> data;
    std::mutex dataLock;
    receiver.RegisterHandler(kCodeA, texts.TextHandler(receiver, kCodeA));
    receiver.RegisterParamsHandler(kCodeB, [&](int n1, int n2, int n3, ATL::CStringW text) {
        texts.Add({kCodeB, std::to_wstring(n1) + L"," + std::to_wstring(n2) + L"," + std::to_wstring(n3), text.str()});
    });
    receiver.RegisterDataHandler(0x102, [&](const void* p) {
        std::lock_guard<std::mutex> guard(dataLock);
        data.emplace_back(static_cast<const BYTE*>(p), static_cast<const BYTE*>(p) + 4096);
        texts.Add({0x102, L"", L""});
    });

    std::vector<BYTE> bytes(4097);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<BYTE>(i * 7 + 1);
    IpcParams params;
    params.n1 = -1;
    params.n2 = 2;
    params.n3 = 0x7fffffff;

    struct Case
    {
        const char* what;
        std::function<IpcSendResult()> send;
        IpcSendResult expected;
    };
    const Case cases[] = {
        {"kind 3, 2047", [&] { return sender.SendText(Repeat(L'a', 2047).c_str(), L"receiver", kCodeA); }, IpcSendResult::Delivered},
        {"kind 3, 2048", [&] { return sender.SendText(Repeat(L'b', 2048).c_str(), L"receiver", kCodeA); }, IpcSendResult::Refused},
        {"kind 2, 2041", [&] { params.text = Repeat(L'c', 2041).c_str(); return sender.SendParams(params, L"receiver", kCodeB); }, IpcSendResult::Delivered},
        {"kind 2, 2042", [&] { params.text = Repeat(L'd', 2042).c_str(); return sender.SendParams(params, L"receiver", kCodeB); }, IpcSendResult::Refused},
        {"kind 1, 4096", [&] { return sender.SendData(bytes.data(), 4096, L"receiver", 0x102); }, IpcSendResult::Delivered},
        {"kind 1, 4097", [&] { return sender.SendData(bytes.data(), 4097, L"receiver", 0x102); }, IpcSendResult::Refused},
    };
    for (const Case& c : cases)
    {
        ATL::CStringW before;
        sender.GetSlotText(before, L"");
        const size_t count = texts.Count();
        EXPECT_EQ(c.send(), c.expected) << c.what;
        if (c.expected == IpcSendResult::Refused)
        {
            ::Sleep(200);
            EXPECT_EQ(texts.Count(), count) << c.what << ": nothing may be posted";
            ATL::CStringW after;
            sender.GetSlotText(after, L"");
            EXPECT_EQ(after, before) << c.what << ": nothing may be written";
        }
    }
    ASSERT_EQ(texts.Count(), 3u);
    std::vector<Message> got = texts.Messages();
    EXPECT_EQ(got[0].text, Repeat(L'a', 2047));
    EXPECT_EQ(got[0].sender, L"sender");
    EXPECT_EQ(got[1].sender, L"-1,2,2147483647"); // the numbers, recorded in the sender field
    EXPECT_EQ(got[1].text, Repeat(L'c', 2041));
    ASSERT_EQ(data.size(), 1u);
    EXPECT_TRUE(std::equal(data[0].begin(), data[0].end(), bytes.begin()));
}

TEST_F(BusTest, KindMismatchIsDroppedAndTheSenderReleased)
{
    CIpcChannel receiver(L"receiver", Options(3000));
    CIpcChannel sender(L"sender", Options(3000));
    std::atomic<int> calls{0};
    receiver.RegisterHandler(kCodeA, [&](ATL::CStringW) { ++calls; });
    IpcParams params;
    params.text = L"x";

    const ULONGLONG start = ::GetTickCount64();
    EXPECT_EQ(sender.SendParams(params, L"receiver", kCodeA), IpcSendResult::Delivered);
    EXPECT_EQ(sender.SendData("abc", 3, L"receiver", kCodeA), IpcSendResult::Delivered);
    EXPECT_EQ(sender.SendText(L"no handler", L"receiver", 0x555), IpcSendResult::Delivered);
    EXPECT_LT(ElapsedMs(start), 2000u) << "each drop must release its sender at once";
    EXPECT_EQ(calls.load(), 0);
    EXPECT_EQ(sender.SendText(L"right kind", L"receiver", kCodeA), IpcSendResult::Delivered);
    EXPECT_EQ(calls.load(), 1);
}

TEST_F(BusTest, KindTwoAndKindOneTravelBothWaysBetweenProcesses)
{
    CIpcChannel test(L"test", Options());
    Recorder got;
    std::vector<BYTE> data;
    test.RegisterParamsHandler(kCodeA, [&](int n1, int n2, int n3, ATL::CStringW text) {
        got.Add({kCodeA, test.CurrentSender().str(),
                 std::to_wstring(n1) + L"," + std::to_wstring(n2) + L"," + std::to_wstring(n3) + L"," + text.str()});
    });
    test.RegisterDataHandler(kCodeB, [&](const void* p) {
        data.assign(static_cast<const BYTE*>(p), static_cast<const BYTE*>(p) + 4);
        got.Add({kCodeB, test.CurrentSender().str(), L""});
    });

    ChildProcess helper;
    NamedEvent stop(L"stop");
    StartPeer(helper, L"helper",
              {L"--register", L"0x200:2", L"--register", L"0x201:1", L"--stop", stop.name(), L"--send",
               L"2:0x100:test:1,2,3,x", L"--send", L"1:0x101:test:deadbeef"},
              log);
    ASSERT_TRUE(got.WaitForCount(2, 10000));
    EXPECT_EQ(got.Messages()[0], (Message{kCodeA, L"helper", L"1,2,3,x"}));
    EXPECT_EQ(got.Messages()[1].sender, L"helper");
    EXPECT_EQ(data, (std::vector<BYTE>{0xde, 0xad, 0xbe, 0xef}));

    IpcParams params;
    params.n1 = 1;
    params.n2 = 2;
    params.n3 = 3;
    params.text = L"x";
    EXPECT_EQ(test.SendParams(params, L"helper", 0x200), IpcSendResult::Delivered);
    const BYTE bytes[16] = {0x01, 0x02, 0xfe, 0xff};
    EXPECT_EQ(test.SendData(bytes, sizeof(bytes), L"helper", 0x201), IpcSendResult::Delivered);
    EXPECT_TRUE(WaitForLine(log, L"recv 0x200 2 test 1,2,3,x", 5000));
    EXPECT_TRUE(WaitForLine(log, L"recv 0x201 1 test 0102feff000000000000000000000000", 5000));
    stop.Set();
    EXPECT_TRUE(helper.Wait(10000));
}

// Another process writes the mapping: what it leaves there must not make the
// receiver read past a slot or the view.
TEST_F(BusTest, ReceiverReadsForeignMappingContentWithinBounds)
{
    CIpcChannel sender(L"sender", Options());     // record 1, slot 4096
    CIpcChannel receiver(L"receiver", Options()); // record 2, slot 8192
    Recorder got;
    receiver.RegisterHandler(kCodeA, got.TextHandler(receiver, kCodeA));
    common::unique_handle mapping(::OpenFileMappingW(FILE_MAP_WRITE, FALSE, bus.c_str()));
    ASSERT_TRUE(mapping);
    common::unique_mapview view(::MapViewOfFile(mapping.get(), FILE_MAP_WRITE, 0, 0, 0x10000));
    ASSERT_TRUE(view);
    BYTE* bytes = static_cast<BYTE*>(view.get());
    auto fill = [&](int offset, wchar_t c) {
        for (int i = 0; i < 2048; ++i) reinterpret_cast<wchar_t*>(bytes + offset)[i] = c;
    };
    auto setSlotOffset = [&](int32_t offset) { std::memcpy(bytes + 32 + 24, &offset, sizeof(offset)); };
    // A forged notification from the sender's bus thread, as any local process can post.
    auto notify = [&](DWORD fromThread) {
        ASSERT_TRUE(::PostThreadMessageW(receiver.BusThreadId(), kCodeA + 5000, 3,
                                         static_cast<LPARAM>(fromThread)));
        ::Sleep(300);
    };

    fill(4096, L'z'); // no terminator in the sender's slot...
    fill(8192, L'y'); // ...and none in the slot behind it
    notify(sender.BusThreadId());
    ASSERT_EQ(got.Count(), 1u);
    EXPECT_EQ(got.Messages()[0].text, std::wstring(2048, L'z')) << "a text ends at the end of its slot";

    for (int32_t bad : {0, 4097, 65536, 0x7ffff000, -4096})
    {
        setSlotOffset(bad);
        notify(sender.BusThreadId());
        EXPECT_EQ(got.Count(), 1u) << "slot offset " << bad << " was used";
    }
    setSlotOffset(4096);
    notify(0x7ffffff0); // no record has this thread
    EXPECT_EQ(got.Count(), 1u) << "a message from an unknown sender was handled";

    // Header counts beyond the records are clamped.
    const int32_t huge = 1000;
    std::memcpy(bytes, &huge, sizeof(huge));
    EXPECT_FALSE(receiver.FindPeer(L"nobody").has_value());
    EXPECT_TRUE(receiver.FindPeer(L"sender").has_value());
}

// A record whose name fills its field with no terminator was not written by a
// peer: it names nobody, so a message from its thread is dropped and its sender
// released at once, and the receiver goes on serving real peers.
TEST_F(BusTest, SenderRecordWithAnUnterminatedNameIsUnknown)
{
    CIpcChannel forged(L"forged", Options(3000));     // record 1
    CIpcChannel receiver(L"receiver", Options(3000)); // record 2
    Recorder got;
    receiver.RegisterHandler(kCodeA, got.TextHandler(receiver, kCodeA));
    common::unique_handle mapping(::OpenFileMappingW(FILE_MAP_WRITE, FALSE, bus.c_str()));
    ASSERT_TRUE(mapping);
    common::unique_mapview view(::MapViewOfFile(mapping.get(), FILE_MAP_WRITE, 0, 0, 0x10000));
    ASSERT_TRUE(view);
    const std::wstring twelve = Repeat(L'x', 12); // the whole name field of record 1, no terminator
    std::memcpy(static_cast<BYTE*>(view.get()) + 32, twelve.data(), twelve.size() * sizeof(wchar_t));

    const ULONGLONG start = ::GetTickCount64();
    EXPECT_EQ(forged.SendText(L"from a forged record", L"receiver", kCodeA), IpcSendResult::Delivered);
    EXPECT_LT(ElapsedMs(start), 2000u) << "the sender must be released at once";
    EXPECT_EQ(got.Count(), 0u) << "a message from a record without a terminated name was handled";
    EXPECT_FALSE(receiver.FindPeer(ATL::CStringW(twelve.c_str())).has_value());
    EXPECT_FALSE(receiver.FindPeer(ATL::CStringW(twelve.substr(0, 11).c_str())).has_value());

    CIpcChannel honest(L"honest", Options(3000));
    EXPECT_EQ(honest.SendText(L"real", L"receiver", kCodeA), IpcSendResult::Delivered);
    ASSERT_TRUE(got.WaitForCount(1, 5000));
    EXPECT_EQ(got.Messages()[0], (Message{kCodeA, L"honest", L"real"}));
}

// ---------------------------------------------------------------------------
// Absent, dead and restarted peers.

TEST_F(BusTest, SendToAnAbsentOrDeadPeerReturnsAtOnceWithoutWriting)
{
    CIpcChannel test(L"test", Options());
    {
        ChildProcess gone;
        StartPeer(gone, L"gone", {L"--exit-after-sends"}, log);
        ASSERT_TRUE(gone.Wait(10000));
    }
    ASSERT_TRUE(test.FindPeer(L"gone").has_value()) << "its record stays behind";
    EXPECT_EQ(test.SendText(L"first", L"", kCodeA), IpcSendResult::Stored);

    const ULONGLONG start = ::GetTickCount64();
    EXPECT_EQ(test.SendText(L"to the dead", L"gone", kCodeA), IpcSendResult::NotPosted);
    EXPECT_EQ(test.SendText(L"to nobody", L"nobody", kCodeA), IpcSendResult::NotPosted);
    EXPECT_LT(ElapsedMs(start), 500u);
    ATL::CStringW own;
    test.GetSlotText(own, L"");
    EXPECT_EQ(own, L"first");
}

TEST_F(BusTest, ReceiverThatDiesInItsHandlerReleasesItsSenderAfterTheBound)
{
    CIpcChannel test(L"test", Options(1500));
    ChildProcess dying;
    StartPeer(dying, L"dying", {L"--register", L"0x100:3", L"--exit-in-handler", L"0x100"}, log);

    const ULONGLONG start = ::GetTickCount64();
    EXPECT_EQ(test.SendText(L"last words", L"dying", kCodeA), IpcSendResult::TimedOut);
    const ULONGLONG elapsed = ElapsedMs(start);
    EXPECT_GE(elapsed, 1400u);
    EXPECT_LT(elapsed, 6000u);
    EXPECT_TRUE(dying.Wait(5000));
    EXPECT_EQ(dying.ExitCode(), 3u);
    EXPECT_TRUE(Contains(ReadLines(log), L"recv 0x100 3 test last words"));
}

TEST_F(BusTest, LateReleaseNeverWakesTheNextSendEarly)
{
    CIpcChannel receiver(L"receiver", Options());
    CIpcChannel sender(L"sender", Options(300));
    receiver.RegisterHandler(kCodeA, [](ATL::CStringW) { ::Sleep(800); });
    receiver.RegisterHandler(kCodeB, [](ATL::CStringW) { ::Sleep(500); });

    EXPECT_EQ(sender.SendText(L"slow", L"receiver", kCodeA), IpcSendResult::TimedOut);
    ::Sleep(900); // the receiver releases now, after the sender gave up

    // The late release is consumed; this send waits for its own (500 ms) and,
    // with a bound of 300 ms, times out instead of returning at once.
    const ULONGLONG start = ::GetTickCount64();
    EXPECT_EQ(sender.SendText(L"next", L"receiver", kCodeB), IpcSendResult::TimedOut);
    EXPECT_GE(ElapsedMs(start), 250u);
}

TEST_F(BusTest, RestartedPeerReusesItsRecordAndIsReachableAgain)
{
    CIpcChannel test(L"test", Options());
    {
        ChildProcess before;
        StartPeer(before, L"restarts", {L"--exit-after-sends"}, log);
        ASSERT_TRUE(before.Wait(10000));
    }
    ChildProcess after;
    NamedEvent stop(L"stop");
    StartPeer(after, L"restarts", {L"--register", L"0x100:3", L"--stop", stop.name()}, log);

    MappingView view(bus);
    ASSERT_TRUE(view.valid());
    EXPECT_EQ(view.Int(0), 2) << "the record was reused, not appended";
    EXPECT_EQ(test.SendText(L"welcome back", L"restarts", kCodeA), IpcSendResult::Delivered);
    EXPECT_TRUE(WaitForLine(log, L"recv 0x100 3 test welcome back", 5000));
    stop.Set();
    EXPECT_TRUE(after.Wait(10000));
}

TEST_F(BusTest, FindPeerPrefersTheNewestLiveRecord)
{
    CIpcChannel test(L"test", Options());
    // Two live records of one name (a peer that joined twice): the newest wins.
    CIpcChannel older(L"twice", Options());
    CIpcChannel newer(L"twice", Options());
    std::optional<IpcPeerInfo> found = test.FindPeer(L"twice");
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->threadId, newer.BusThreadId());
    EXPECT_EQ(found->index, 3);
    // Once the newer one has gone, the older live record is the target.
    newer.Close();
    found = test.FindPeer(L"twice");
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->threadId, older.BusThreadId());
    std::optional<IpcPeerInfo> byThread = test.FindPeerByThread(older.BusThreadId());
    ASSERT_TRUE(byThread.has_value());
    EXPECT_EQ(byThread->name, L"twice");
    EXPECT_FALSE(test.FindPeer(L"Twice").has_value()) << "names compare case-sensitively";
}

// A channel built from a peer name alone (as the hubs build theirs) joins the
// bus of the module's default options, which a test may set.
TEST_F(BusTest, ChannelsFromANameAloneUseTheModulesDefaultOptions)
{
    CIpcChannel test(L"test", Options());
    common::SetDefaultIpcChannelOptionsForTest(Options());
    {
        CIpcChannel byName(L"byname");
        std::optional<IpcPeerInfo> found = test.FindPeer(L"byname");
        ASSERT_TRUE(found.has_value());
        EXPECT_EQ(found->threadId, byName.BusThreadId());
    }
    const std::optional<IpcChannelOptions> previous = common::SetDefaultIpcChannelOptionsForTest(std::nullopt);
    ASSERT_TRUE(previous.has_value());
    EXPECT_EQ(previous->mappingName, Options().mappingName);
}

// ---------------------------------------------------------------------------
// Registration limits.

TEST_F(BusTest, JoinsAndRejoinsNeverOverflowTheBus)
{
    CIpcChannel holder(L"holder", Options());
    for (int round = 0; round < 40; ++round)
    {
        for (const wchar_t* name : {L"a", L"b", L"c"})
        {
            CIpcChannel channel(name, Options());
            ASSERT_TRUE(channel.IsJoined()) << "round " << round;
        }
    }
    MappingView view(bus);
    EXPECT_EQ(view.Int(0), 4);
    EXPECT_EQ(view.Int(4), 4 * 32);
    EXPECT_EQ(view.Int(8), 1 + 40 * 3) << "every join counts in the sequence";
}

TEST_F(BusTest, SixteenthNameAndTwelveCharacterNameAreRefusedWithoutWriting)
{
    std::vector<std::unique_ptr<CIpcChannel>> peers;
    for (int i = 0; i < 15; ++i)
    {
        // The last one has the longest name that fits.
        const ATL::CStringW name = i == 14 ? ATL::CStringW(L"eleven_char") : ATL::CStringW(L"p") + std::to_wstring(i).c_str();
        peers.push_back(std::make_unique<CIpcChannel>(name, Options()));
        ASSERT_TRUE(peers.back()->IsJoined()) << i;
    }
    MappingView view(bus);
    ASSERT_TRUE(view.valid());
    EXPECT_EQ(view.Name(15), L"eleven_char");
    EXPECT_EQ(view.Int(32 * 15 + 24), 4096 * 15);
    const std::vector<BYTE> before = view.Snapshot();

    CIpcChannel sixteenth(L"p15", Options());
    CIpcChannel longName(L"twelve_chars", Options());
    EXPECT_FALSE(sixteenth.IsJoined());
    EXPECT_FALSE(longName.IsJoined());
    for (CIpcChannel* refused : {&sixteenth, &longName})
    {
        const ULONGLONG start = ::GetTickCount64();
        EXPECT_EQ(refused->SendText(L"x", L"p0", kCodeA), IpcSendResult::NotJoined);
        EXPECT_EQ(refused->SendText(L"x", L"", kCodeA), IpcSendResult::NotJoined);
        EXPECT_LT(ElapsedMs(start), 200u);
    }
    EXPECT_TRUE(view.Snapshot() == before) << "a refused peer wrote into the mapping";
    EXPECT_EQ(view.Int(0), 15);

    // A full bus still takes back a peer that left and joins again.
    peers[3]->Close();
    CIpcChannel back(L"p3", Options());
    EXPECT_TRUE(back.IsJoined());
}

// ---------------------------------------------------------------------------
// Sender check.

TEST_F(BusTest, UpdateCodeFromAPeerNotNamedUpdatehubIsDroppedAndItsSenderReleased)
{
    CIpcChannel test(L"zorevo", Options());
    Recorder got;
    test.RegisterHandler(IPC_SET_COUNT, got.TextHandler(test, IPC_SET_COUNT), names::kUpdateCodesSender);

    const std::wstring impostorLog = log + L".impostor";
    ChildProcess impostor, updater;
    StartPeer(impostor, L"impostor", {L"--exit-after-sends", L"--send", L"3:0x2001:zorevo:7"}, impostorLog);
    ASSERT_TRUE(impostor.Wait(10000));
    EXPECT_TRUE(Contains(ReadLines(impostorLog), L"sent 0x2001 zorevo Delivered")) << "released, not timed out";
    EXPECT_EQ(got.Count(), 0u);

    StartPeer(updater, L"updatehub", {L"--exit-after-sends", L"--send", L"3:0x2001:zorevo:8"}, log);
    ASSERT_TRUE(got.WaitForCount(1, 5000));
    EXPECT_EQ(got.Messages()[0], (Message{IPC_SET_COUNT, L"updatehub", L"8"}));
    EXPECT_TRUE(updater.Wait(10000));
    ::DeleteFileW(impostorLog.c_str());
}

// ---------------------------------------------------------------------------
// Concurrency.

TEST_F(BusTest, ConcurrentJoinsOverManyRoundsLeaveAConsistentHeader)
{
    CIpcChannel holder(L"holder", Options());
    NamedEvent start(L"start");
    ChildProcess a, b;
    const std::wstring argsA[] = {L"--name", L"A", L"--bus", bus, L"--start", start.name(), L"--rounds", L"30",
                                  L"--exit-after-sends"};
    const std::wstring argsB[] = {L"--name", L"B", L"--bus", bus, L"--start", start.name(), L"--rounds", L"30",
                                  L"--exit-after-sends"};
    ASSERT_TRUE(a.Start(L"buspeer.exe", argsA));
    ASSERT_TRUE(b.Start(L"buspeer.exe", argsB));
    ::Sleep(500); // both wait at the gate
    start.Set();
    ASSERT_TRUE(a.Wait(60000));
    ASSERT_TRUE(b.Wait(60000));

    MappingView view(bus);
    EXPECT_EQ(view.Int(0), 3);
    EXPECT_EQ(view.Int(4), 96);
    EXPECT_EQ(view.Int(8), 1 + 2 * 31) << "a registration was lost";
    std::vector<std::wstring> names = {view.Name(1), view.Name(2), view.Name(3)};
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::wstring>{L"A", L"B", L"holder"}));
    for (int k = 1; k <= 3; ++k) EXPECT_EQ(view.Int(32 * k + 24), 4096 * k) << "record " << k;
}

// The first sender waits for a slow receiver; the second sends later to a fast
// one. The fast release must not wake the first sender (the earlier waiter).
TEST_F(BusTest, EachSenderReturnsOnlyOnItsOwnRelease)
{
    CIpcChannel slow(L"slow", Options()), fast(L"fast", Options());
    CIpcChannel first(L"first", Options()), second(L"second", Options());
    Recorder got;
    slow.RegisterHandler(kCodeA, [&](ATL::CStringW text) {
        ::Sleep(1000);
        got.Add({kCodeA, L"slow", text.str()});
    });
    fast.RegisterHandler(kCodeA, [&](ATL::CStringW text) {
        ::Sleep(100);
        got.Add({kCodeA, L"fast", text.str()});
    });

    ULONGLONG firstTook = 0;
    IpcSendResult firstResult = IpcSendResult::NotJoined;
    std::thread a([&] {
        const ULONGLONG start = ::GetTickCount64();
        firstResult = first.SendText(L"to slow", L"slow", kCodeA);
        firstTook = ElapsedMs(start);
    });
    ::Sleep(200);
    EXPECT_EQ(second.SendText(L"to fast", L"fast", kCodeA), IpcSendResult::Delivered);
    a.join();
    EXPECT_EQ(firstResult, IpcSendResult::Delivered);
    EXPECT_GE(firstTook, 900u) << "woken by another receiver's release";
    EXPECT_EQ(got.Messages(), (std::vector<Message>{{kCodeA, L"slow", L"to slow"}, {kCodeA, L"fast", L"to fast"}}));
}

TEST_F(BusTest, TwoSendersInFlightEachGetTheirOwnReleaseAndEveryTextArrivesIntact)
{
    CIpcChannel sink(L"sink", Options());
    Recorder got;
    sink.RegisterHandler(kCodeA, [&](ATL::CStringW text) {
        ::Sleep(2);
        got.Add({kCodeA, sink.CurrentSender().str(), text.str()});
    });
    const int count = 40;
    NamedEvent start(L"start");
    ChildProcess senders[2];
    const wchar_t* names[2] = {L"S1", L"S2"};
    const wchar_t* payloads[2] = {L"3:0x100:sink:P", L"3:0x100:sink:Q"};
    std::wstring logs[2];
    for (int i = 0; i < 2; ++i)
    {
        logs[i] = log + names[i];
        const std::wstring args[] = {L"--name", names[i], L"--bus", bus, L"--log", logs[i], L"--start", start.name(),
                                     L"--send", payloads[i], L"--repeat", std::to_wstring(count), L"--pad", L"1500",
                                     L"--exit-after-sends"};
        ASSERT_TRUE(senders[i].Start(L"buspeer.exe", args));
    }
    ::Sleep(500);
    start.Set();
    for (auto& s : senders) ASSERT_TRUE(s.Wait(60000));
    ASSERT_TRUE(got.WaitForCount(2 * count, 5000)) << got.Count();

    for (int i = 0; i < 2; ++i)
    {
        const std::vector<std::wstring> sent = LinesStartingWith(ReadLines(logs[i]), L"sent ");
        EXPECT_EQ(sent.size(), static_cast<size_t>(count));
        for (const auto& line : sent) EXPECT_EQ(line, L"sent 0x100 sink Delivered");
        ::DeleteFileW(logs[i].c_str());
    }
    // Per sender: every text, in order, exactly as written.
    int next[2] = {0, 0};
    for (const Message& m : got.Messages())
    {
        const int i = m.sender == L"S1" ? 0 : 1;
        ASSERT_TRUE(m.sender == L"S1" || m.sender == L"S2");
        std::wstring expected = std::wstring(1, i == 0 ? L'P' : L'Q') + L"#" + std::to_wstring(next[i]++);
        expected.append(1500 - expected.size(), i == 0 ? L'P' : L'Q');
        EXPECT_EQ(m.text, expected);
    }
    EXPECT_EQ(next[0], count);
    EXPECT_EQ(next[1], count);
}

// ---------------------------------------------------------------------------
// Teardown.

TEST_F(BusTest, CloseWhileAHandlerRunsLeavesItsSlotMapped)
{
    auto receiver = std::make_unique<CIpcChannel>(L"receiver", Options(10000, 300));
    CIpcChannel sender(L"sender", Options(3000));
    NamedEvent entered(L"entered"), gate(L"gate");
    std::atomic<unsigned> sum{0};
    std::atomic<bool> done{false};
    receiver->RegisterDataHandler(kCodeA, [&](const void* p) {
        entered.Set();
        gate.Wait(10000);
        // Reads the sender's slot after Close has returned.
        unsigned total = 0;
        for (int i = 0; i < 4096; ++i) total += static_cast<const BYTE*>(p)[i];
        sum = total;
        done = true;
    });
    std::vector<BYTE> data(4096, 3);
    std::thread send([&] { sender.SendData(data.data(), data.size(), L"receiver", kCodeA); });
    ASSERT_TRUE(entered.Wait(5000));

    const ULONGLONG start = ::GetTickCount64();
    EXPECT_EQ(receiver->Close(), 1);
    EXPECT_LT(ElapsedMs(start), 3000u);
    receiver.reset();
    gate.Set();
    EXPECT_TRUE(WaitUntil([&] { return done.load(); }, 5000));
    EXPECT_EQ(sum.load(), 4096u * 3);
    send.join();
}

TEST_F(BusTest, CloseLetsAHandlerWaitingOnTheClosingThreadsWindowThrough)
{
    // A message-only window of this thread, which a handler sends to.
    HWND window = ::CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    ASSERT_NE(window, nullptr);
    auto destroy = common::scope_exit([&] { ::DestroyWindow(window); });
    auto receiver = std::make_unique<CIpcChannel>(L"receiver", Options(10000, 5000));
    CIpcChannel sender(L"sender", Options(10000));
    NamedEvent entered(L"entered");
    std::atomic<bool> answered{false};
    receiver->RegisterHandler(kCodeA, [&](ATL::CStringW) {
        entered.Set();
        DWORD_PTR answer = 0;
        answered = ::SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_NORMAL, 8000, &answer) != 0;
    });
    std::thread send([&] { sender.SendText(L"x", L"receiver", kCodeA); });
    ASSERT_TRUE(entered.Wait(5000));

    // This thread takes the handler's message while it waits for the bus
    // thread, instead of waiting out the close bound.
    const ULONGLONG start = ::GetTickCount64();
    EXPECT_EQ(receiver->Close(), 1);
    EXPECT_LT(ElapsedMs(start), 3000u);
    EXPECT_TRUE(answered.load());
    send.join();
}

TEST_F(BusTest, HandlersStopAtClose)
{
    CIpcChannel receiver(L"receiver", Options());
    CIpcChannel sender(L"sender", Options(2000));
    std::atomic<int> calls{0};
    receiver.RegisterHandler(kCodeA, [&](ATL::CStringW) { ++calls; });
    EXPECT_EQ(sender.SendText(L"1", L"receiver", kCodeA), IpcSendResult::Delivered);
    receiver.Close();
    EXPECT_EQ(receiver.SendText(L"after close", L"sender", kCodeA), IpcSendResult::NotJoined);
    EXPECT_EQ(sender.SendText(L"2", L"receiver", kCodeA), IpcSendResult::NotPosted);
    EXPECT_EQ(calls.load(), 1);

    // A handler may close its own channel: no wait for itself, the sender released.
    CIpcChannel selfClosing(L"selfclose", Options());
    selfClosing.RegisterHandler(kCodeA, [&](ATL::CStringW) { selfClosing.Close(); });
    const ULONGLONG start = ::GetTickCount64();
    EXPECT_EQ(sender.SendText(L"bye", L"selfclose", kCodeA), IpcSendResult::Delivered);
    EXPECT_LT(ElapsedMs(start), 1500u);
    EXPECT_TRUE(WaitUntil([&] { return !sender.FindPeer(L"selfclose")->running; }, 5000));
}

TEST(BusModule, DllHoldingAChannelUnloadsAfterCloseAndFreeLibrary)
{
    typedef int(__cdecl * OpenFn)(const wchar_t*, const wchar_t*);
    typedef int(__cdecl * CloseFn)();
    const std::wstring bus = UniqueName(L"bus");
    const std::wstring path = common::HostRelativePath(L"..\\busprobe.dll").GetString();
    CIpcChannel test(L"test", TestBus(bus));

    HMODULE module = ::LoadLibraryW(path.c_str());
    ASSERT_NE(module, nullptr);
    auto open = reinterpret_cast<OpenFn>(::GetProcAddress(module, "BusProbeOpen"));
    auto close = reinterpret_cast<CloseFn>(::GetProcAddress(module, "BusProbeClose"));
    ASSERT_TRUE(open && close);
    ASSERT_EQ(open(bus.c_str(), L"indll"), 1);
    ASSERT_TRUE(test.FindPeer(L"indll").has_value());

    // The bus thread keeps the DLL loaded past the loader's last FreeLibrary.
    ::FreeLibrary(module);
    ::Sleep(200);
    ASSERT_EQ(::GetModuleHandleW(path.c_str()), module);
    EXPECT_EQ(test.SendText(L"still there", L"indll", 0x100), IpcSendResult::Delivered);

    // Held again to call in, closed, freed: the DLL goes and the process goes on.
    ASSERT_EQ(::LoadLibraryW(path.c_str()), module);
    EXPECT_EQ(close(), 1);
    ::FreeLibrary(module);
    EXPECT_TRUE(WaitUntil([&] { return ::GetModuleHandleW(path.c_str()) == nullptr; }, 5000));
    EXPECT_EQ(test.SendText(L"gone", L"indll", 0x100), IpcSendResult::NotPosted);
}

// ---------------------------------------------------------------------------
// The real names, once (under a ctest resource lock).

TEST(RealNames, BusAndOrderEventSmoke)
{
    EXPECT_EQ(SetOrderEvent(names::kOrderRestartForUpdate), 1);
    EXPECT_EQ(common::WaitOrderEventEx(names::kOrderRestartForUpdate, 5000), common::OrderWaitResult::Signalled);
    EXPECT_EQ(common::OrderEventName(names::kOrderRestartForUpdate), L"EVENTORDER_EVENTID_12291");

    const std::wstring backing = TempPath(names::kBusBackingFileName);
    {
        CIpcChannel receiver(L"smoke_rx");
        CIpcChannel sender(L"smoke_tx");
        ASSERT_TRUE(receiver.IsJoined());
        Recorder got;
        receiver.RegisterHandler(kCodeA, got.TextHandler(receiver, kCodeA));
        EXPECT_EQ(sender.SendText(L"real", L"smoke_rx", kCodeA), IpcSendResult::Delivered);
        ASSERT_EQ(got.Count(), 1u);
        EXPECT_EQ(got.Messages()[0], (Message{kCodeA, L"smoke_tx", L"real"}));
        EXPECT_TRUE(::GetFileAttributesW(backing.c_str()) != INVALID_FILE_ATTRIBUTES);
        MappingView view(names::kBusMappingName);
        EXPECT_TRUE(view.valid());
    }
    EXPECT_EQ(::GetFileAttributesW(backing.c_str()), INVALID_FILE_ATTRIBUTES)
        << "the last peer to close deletes the backing file";
}
