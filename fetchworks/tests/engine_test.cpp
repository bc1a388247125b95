// The engine object: re-entrant reports, messages from outside, and the
// owner-thread rule.
#include "FetchworksFixture.h"
#include "SdkFixture.h"

#include <chrono>

using testsupport::HttpRoute;
using testsupport::MessageLoopThread;
using testsupport::PumpFor;
using testsupport::PumpUntil;

namespace
{
std::string RawSnapshot()
{
    std::vector<char> buf(1 << 16);
    int n = FetchworksTest_Snapshot(buf.data(), static_cast<int>(buf.size()));
    return n < 0 ? std::string("<no answer>") : std::string(buf.data(), static_cast<size_t>(n));
}
} // namespace

TEST_F(FetchworksTest, ReceiverThatReentersDoesNotDisturbTheWalk)
{
    HttpRoute held = HttpRoute::Ok("h");
    held.gate = HttpRoute::Gate::BeforeHeaders;
    server.SetRoute("/h", held);
    server.SetRoute("/c", HttpRoute::Ok("c"));
    server.SetRoute("/d", HttpRoute::Ok("d"));

    RecordingReceiver rH, rA, rB1, rB2, rC, rD;
    const FileDownloadSetting h = HttpRequest(server.Url("/h"));
    // Two requests that fail at once, one after the other, in one scheduler walk.
    const FileDownloadSetting a = HttpRequest("ftp://x.test/a");
    const FileDownloadSetting b1 = HttpRequest("ftp://x.test/b1");
    const FileDownloadSetting b2 = HttpRequest("ftp://x.test/b2");
    const FileDownloadSetting c = HttpRequest(server.Url("/c"));
    FileDownloadSetting d = HttpRequest(server.Url("/d"));
    FileDownloadSetting sdk = SdkRequest("http://h.test/sdk.bin", 7);
    SdkStandin standin;
    standin.Script("h.test", RunForever());
    PinSdk(standin);

    std::vector<std::string> order;
    auto note = [&](const FileDownloadStatus& s) { order.push_back(s.strUrl); };
    rH.onReport = [&](const FileDownloadStatus& s) {
        note(s);
        EXPECT_EQ(CFileDownloadManager::DownloadFile(&rD, &d), 0);
        EXPECT_EQ(CFileDownloadManager::CancelDownloadFile(b1.strUrl.c_str()), 0);
        EXPECT_EQ(CFileDownloadManager::Uninit(), 0);
    };
    // Reported inside the walk: cancels the task that the same walk reaches next.
    rA.onReport = [&](const FileDownloadStatus& s) {
        note(s);
        EXPECT_EQ(CFileDownloadManager::CancelDownloadFile(b2.strUrl.c_str()), 0);
    };
    rC.onReport = note;
    rD.onReport = note;

    for (auto* p : {&h, &a, &b2, &b1, &c})
    {
        FileDownloadSetting copy = *p;
        RecordingReceiver* r = p == &h ? &rH : p == &a ? &rA : p == &b1 ? &rB1 : p == &b2 ? &rB2 : &rC;
        ASSERT_EQ(CFileDownloadManager::DownloadFile(r, &copy), 0);
    }
    ASSERT_EQ(CFileDownloadManager::DownloadFile(nullptr, &sdk), 0);
    ASSERT_TRUE(server.WaitForHeld("/h", 1, 10000));
    EXPECT_EQ(Snapshot().Table("sdk").size(), 1u);

    server.Release("/h");
    ASSERT_TRUE(WaitReports(rD, 1));
    PumpFor(200);
    EXPECT_EQ(order, (std::vector<std::string>{h.strUrl, a.strUrl, c.strUrl, d.strUrl}));
    EXPECT_EQ(rA.Reports()[0].status.nState, DOWNLOAD_FAILED);
    EXPECT_EQ(rC.Reports()[0].status.nState, DOWNLOAD_COMPLETED);
    EXPECT_EQ(rD.Reports()[0].status.strContent, "d");
    EXPECT_EQ(rB1.Count(), 0u);
    EXPECT_EQ(rB2.Count(), 0u);
    EXPECT_EQ(rH.Count(), 1u);
    EngineView view = Snapshot();
    EXPECT_TRUE(view.Table("sdk").empty());
    EXPECT_TRUE(view.Table("http").empty());
}

TEST_F(FetchworksTest, MessagesFromOutsideChangeNothing)
{
    HttpRoute held = HttpRoute::Ok("real");
    held.gate = HttpRoute::Gate::BeforeHeaders;
    server.SetRoute("/h", held);
    RecordingReceiver receiver;
    // A running SDK part whose size stays unknown: polled, never reported.
    SdkStandin standin;
    standin.Script("h.test", RunForever());
    PinSdk(standin);
    FileDownloadSetting sdk = SdkRequest("http://h.test/s.bin", 2);
    ASSERT_EQ(CFileDownloadManager::DownloadFile(&receiver, &sdk), 0);
    FileDownloadSetting request = HttpRequest(server.Url("/h"));
    ASSERT_EQ(CFileDownloadManager::DownloadFile(&receiver, &request), 0);
    ASSERT_TRUE(server.WaitForHeld("/h", 1, 10000));

    const std::string before = RawSnapshot();
    HWND window = reinterpret_cast<HWND>(Snapshot().window);
    ASSERT_TRUE(::IsWindow(window));
    const WPARAM wParams[] = {0, 1, 2, 3, 4, 5, static_cast<WPARAM>(-1), 0x12345678};
    const LPARAM lParams[] = {0, 1, 2, 3, 4, 5, 50, 0x7FFFFFFF, -1, reinterpret_cast<LPARAM>(&sdk),
                              reinterpret_cast<LPARAM>(sdk.strUrl.c_str())};
    for (UINT message = 0x464; message <= 0x467; ++message)
        for (WPARAM w : wParams)
            for (LPARAM l : lParams)
            {
                EXPECT_EQ(::SendMessageW(window, message, w, l), 0);
                ::PostMessageW(window, message, w, l);
            }
    PumpFor(300);
    EXPECT_EQ(RawSnapshot(), before);
    EXPECT_EQ(receiver.Count(), 0u);

    // The held download still ends with its own result, once.
    server.Release("/h");
    ASSERT_TRUE(WaitReports(receiver, 1));
    PumpFor(200);
    ASSERT_EQ(receiver.Count(), 1u);
    EXPECT_EQ(receiver.Reports()[0].status.strContent, "real");
}

TEST_F(FetchworksTest, CallsFromAnotherThreadRunOnTheOwner)
{
    server.SetRoute("/x", HttpRoute::Ok("x"));
    server.SetRoute("/y", HttpRoute::Ok("y"));
    MessageLoopThread owner;
    ASSERT_TRUE(owner.Run([] { CFileDownloadManager::GetDownloadTempPath(); }));
    EngineView view = Snapshot();
    ASSERT_TRUE(view.exists);
    EXPECT_EQ(view.owner, owner.ThreadId());
    EXPECT_EQ(::GetWindowThreadProcessId(reinterpret_cast<HWND>(view.window), nullptr), owner.ThreadId());

    // A request queued from inside a report on the owner is served too.
    RecordingReceiver first, second;
    FileDownloadSetting y = HttpRequest(server.Url("/y"));
    first.onReport = [&](const FileDownloadStatus&) { CFileDownloadManager::DownloadFile(&second, &y); };
    FileDownloadSetting x = HttpRequest(server.Url("/x"));
    ASSERT_EQ(CFileDownloadManager::DownloadFile(&first, &x), 0);
    CFileDownloadManager::SetMaxTaskLimit(4);
    ASSERT_TRUE(PumpUntil([&] { return second.Count() == 1; }, 15000));
    EXPECT_EQ(first.Reports()[0].threadId, owner.ThreadId());
    EXPECT_EQ(second.Reports()[0].threadId, owner.ThreadId());
    EXPECT_EQ(second.Reports()[0].status.strContent, "y");
    EXPECT_EQ(Snapshot().limit, 4);
    owner.Stop();
}

TEST_F(FetchworksTest, CallWhileTheOwnerIsBlockedReturnsAfterTheBound)
{
    server.SetRoute("/b", HttpRoute::Ok("b"));
    MessageLoopThread owner;
    ASSERT_TRUE(owner.Run([] { CFileDownloadManager::SetMaxTaskLimit(1); }));
    FetchworksTest_SetCallTimeout(300);
    FetchworksTest_CaptureLog();

    HANDLE gate = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE blocked = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    owner.Post([gate, blocked] {
        ::SetEvent(blocked);
        ::WaitForSingleObject(gate, 30000);
    });
    ASSERT_EQ(::WaitForSingleObject(blocked, 10000), WAIT_OBJECT_0);
    RecordingReceiver receiver;
    FileDownloadSetting request = HttpRequest(server.Url("/b"));
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(CFileDownloadManager::DownloadFile(&receiver, &request), 0);
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_GE(ms, 250);
    EXPECT_LT(ms, 5000);
    EXPECT_FALSE(CFileDownloadManager::HasDownloadLib());
    EXPECT_NE(CapturedLog().find("did not answer"), std::string::npos) << CapturedLog();
    ::Sleep(200);
    EXPECT_EQ(server.Count("/b"), 0);

    // Once the owner is free, the queued request runs, once.
    ::SetEvent(gate);
    ASSERT_TRUE(PumpUntil([&] { return receiver.Count() == 1; }, 15000));
    EXPECT_EQ(receiver.Reports()[0].threadId, owner.ThreadId());
    EXPECT_EQ(receiver.Reports()[0].status.strContent, "b");
    PumpFor(300);
    EXPECT_EQ(server.Count("/b"), 1);
    EXPECT_EQ(receiver.Count(), 1u);
    owner.Stop();
    ::CloseHandle(gate);
    ::CloseHandle(blocked);
}

TEST_F(FetchworksTest, AfterTheOwnerThreadEndedDownloadFileAnswersMinusOne)
{
    server.SetRoute("/late", HttpRoute::Ok("late"));
    HWND window = nullptr;
    {
        MessageLoopThread owner;
        ASSERT_TRUE(owner.Run([] { CFileDownloadManager::GetDownloadTempPath(); }));
        window = reinterpret_cast<HWND>(Snapshot().window);
        owner.Stop();
    }
    EXPECT_FALSE(::IsWindow(window));
    FetchworksTest_CaptureLog();

    RecordingReceiver receiver;
    FileDownloadSetting request = HttpRequest(server.Url("/late"));
    EXPECT_EQ(CFileDownloadManager::DownloadFile(&receiver, &request), -1);
    EXPECT_NE(CapturedLog().find("ERROR"), std::string::npos);
    EXPECT_NE(CapturedLog().find("has ended"), std::string::npos) << CapturedLog();
    EXPECT_EQ(CFileDownloadManager::CancelDownloadFile(request.strUrl.c_str()), 0);
    EXPECT_EQ(CFileDownloadManager::Uninit(), 0);
    EXPECT_FALSE(CFileDownloadManager::HasDownloadLib());
    PumpFor(300);
    EXPECT_EQ(server.Count("/late"), 0);
    EXPECT_EQ(receiver.Count(), 0u);
}
