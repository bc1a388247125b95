// The plain HTTP downloader, against the in-process test server.
#include <winsock2.h>

#include "FetchworksFixture.h"

#include <algorithm>
#include <chrono>

using testsupport::HttpRoute;
using testsupport::PumpFor;

namespace
{
std::string BinaryBody(size_t size)
{
    std::string body(size, '\0');
    for (size_t i = 0; i < size; ++i) body[i] = static_cast<char>((i * 7919) % 251 == 0 ? 0 : (i * 31) & 0xFF);
    return body;
}

// A port on 127.0.0.1 where nothing listens. The socket stays bound, without
// listening, for the object's life, so no test server started in parallel can
// take the port while the test connects to it.
class ClosedPort
{
public:
    ClosedPort()
    {
        WSADATA data;
        m_started = ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
        m_socket = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in addr = {};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int len = sizeof(addr);
        if (m_socket != INVALID_SOCKET && ::bind(m_socket, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 &&
            ::getsockname(m_socket, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
            m_port = ntohs(addr.sin_port);
    }
    ~ClosedPort()
    {
        if (m_socket != INVALID_SOCKET) ::closesocket(m_socket);
        if (m_started) ::WSACleanup();
    }
    ClosedPort(const ClosedPort&) = delete;
    ClosedPort& operator=(const ClosedPort&) = delete;

    unsigned short Port() const { return m_port; }

private:
    bool m_started = false;
    SOCKET m_socket = INVALID_SOCKET;
    unsigned short m_port = 0;
};

void ExpectFailureReport(const Report& r, const std::string& url)
{
    EXPECT_EQ(r.status.nState, DOWNLOAD_FAILED) << url;
    EXPECT_EQ(r.status.strUrl, url);
    EXPECT_EQ(r.status.nFileSize, 0);
    EXPECT_EQ(r.status.nCompeteSize, 0);
    EXPECT_EQ(r.status.fSpeed, 0.0f);
    EXPECT_TRUE(r.status.strContent.empty());
    EXPECT_EQ(r.status.pEvent, nullptr);
}
} // namespace

TEST_F(FetchworksTest, BinaryBodyArrivesInMemoryAndAsAFile)
{
    const std::string body = BinaryBody(150000);
    ASSERT_NE(body.find('\0'), std::string::npos);
    server.SetRoute("/bin", HttpRoute::Ok(body));
    server.SetRoute("/bin2", HttpRoute::Ok(body));

    RecordingReceiver memory;
    FileDownloadSetting request = HttpRequest(server.Url("/bin"));
    request.nGroupId = 0;
    ASSERT_EQ(CFileDownloadManager::DownloadFile(&memory, &request), 0);
    ASSERT_TRUE(WaitReports(memory, 1));
    Report r = memory.Reports()[0];
    EXPECT_EQ(r.status.nState, DOWNLOAD_COMPLETED);
    EXPECT_EQ(r.status.strUrl, request.strUrl);
    EXPECT_TRUE(r.status.strSavePath.empty());
    EXPECT_EQ(r.status.strContent.size(), body.size());
    EXPECT_TRUE(r.status.strContent == body);
    EXPECT_EQ(r.status.nFileSize, static_cast<int>(body.size()));
    EXPECT_EQ(r.status.nCompeteSize, static_cast<int>(body.size()));
    EXPECT_GE(r.status.fSpeed, 0.0f);
    EXPECT_EQ(r.status.pEvent, nullptr);
    EXPECT_EQ(r.status.nGroupId, 0);
    EXPECT_FALSE(r.status.bGroupLast);
    EXPECT_EQ(r.threadId, ::GetCurrentThreadId());

    // Into folders that do not exist yet.
    const std::wstring target = outFolder + L"\\new\\nested\\file.bin";
    RecordingReceiver saved;
    FileDownloadSetting toFile = HttpRequest(server.Url("/bin2"), Narrow(target));
    ASSERT_EQ(CFileDownloadManager::DownloadFile(&saved, &toFile), 0);
    ASSERT_TRUE(WaitReports(saved, 1));
    r = saved.Reports()[0];
    EXPECT_EQ(r.status.nState, DOWNLOAD_COMPLETED);
    EXPECT_EQ(r.status.strSavePath, Narrow(target));
    EXPECT_EQ(r.status.strContent, Narrow(target));
    EXPECT_EQ(r.status.nFileSize, static_cast<int>(body.size()));
    EXPECT_TRUE(ReadFileBytes(target) == body);
    // Nothing but the file is left beside it.
    EXPECT_EQ(FolderEntries(outFolder + L"\\new\\nested"), std::vector<std::wstring>{L"file.bin"});
    PumpFor(200);
    EXPECT_EQ(memory.Count(), 1u);
    EXPECT_EQ(saved.Count(), 1u);
}

TEST_F(FetchworksTest, ErrorPagesAndEmptyBodies)
{
    HttpRoute empty = HttpRoute::Ok("");
    server.SetRoute("/empty", empty);
    HttpRoute gone;
    gone.status = 500;
    gone.reason = "Internal Server Error";
    gone.body = "broken";
    server.SetRoute("/500", gone);
    ::CreateDirectoryW((ProgramFolder() + L"fetchworks_out").c_str(), nullptr);
    ::CreateDirectoryW(outFolder.c_str(), nullptr);

    struct Case
    {
        const char* path;
        bool toFile;
        int state;
        const char* content; // in memory: the expected body (or a part of it)
    } cases[] = {
        {"/missing", false, DOWNLOAD_COMPLETED, "404 Not Found"},
        {"/missing2", true, DOWNLOAD_FAILED, nullptr},
        {"/500", false, DOWNLOAD_COMPLETED, "broken"},
        {"/500?f", true, DOWNLOAD_FAILED, nullptr},
        {"/empty", false, DOWNLOAD_COMPLETED, ""},
        {"/empty?f", true, DOWNLOAD_COMPLETED, nullptr},
    };
    for (const Case& c : cases)
    {
        RecordingReceiver receiver;
        const std::string url = server.Url(c.path);
        const std::wstring target = outFolder + L"\\out.bin";
        FileDownloadSetting request = HttpRequest(url, c.toFile ? Narrow(target) : std::string());
        ASSERT_EQ(CFileDownloadManager::DownloadFile(&receiver, &request), 0);
        ASSERT_TRUE(WaitReports(receiver, 1)) << c.path;
        const Report r = receiver.Reports()[0];
        EXPECT_EQ(r.status.nState, c.state) << c.path;
        if (c.state == DOWNLOAD_FAILED)
        {
            ExpectFailureReport(r, url);
        }
        else if (c.toFile)
        {
            // An empty body completes, but writes no file.
            EXPECT_EQ(r.status.strContent, Narrow(target));
            EXPECT_EQ(r.status.nFileSize, 0);
        }
        else
        {
            EXPECT_NE(r.status.strContent.find(c.content), std::string::npos) << c.path;
            EXPECT_EQ(r.status.nFileSize, static_cast<int>(r.status.strContent.size()));
            if (!*c.content)
            {
                EXPECT_TRUE(r.status.strContent.empty());
            }
        }
        // No file and no temporary file either way.
        EXPECT_TRUE(FolderEntries(outFolder).empty()) << c.path;
    }
}

TEST_F(FetchworksTest, RefusedAndResetConnectionsFailAfterThreeAttempts)
{
    HttpRoute reset;
    reset.reset = true;
    server.SetRoute("/reset", reset);
    server.SetRoute("/next", HttpRoute::Ok("next"));

    const ClosedPort closed;
    ASSERT_NE(closed.Port(), 0);
    const std::string urls[] = {"http://127.0.0.1:" + std::to_string(closed.Port()) + "/refused",
                                server.Url("/reset")};
    for (const std::string& url : urls)
    {
        RecordingReceiver failing, next;
        const long before = FetchworksTest_FetchAttempts();
        FileDownloadSetting request = HttpRequest(url);
        FileDownloadSetting following = HttpRequest(server.Url("/next") + "?" + url);
        ASSERT_EQ(CFileDownloadManager::DownloadFile(&failing, &request), 0);
        ASSERT_EQ(CFileDownloadManager::DownloadFile(&next, &following), 0);
        ASSERT_TRUE(WaitReports(next, 1, 30000)) << url;
        ASSERT_EQ(failing.Count(), 1u) << url;
        ExpectFailureReport(failing.Reports()[0], url);
        EXPECT_EQ(next.Reports()[0].status.nState, DOWNLOAD_COMPLETED);
        // Three attempts for the failing one, one for the next.
        EXPECT_EQ(FetchworksTest_FetchAttempts() - before, 4) << url;
    }
    EXPECT_GE(server.Count("/reset"), 3);
}

TEST_F(FetchworksTest, OneRequestAtATimeInArrivalOrder)
{
    CFileDownloadManager::SetMaxTaskLimit(5);
    std::vector<std::string> paths = {"/q1", "/q2", "/q3", "/q4"};
    for (const std::string& p : paths)
    {
        HttpRoute slow = HttpRoute::Ok(std::string(20000, p.back()));
        slow.bytesPerSecond = 100000;
        server.SetRoute(p, slow);
    }

    RecordingReceiver receiver;
    std::vector<std::string> order;
    receiver.onReport = [&](const FileDownloadStatus& s) { order.push_back(s.strUrl); };
    for (size_t i = 0; i < paths.size(); ++i)
    {
        FileDownloadSetting request = HttpRequest(server.Url(paths[i]));
        if (i == 2)
        {
            // A grouped HTTP request runs in the same queue.
            request.nGroupId = 5;
            request.nGroupSize = 3;
            request.bGroupLast = true;
        }
        ASSERT_EQ(CFileDownloadManager::DownloadFile(&receiver, &request), 0);
    }
    std::vector<TaskView> queued = Snapshot().Table("http");
    ASSERT_EQ(queued.size(), 4u);
    for (const TaskView& t : queued)
    {
        EXPECT_EQ(t.group, 0);
        EXPECT_EQ(t.size, 1);
        EXPECT_EQ(t.last, 0);
        EXPECT_EQ(t.phase, 2);
    }
    EXPECT_EQ(queued[0].state, DOWNLOAD_RUNNING);
    EXPECT_EQ(queued[1].state, DOWNLOAD_WAITING);

    ASSERT_TRUE(WaitReports(receiver, paths.size(), 30000));
    std::vector<std::string> expected;
    for (const std::string& p : paths) expected.push_back(server.Url(p));
    EXPECT_EQ(order, expected);
    for (const Report& r : receiver.Reports())
    {
        EXPECT_EQ(r.status.nState, DOWNLOAD_COMPLETED);
        EXPECT_EQ(r.status.nGroupId, 0);
    }
    EXPECT_EQ(server.MaxConcurrentConnections(), 1);
    std::vector<std::string> served;
    for (const auto& req : server.Requests()) served.push_back(server.Url(req.path));
    EXPECT_EQ(served, expected);
    EXPECT_TRUE(Snapshot().Table("http").empty());
}

TEST_F(FetchworksTest, CancelWhileTheServerHoldsTheAnswer)
{
    HttpRoute held = HttpRoute::Ok("held");
    held.gate = HttpRoute::Gate::BeforeHeaders;
    server.SetRoute("/held", held);
    server.SetRoute("/after", HttpRoute::Ok("after"));

    RecordingReceiver cancelled, next;
    FileDownloadSetting first = HttpRequest(server.Url("/held"));
    FileDownloadSetting second = HttpRequest(server.Url("/after"));
    ASSERT_EQ(CFileDownloadManager::DownloadFile(&cancelled, &first), 0);
    ASSERT_EQ(CFileDownloadManager::DownloadFile(&next, &second), 0);
    ASSERT_TRUE(server.WaitForHeld("/held", 1, 10000));
    EXPECT_EQ(CFileDownloadManager::CancelDownloadFile(first.strUrl.c_str()), 0);

    // The cancelled task keeps its place until its worker has finished.
    std::vector<TaskView> tasks = Snapshot().Table("http");
    ASSERT_EQ(tasks.size(), 2u);
    EXPECT_EQ(tasks[0].state, DOWNLOAD_CANCELLED);
    EXPECT_EQ(tasks[1].state, DOWNLOAD_WAITING);
    PumpFor(500);
    EXPECT_EQ(server.Count("/after"), 0);

    server.Release("/held");
    ASSERT_TRUE(WaitReports(next, 1));
    EXPECT_EQ(next.Reports()[0].status.strContent, "after");
    PumpFor(200);
    EXPECT_EQ(cancelled.Count(), 0u);
    EXPECT_EQ(server.MaxConcurrentConnections(), 1);
}

TEST_F(FetchworksTest, ShortTimeoutEndsSilentAndStalledServers)
{
    FetchworksTest_SetHttpTimeout(500);
    HttpRoute silent;
    silent.silent = true;
    server.SetRoute("/silent", silent);
    HttpRoute stalled = HttpRoute::Ok(std::string(5000, 's'));
    stalled.gate = HttpRoute::Gate::AfterBytes;
    stalled.gateAfter = 1000;
    server.SetRoute("/stalled", stalled);

    for (const char* path : {"/silent", "/stalled"})
    {
        RecordingReceiver receiver;
        const long before = FetchworksTest_FetchAttempts();
        FileDownloadSetting request = HttpRequest(server.Url(path));
        const auto t0 = std::chrono::steady_clock::now();
        ASSERT_EQ(CFileDownloadManager::DownloadFile(&receiver, &request), 0);
        ASSERT_TRUE(WaitReports(receiver, 1, 30000)) << path;
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
        ExpectFailureReport(receiver.Reports()[0], request.strUrl);
        EXPECT_EQ(FetchworksTest_FetchAttempts() - before, 3) << path;
        EXPECT_GE(ms, 1000) << path;
        EXPECT_LT(ms, 20000) << path;
    }
}

TEST_F(FetchworksTest, BodyCapAndOtherSchemesFail)
{
    FetchworksTest_SetBodyCap(4096);
    server.SetRoute("/big", HttpRoute::Ok(std::string(5000, 'b')));
    server.SetRoute("/fits", HttpRoute::Ok(std::string(4096, 'f')));

    struct Case
    {
        std::string url;
        int state;
        long attempts;
    } cases[] = {
        {server.Url("/big"), DOWNLOAD_FAILED, 1},
        {server.Url("/fits"), DOWNLOAD_COMPLETED, 1},
        {"ftp://127.0.0.1:" + std::to_string(server.Port()) + "/x", DOWNLOAD_FAILED, 0},
        {"file:///C:/windows/win.ini", DOWNLOAD_FAILED, 0},
        {"C:\\windows\\win.ini", DOWNLOAD_FAILED, 0},
        {"", DOWNLOAD_FAILED, 0},
        {"HTTP://127.0.0.1:" + std::to_string(server.Port()) + "/fits", DOWNLOAD_COMPLETED, 1},
    };
    for (const Case& c : cases)
    {
        RecordingReceiver receiver;
        const long before = FetchworksTest_FetchAttempts();
        const int served = static_cast<int>(server.Requests().size());
        FileDownloadSetting request = HttpRequest(c.url);
        ASSERT_EQ(CFileDownloadManager::DownloadFile(&receiver, &request), 0);
        ASSERT_TRUE(WaitReports(receiver, 1)) << c.url;
        PumpFor(50);
        ASSERT_EQ(receiver.Count(), 1u) << c.url;
        EXPECT_EQ(receiver.Reports()[0].status.nState, c.state) << c.url;
        EXPECT_EQ(FetchworksTest_FetchAttempts() - before, c.attempts) << c.url;
        if (c.attempts == 0)
        {
            EXPECT_EQ(static_cast<int>(server.Requests().size()), served) << c.url;
        }
    }
}

TEST_F(FetchworksTest, UnwritableSavePathFails)
{
    server.SetRoute("/data", HttpRoute::Ok("data"));
    ::CreateDirectoryW((ProgramFolder() + L"fetchworks_out").c_str(), nullptr);
    ASSERT_TRUE(::CreateDirectoryW(outFolder.c_str(), nullptr));
    // A file where a folder should be, and a folder where the file should be.
    HANDLE h = ::CreateFileW((outFolder + L"\\blocker").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    ::CloseHandle(h);
    ASSERT_TRUE(::CreateDirectoryW((outFolder + L"\\adir").c_str(), nullptr));

    const std::wstring targets[] = {outFolder + L"\\blocker\\x.bin", outFolder + L"\\adir",
                                    outFolder + L"\\bad\"name.bin"};
    for (const std::wstring& target : targets)
    {
        RecordingReceiver receiver;
        FileDownloadSetting request = HttpRequest(server.Url("/data") + "?" + Narrow(target), Narrow(target));
        ASSERT_EQ(CFileDownloadManager::DownloadFile(&receiver, &request), 0);
        ASSERT_TRUE(WaitReports(receiver, 1));
        ExpectFailureReport(receiver.Reports()[0], request.strUrl);
    }
    std::vector<std::wstring> left = FolderEntries(outFolder);
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::wstring>{L"adir", L"blocker"}));
    EXPECT_TRUE(FolderEntries(outFolder + L"\\adir").empty());
}

// A save path that is not a full path would land wherever the process's current
// folder is: the task fails before anything is fetched and nothing is written.
TEST_F(FetchworksTest, SavePathsThatAreNotFullPathsFailUnfetched)
{
    FetchworksTest_CaptureLog();
    server.SetRoute("/data", HttpRoute::Ok("data"));
    ::CreateDirectoryW((ProgramFolder() + L"fetchworks_out").c_str(), nullptr);
    ASSERT_TRUE(::CreateDirectoryW(outFolder.c_str(), nullptr));
    const std::wstring current = outFolder + L"\\cwd";
    ASSERT_TRUE(::CreateDirectoryW(current.c_str(), nullptr));
    wchar_t previous[MAX_PATH] = {};
    ::GetCurrentDirectoryW(MAX_PATH, previous);
    ASSERT_TRUE(::SetCurrentDirectoryW(current.c_str()));

    struct Case
    {
        std::wstring path;
        bool full;
    } cases[] = {
        {L"..\\..\\x.bin", false},
        {L"x.bin", false},
        {L"sub\\x.bin", false},
        {L"\\x.bin", false},    // the root of the current drive
        {L"C:x.bin", false},     // relative to the drive's current folder
        {outFolder + L"\\full.bin", true},
        {L"\\\\?\\" + outFolder + L"\\unc.bin", true},
    };
    int refused = 0;
    for (const Case& c : cases)
    {
        RecordingReceiver receiver;
        const long before = FetchworksTest_FetchAttempts();
        FileDownloadSetting request = HttpRequest(server.Url("/data") + "?" + Narrow(c.path), Narrow(c.path));
        ASSERT_EQ(CFileDownloadManager::DownloadFile(&receiver, &request), 0);
        ASSERT_TRUE(WaitReports(receiver, 1)) << Narrow(c.path);
        PumpFor(50);
        ASSERT_EQ(receiver.Count(), 1u) << Narrow(c.path);
        if (c.full)
        {
            EXPECT_EQ(receiver.Reports()[0].status.nState, DOWNLOAD_COMPLETED) << Narrow(c.path);
            continue;
        }
        ++refused;
        ExpectFailureReport(receiver.Reports()[0], request.strUrl);
        EXPECT_EQ(FetchworksTest_FetchAttempts(), before) << Narrow(c.path) << " was fetched";
    }
    ::SetCurrentDirectoryW(previous);
    EXPECT_TRUE(FolderEntries(current).empty());
    std::vector<std::wstring> written = FolderEntries(outFolder);
    std::sort(written.begin(), written.end());
    EXPECT_EQ(written, (std::vector<std::wstring>{L"cwd", L"full.bin", L"unc.bin"}));
    const std::string log = CapturedLog();
    int warnings = 0;
    for (size_t at = log.find("not a full path"); at != std::string::npos; at = log.find("not a full path", at + 1))
        ++warnings;
    EXPECT_EQ(warnings, refused) << log;
}

TEST_F(FetchworksTest, SendsItsUserAgent)
{
    server.SetRoute("/ua", HttpRoute::Ok("ua"));
    RecordingReceiver receiver;
    FileDownloadSetting request = HttpRequest(server.Url("/ua"));
    ASSERT_EQ(CFileDownloadManager::DownloadFile(&receiver, &request), 0);
    ASSERT_TRUE(WaitReports(receiver, 1));
    auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].Header("user-agent"), "HTTP Downloader");
}
