// The SDK side against the stand-in's network mode and the local test server:
// pause and continue with a resumed range, a partial file found at the start,
// and a cancel. Bounds are generous; the timing-free rules are in sdk_test.cpp.
#include "FetchworksFixture.h"
#include "SdkFixture.h"

#include <random>

using testsupport::HttpRoute;
using testsupport::PumpFor;
using testsupport::PumpUntil;

namespace
{
class SdkNetworkTest : public FetchworksTest
{
protected:
    void SetUp() override
    {
        FetchworksTest::SetUp();
        ASSERT_TRUE(sdk.Loaded());
        sdk.Reset();
        sdk.SetNetworkMode(true);
        PinSdk(sdk);
        MakeFolders(outFolder);
    }
    void TearDown() override
    {
        CFileDownloadManager::Uninit();
        FetchworksTest::TearDown();
    }

    std::string Target(const std::string& name) const { return Narrow(outFolder) + "\\" + name; }

    // Serves `size` random bytes at `path`, `bytesPerSecond` (0: at once).
    std::string Serve(const std::string& path, size_t size, uint64_t bytesPerSecond)
    {
        std::mt19937 random(static_cast<unsigned>(size));
        std::string body(size, '\0');
        for (char& c : body) c = static_cast<char>(random());
        HttpRoute route = HttpRoute::Ok(body);
        route.bytesPerSecond = bytesPerSecond;
        server.SetRoute(path, route);
        return body;
    }

    // Pumps until the latest report is a running one with at least `done` bytes.
    bool WaitProgress(const RecordingReceiver& receiver, int done)
    {
        return PumpUntil(
            [&] {
                const auto reports = receiver.Reports();
                return !reports.empty() && reports.back().status.nState == DOWNLOAD_RUNNING &&
                       reports.back().status.nCompeteSize >= done;
            },
            30000);
    }

    std::vector<testsupport::HttpRequestRecord> RequestsOf(const std::string& path) const
    {
        std::vector<testsupport::HttpRequestRecord> out;
        for (const auto& r : server.Requests())
            if (r.path == path) out.push_back(r);
        return out;
    }

    SdkStandin sdk;
};

uint64_t FileSizeOf(const std::wstring& path)
{
    WIN32_FILE_ATTRIBUTE_DATA data = {};
    if (!::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return 0;
    return (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}
} // namespace

TEST_F(SdkNetworkTest, PausedDownloadResumesFromItsPartialFile)
{
    const size_t size = 1024 * 1024;
    const std::string body = Serve("/big.bin", size, 256 * 1024);
    RecordingReceiver receiver;
    FileDownloadSetting request = SdkRequest(server.Url("/big.bin"));
    request.strSavePath = Target("big.bin");
    ASSERT_EQ(CFileDownloadManager::DownloadFile(&receiver, &request), 0);
    ASSERT_TRUE(WaitProgress(receiver, static_cast<int>(size * 3 / 10)));

    EXPECT_EQ(CFileDownloadManager::PauseDownloadFile(request.strUrl.c_str()), 0);
    EXPECT_EQ(sdk.Count("stop_task"), 1);
    const std::wstring partial = outFolder + L"\\big.bin.part";
    const uint64_t kept = FileSizeOf(partial);
    ASSERT_GT(kept, 0u);
    ASSERT_LT(kept, size);
    const size_t atPause = receiver.Count();
    PumpFor(700);
    ASSERT_GT(receiver.Count(), atPause);
    EXPECT_EQ(receiver.Reports().back().status.nState, DOWNLOAD_WAITING);
    EXPECT_EQ(FileSizeOf(partial), kept);

    EXPECT_EQ(CFileDownloadManager::ContinueDownloadFile(request.strUrl.c_str()), 0);
    ASSERT_TRUE(WaitState(receiver, DOWNLOAD_COMPLETED, 60000));
    const auto requests = RequestsOf("/big.bin");
    ASSERT_GE(requests.size(), 2u);
    EXPECT_EQ(requests.front().Header("range"), "");
    EXPECT_EQ(requests.back().Header("range"), "bytes=" + std::to_string(kept) + "-");
    EXPECT_EQ(ReadFileBytes(outFolder + L"\\big.bin"), body);
    EXPECT_FALSE(FileExists(partial));
    const FileDownloadStatus last = receiver.Reports().back().status;
    EXPECT_EQ(last.strContent, request.strSavePath);
    EXPECT_EQ(last.nFileSize, static_cast<int>(size));
}

TEST_F(SdkNetworkTest, PartialFileAtTheStartIsContinued)
{
    const std::string body = Serve("/part.bin", 300 * 1000, 0);
    const std::wstring partial = outFolder + L"\\part.bin.part";
    {
        HANDLE h = ::CreateFileW(partial.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        DWORD wrote = 0;
        ::WriteFile(h, body.data(), 100000, &wrote, nullptr);
        ::CloseHandle(h);
    }
    RecordingReceiver receiver;
    FileDownloadSetting request = SdkRequest(server.Url("/part.bin"));
    request.strSavePath = Target("part.bin");
    ASSERT_EQ(CFileDownloadManager::DownloadFile(&receiver, &request), 0);
    ASSERT_TRUE(WaitState(receiver, DOWNLOAD_COMPLETED, 30000));
    EXPECT_EQ(sdk.Count("create_continued_task"), 1);
    EXPECT_EQ(sdk.Count("create_new_task"), 0);
    const auto requests = RequestsOf("/part.bin");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].Header("range"), "bytes=100000-");
    EXPECT_EQ(ReadFileBytes(outFolder + L"\\part.bin"), body);
}

TEST_F(SdkNetworkTest, CancelStopsAndDeletesTheSdkTaskAndNoReportFollows)
{
    Serve("/slow.bin", 1024 * 1024, 128 * 1024);
    RecordingReceiver receiver;
    FileDownloadSetting request = SdkRequest(server.Url("/slow.bin"));
    request.strSavePath = Target("slow.bin");
    ASSERT_EQ(CFileDownloadManager::DownloadFile(&receiver, &request), 0);
    ASSERT_TRUE(WaitProgress(receiver, 1));

    ASSERT_EQ(CFileDownloadManager::CancelDownloadFile(request.strUrl.c_str()), 0);
    EXPECT_EQ(sdk.Count("stop_task"), 1);
    EXPECT_EQ(sdk.Count("delete_task"), 1);
    EXPECT_EQ(sdk.Running(), 0);
    const size_t atCancel = receiver.Count();
    PumpFor(1000);
    EXPECT_EQ(receiver.Count(), atCancel);
    EXPECT_TRUE(Snapshot().Table("sdk").empty());
    EXPECT_FALSE(FileExists(outFolder + L"\\slow.bin"));
}
