// The exported surface: argument handling, duplicates, calls that need no
// engine, the default download folder, DownloadFileEz and the limits.
#include "FetchworksFixture.h"
#include "SdkFixture.h"

#include <shlobj.h>

#include <shlwapi.h>

#include <cctype>
#include <deque>
#include <map>
#include <set>
#include <utility>

using testsupport::HttpRoute;
using testsupport::PumpFor;

TEST_F(FetchworksTest, NullRecordAnswersMinusOne)
{
    RecordingReceiver receiver;
    EXPECT_EQ(CFileDownloadManager::DownloadFile(&receiver, nullptr), -1);
    EXPECT_EQ(CFileDownloadManager::DownloadFile(nullptr, nullptr), -1);
    EngineView view = Snapshot();
    EXPECT_TRUE(view.exists);
    EXPECT_TRUE(view.tasks.empty());
}

TEST_F(FetchworksTest, ExceptionsInAnExportBecomeItsFailureAnswerAndOneErrorLine)
{
    FetchworksTest_CaptureLog();
    RecordingReceiver receiver;
    const std::pair<int, const char*> faults[] = {
        {1, "bad_alloc"}, {2, "test fault"}, {3, "0x80070005"}, {4, "unknown exception"}};
    for (const auto& fault : faults)
    {
        FetchworksTest_ThrowInNextExport(fault.first);
        EXPECT_EQ(CFileDownloadManager::DownloadFile(&receiver, nullptr), -1) << fault.second;
        EXPECT_NE(CapturedLog().find(std::string("DownloadFile: exception ") + fault.second), std::string::npos)
            << fault.second << "\n" << CapturedLog();
    }
    // The export works again afterwards.
    EXPECT_EQ(CFileDownloadManager::DownloadFile(&receiver, nullptr), -1);
    EXPECT_FALSE(CFileDownloadManager::HasDownloadLib());
}

TEST_F(FetchworksTest, ControlCallsBeforeAnyDownloadCreateNoEngine)
{
    EXPECT_EQ(CFileDownloadManager::CancelDownloadFile("http://127.0.0.1/x"), 0);
    EXPECT_EQ(CFileDownloadManager::PauseDownloadFile("http://127.0.0.1/x"), 0);
    EXPECT_EQ(CFileDownloadManager::ContinueDownloadFile("http://127.0.0.1/x"), 0);
    EXPECT_EQ(CFileDownloadManager::Uninit(), 0);
    EXPECT_EQ(CFileDownloadManager::CancelDownloadFile(nullptr), 0);
    EXPECT_FALSE(CFileDownloadManager::GetDownloadFileEzPath("http://127.0.0.1/x.apk").empty());
    EngineView view = Snapshot();
    ASSERT_TRUE(view.valid);
    EXPECT_FALSE(view.exists);

    // Other exports do make the engine, on this thread.
    CFileDownloadManager::SetMaxTaskLimit(2);
    view = Snapshot();
    EXPECT_TRUE(view.exists);
    EXPECT_EQ(view.owner, ::GetCurrentThreadId());
    EXPECT_NE(view.window, 0u);
    EXPECT_FALSE(::IsWindowVisible(reinterpret_cast<HWND>(view.window)));
    EXPECT_EQ(::GetWindowLongW(reinterpret_cast<HWND>(view.window), GWL_STYLE) & WS_POPUP, WS_POPUP);
}

TEST_F(FetchworksTest, DuplicateUrlIsIgnoredUntilItsReport)
{
    HttpRoute held = HttpRoute::Ok("once");
    held.gate = HttpRoute::Gate::BeforeHeaders;
    server.SetRoute("/dup", held);
    const std::string url = server.Url("/dup");
    RecordingReceiver first, second;
    FileDownloadSetting request = HttpRequest(url);
    EXPECT_EQ(CFileDownloadManager::DownloadFile(&first, &request), 0);
    ASSERT_TRUE(server.WaitForHeld("/dup", 1, 10000));
    EXPECT_EQ(CFileDownloadManager::DownloadFile(&second, &request), 0);
    // A waiting SDK request blocks the same URL too, across the tables.
    FileDownloadSetting sdk = SdkRequest(url);
    EXPECT_EQ(CFileDownloadManager::DownloadFile(&second, &sdk), 0);
    EXPECT_EQ(Snapshot().tasks.size(), 1u);

    server.Release("/dup");
    ASSERT_TRUE(WaitReports(first, 1));
    PumpFor(300);
    EXPECT_EQ(server.Count("/dup"), 1);
    EXPECT_EQ(second.Count(), 0u);

    // Reported: the URL is taken again.
    EXPECT_EQ(CFileDownloadManager::DownloadFile(&second, &request), 0);
    ASSERT_TRUE(WaitReports(second, 1));
    EXPECT_EQ(second.Reports()[0].status.strContent, "once");
    EXPECT_EQ(server.Count("/dup"), 2);
    EXPECT_EQ(first.Count(), 1u);
}

TEST_F(FetchworksFolderTest, DownloadTempPathIsApplicationDataQuenta)
{
    wchar_t appData[MAX_PATH] = {};
    ASSERT_TRUE(::SHGetSpecialFolderPathW(nullptr, appData, CSIDL_APPDATA, FALSE));
    ASSERT_FALSE(::PathIsDirectoryW(quentaFolder.c_str()));

    const std::string& path = CFileDownloadManager::GetDownloadTempPath();
    EXPECT_EQ(path, Narrow(appData) + "\\Quenta\\");
    EXPECT_TRUE(::PathIsDirectoryW(quentaFolder.c_str()));
    // Kept in the library: the same string every time.
    EXPECT_EQ(&CFileDownloadManager::GetDownloadTempPath(), &path);
    EXPECT_TRUE(Snapshot().exists);
}

TEST_F(FetchworksFolderTest, DownloadFileEzMakesOneGroupBesideTheProgram)
{
    // No SDK on the machine: the first request fetches its archive, and the
    // requests wait while it comes (one task at most meanwhile).
    HoldArchive();
    RecordingReceiver receiver;
    std::deque<std::string> urls = {"http://h.test/p/a.apk", "http://h.test/p/b.obb", "http://h.test/c.png"};
    CFileDownloadManager::DownloadFileEz(&receiver, urls);

    EngineView view = Snapshot();
    EXPECT_TRUE(view.preparing);
    EXPECT_EQ(view.limit, 1);
    EXPECT_EQ(view.configuredLimit, 8);
    std::vector<TaskView> tasks = view.Table("sdk");
    ASSERT_EQ(tasks.size(), 3u);
    const std::string folder = Narrow(apkFolder) + "\\";
    const char* names[] = {"a.apk", "b.obb", "c.png"};
    for (size_t i = 0; i < tasks.size(); ++i)
    {
        EXPECT_EQ(tasks[i].url, urls[i]);
        EXPECT_EQ(tasks[i].group, 1);
        EXPECT_EQ(tasks[i].size, 3);
        EXPECT_EQ(tasks[i].last, i == 2 ? 1 : 0);
        EXPECT_EQ(tasks[i].phase, 0);
        EXPECT_EQ(tasks[i].state, DOWNLOAD_WAITING);
        EXPECT_EQ(tasks[i].receiver, reinterpret_cast<uintptr_t>(static_cast<FileDownloadEvent*>(&receiver)));
        EXPECT_EQ(tasks[i].save, folder + names[i]);
    }

    // The next call takes the next id; an empty list uses one up.
    std::deque<std::string> two = {"http://h.test/d.apk", "http://h.test/e.apk"};
    CFileDownloadManager::DownloadFileEz(&receiver, two);
    std::deque<std::string> none;
    CFileDownloadManager::DownloadFileEz(&receiver, none);
    std::deque<std::string> one = {"http://h.test/f.apk"};
    CFileDownloadManager::DownloadFileEz(nullptr, one);
    view = Snapshot();
    std::map<std::string, int> groupOf;
    for (const TaskView& t : view.Table("sdk")) groupOf[t.url] = t.group;
    EXPECT_EQ(groupOf["http://h.test/d.apk"], 2);
    EXPECT_EQ(groupOf["http://h.test/e.apk"], 2);
    EXPECT_EQ(groupOf["http://h.test/f.apk"], 4);
    EXPECT_EQ(view.Table("sdk").size(), 6u);
    // SDK requests wait without a report until the SDK is there.
    PumpFor(200);
    EXPECT_EQ(receiver.Count(), 0u);
}

TEST_F(FetchworksFolderTest, DownloadFileEzKeepsUnsafeNamesInsideTheFolder)
{
    struct Case
    {
        std::string url;
        const char* name; // nullptr: a hashed name is expected
    } cases[] = {
        {"http://h.test/../../x.exe", "x.exe"},
        {"http://h.test/a\\..\\b", "b"},
        {"http://h.test/x.apk?t=1#f", "x.apk"},
        {"http://h.test/dir/y.apk#frag/z", "y.apk"},
        {"http://h.test/CON", nullptr},
        {"http://h.test/nul.txt", nullptr},
        {"http://h.test/COM1", nullptr},
        {"http://h.test/conout$.log", nullptr},
        {"http://h.test/", nullptr},
        {"http://h.test/c:x", nullptr},
        {"http://h.test/..", nullptr},
        {"http://h.test/a*b?.apk", nullptr},
        {"http://h.test/trailing.", nullptr},
        {"http://h.test/trailing ", nullptr},
        {"http://h.test/pipe|name", nullptr},
        {"no-slash-at-all", nullptr},
    };
    std::deque<std::string> urls;
    for (const Case& c : cases) urls.push_back(c.url);
    HoldArchive();
    CFileDownloadManager::DownloadFileEz(nullptr, urls);

    std::vector<TaskView> tasks = Snapshot().Table("sdk");
    ASSERT_EQ(tasks.size(), urls.size());
    const std::string folder = Narrow(apkFolder) + "\\";
    std::set<std::string> seen;
    std::vector<std::string> names;
    for (size_t i = 0; i < tasks.size(); ++i)
    {
        const Case& c = cases[i];
        ASSERT_EQ(tasks[i].url, c.url);
        const std::string& save = tasks[i].save;
        ASSERT_EQ(save.compare(0, folder.size(), folder), 0) << c.url << " -> " << save;
        const std::string name = save.substr(folder.size());
        EXPECT_EQ(name.find_first_of("\\/:"), std::string::npos) << c.url;
        if (c.name)
        {
            EXPECT_EQ(name, c.name) << c.url;
        }
        else
        {
            ASSERT_EQ(name.size(), 19u) << c.url << " -> " << name;
            EXPECT_EQ(name.compare(0, 3, "dl_"), 0) << c.url;
            for (char ch : name.substr(3)) EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(ch))) << name;
        }
        EXPECT_TRUE(seen.insert(name).second) << "two URLs share " << name;
        // What a caller asks for a group report's file.
        EXPECT_EQ(CFileDownloadManager::GetDownloadFileEzPath(c.url), save) << c.url;
        names.push_back(name);
    }

    // The hashed name depends only on the URL.
    std::deque<std::string> again = {"http://h.test/CON"};
    CFileDownloadManager::Uninit();
    CFileDownloadManager::DownloadFileEz(nullptr, again);
    tasks = Snapshot().Table("sdk");
    ASSERT_EQ(tasks.size(), 1u);
    EXPECT_EQ(tasks[0].save, folder + names[4]);
}

TEST_F(FetchworksTest, SpeedLimitsNeedAnSdkGroupAndTaskLimitIsStored)
{
    CFileDownloadManager::SetDownloadSpeedLimit(100);
    CFileDownloadManager::SetUploadSpeedLimit(50);
    EngineView view = Snapshot();
    EXPECT_EQ(view.downloadSpeedLimit, 0u);
    EXPECT_EQ(view.uploadSpeedLimit, 0u);
    EXPECT_EQ(view.limit, 1);

    SdkStandin standin;
    standin.Script("h.test", RunForever());
    PinSdk(standin);
    FileDownloadSetting sdk = SdkRequest("http://h.test/sdk.bin", 3);
    ASSERT_EQ(CFileDownloadManager::DownloadFile(nullptr, &sdk), 0);
    CFileDownloadManager::SetDownloadSpeedLimit(100);
    CFileDownloadManager::SetUploadSpeedLimit(50);
    CFileDownloadManager::SetMaxTaskLimit(5);
    view = Snapshot();
    EXPECT_EQ(view.downloadSpeedLimit, 100u);
    EXPECT_EQ(view.uploadSpeedLimit, 50u);
    EXPECT_EQ(view.limit, 5);
    EXPECT_EQ(view.configuredLimit, 5);

    // Uninit forgets the SDK side's tasks; the stored limits stay.
    EXPECT_EQ(CFileDownloadManager::Uninit(), 0);
    view = Snapshot();
    EXPECT_TRUE(view.Table("sdk").empty());
    CFileDownloadManager::SetDownloadSpeedLimit(7);
    EXPECT_EQ(Snapshot().downloadSpeedLimit, 100u);
    EXPECT_TRUE(CFileDownloadManager::HasDownloadLib());
}
