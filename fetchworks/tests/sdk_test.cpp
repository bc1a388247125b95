// The SDK side against the scripted stand-in (no network): limits, group
// reports, retries, cancel, files that are already there, the library's life,
// speed limits, pause and continue, speed, the stale-file clean-up and
// DownloadFileEz end to end.
#include "FetchworksFixture.h"
#include "SdkFixture.h"

#include <cstring>
#include <map>
#include <set>
#include <sstream>

using testsupport::PumpFor;
using testsupport::PumpUntil;

namespace
{
// The stand-in's folder is the engine's SDK folder; targets go to the test's
// scratch folder.
class SdkTest : public FetchworksTest
{
protected:
    void SetUp() override
    {
        FetchworksTest::SetUp();
        ASSERT_TRUE(sdk.Loaded());
        sdk.Reset();
        PinSdk(sdk);
    }

    std::string Target(const std::string& name) const { return Narrow(outFolder) + "\\" + name; }

    bool WaitLibraryReleased()
    {
        return PumpUntil([] { return !Snapshot().sdkLoaded; }, 10000);
    }

    SdkStandin sdk;
};

class SdkFolderTest : public FetchworksFolderTest
{
protected:
    void SetUp() override
    {
        FetchworksFolderTest::SetUp();
        ASSERT_TRUE(sdk.Loaded());
        sdk.Reset();
        PinSdk(sdk);
    }

    SdkStandin sdk;
};

size_t CountState(const RecordingReceiver& receiver, int state)
{
    size_t n = 0;
    for (const Report& r : receiver.Reports()) n += r.status.nState == state ? 1 : 0;
    return n;
}

// A script whose size is known at once and that runs until stopped.
SdkStandinScript KnownSizeForever(uint32_t total)
{
    SdkStandinScript script = RunForever();
    script.total = total;
    return script;
}

uintptr_t Address(const FileDownloadEvent* receiver)
{
    return reinterpret_cast<uintptr_t>(receiver);
}
} // namespace

TEST_F(SdkTest, TaskLimitBoundsRunningTasksAndStartsFollowCompletions)
{
    for (int limit : {1, 3})
    {
        sdk.Reset();
        sdk.Script("limit.test", Finishes(100, 2));
        CFileDownloadManager::SetMaxTaskLimit(static_cast<unsigned long>(limit));
        RecordingReceiver receiver;
        for (int i = 0; i < 5; ++i)
        {
            FileDownloadSetting request =
                SdkRequest("http://limit.test/" + std::to_string(limit) + "/f" + std::to_string(i) + ".bin");
            request.strSavePath = Target("l" + std::to_string(limit) + "_" + std::to_string(i) + ".bin");
            ASSERT_EQ(CFileDownloadManager::DownloadFile(&receiver, &request), 0);
        }
        ASSERT_TRUE(PumpUntil([&] { return CountState(receiver, DOWNLOAD_COMPLETED) == 5; }, 30000)) << limit;
        EXPECT_EQ(sdk.MaxRunning(), limit);

        // The k-th start beyond the limit comes after at least k - limit completions.
        std::istringstream log(sdk.Log());
        std::string line;
        int starts = 0, completions = 0;
        while (std::getline(log, line))
        {
            if (line.compare(0, 11, "start_task\t") == 0)
            {
                ++starts;
                EXPECT_GE(completions, starts - limit) << "start " << starts << " with limit " << limit;
            }
            if (line.compare(0, 16, "query_task_info\t") == 0 && line.find("\t11\t") != std::string::npos)
                ++completions;
        }
        EXPECT_EQ(starts, 5);
        EXPECT_EQ(sdk.Count("get_failure_detail"), 0);
        ASSERT_TRUE(PumpUntil([] { return Snapshot().Table("sdk").empty(); }, 5000));
    }
}

TEST_F(SdkTest, GroupReportSumsThePartsForTheLastPartsReceiver)
{
    sdk.Script("part-b", Finishes(100, 3));
    sdk.Script("part-c", Finishes(300, 1));
    RecordingReceiver receiver;
    CFileDownloadManager::SetMaxTaskLimit(3);
    FileDownloadSetting a = SdkPart("http://g.test/part-a", Target("a.bin"), 4, 3, false);
    a.nKnownSize = 1234;
    FileDownloadSetting b = SdkPart("http://g.test/part-b", Target("b.bin"), 4, 3, false);
    FileDownloadSetting c = SdkPart("http://g.test/part-c", Target("c.bin"), 4, 3, true);
    for (FileDownloadSetting* s : {&a, &b, &c}) ASSERT_EQ(CFileDownloadManager::DownloadFile(&receiver, s), 0);

    ASSERT_TRUE(WaitState(receiver, DOWNLOAD_COMPLETED));
    PumpFor(900);
    const std::vector<Report> reports = receiver.Reports();
    ASSERT_GE(reports.size(), 2u);
    for (const Report& r : reports)
    {
        EXPECT_EQ(r.status.nGroupId, 4);
        EXPECT_EQ(r.status.strUrl, c.strUrl);
        EXPECT_EQ(Address(r.status.pEvent), Address(&receiver));
        EXPECT_TRUE(r.status.strSavePath.empty());
        EXPECT_EQ(r.status.fSpeed, 0.0f);
        // The part of known size counts as complete from the first report on.
        EXPECT_GE(r.status.nCompeteSize, 1234);
    }
    EXPECT_EQ(reports.front().status.nState, DOWNLOAD_RUNNING);
    EXPECT_EQ(reports.front().status.nFileSize, 1234 + 100 + 300);
    // One final report once every part present is complete, then retired.
    EXPECT_EQ(CountState(receiver, DOWNLOAD_COMPLETED), 1u);
    EXPECT_EQ(reports.back().status.nState, DOWNLOAD_COMPLETED);
    EXPECT_EQ(reports.back().status.nCompeteSize, 1634);
    EXPECT_EQ(reports.back().status.nFileSize, 1634);
    EXPECT_TRUE(Snapshot().Table("sdk").empty());
    // The known part never reached the SDK.
    for (const auto& call : sdk.Calls("create_new_task")) EXPECT_NE(call[1], a.strUrl);
}

TEST_F(SdkTest, TwoReceiversWithOneGroupIdStayApart)
{
    sdk.Script("one.test", KnownSizeForever(1000));
    sdk.Script("two.test", KnownSizeForever(500));
    RecordingReceiver first, second;
    FileDownloadSetting a1 = SdkPart("http://one.test/a1", Target("a1"), 5, 2, false);
    FileDownloadSetting a2 = SdkPart("http://one.test/a2", Target("a2"), 5, 2, true);
    FileDownloadSetting b1 = SdkPart("http://two.test/b1", Target("b1"), 5, 2, false);
    FileDownloadSetting b2 = SdkPart("http://two.test/b2", Target("b2"), 5, 2, true);
    CFileDownloadManager::SetMaxTaskLimit(4);
    for (FileDownloadSetting* s : {&a1, &a2}) ASSERT_EQ(CFileDownloadManager::DownloadFile(&first, s), 0);
    for (FileDownloadSetting* s : {&b1, &b2}) ASSERT_EQ(CFileDownloadManager::DownloadFile(&second, s), 0);

    ASSERT_TRUE(PumpUntil([&] { return first.Count() >= 2 && second.Count() >= 2; }, 10000));
    EXPECT_EQ(first.Reports().back().status.nFileSize, 2000);
    EXPECT_EQ(first.Reports().back().status.strUrl, a2.strUrl);
    EXPECT_EQ(second.Reports().back().status.nFileSize, 1000);
    EXPECT_EQ(second.Reports().back().status.strUrl, b2.strUrl);

    // Cancelling the first caller's part leaves the second caller's group running.
    ASSERT_EQ(CFileDownloadManager::CancelDownloadFile(a1.strUrl.c_str()), 0);
    const size_t firstAfterCancel = first.Count();
    const size_t secondAtCancel = second.Count();
    PumpFor(1200);
    EXPECT_EQ(first.Count(), firstAfterCancel);
    EXPECT_GT(second.Count(), secondAtCancel + 1);
    EXPECT_EQ(second.Reports().back().status.nState, DOWNLOAD_RUNNING);
    std::vector<TaskView> left = Snapshot().Table("sdk");
    ASSERT_EQ(left.size(), 2u);
    for (const TaskView& t : left) EXPECT_EQ(t.receiver, Address(&second));
    EXPECT_EQ(sdk.Count("delete_task"), 2);
    ASSERT_EQ(CFileDownloadManager::CancelDownloadFile(b2.strUrl.c_str()), 0);
}

TEST_F(SdkTest, FailingPartIsStartedAgainThreeTimesThenTheGroupFailsAndRetires)
{
    SdkStandinScript failing = Finishes(100, 0, 12);
    sdk.Script("bad.part", failing);
    sdk.Script("good.part", Finishes(200, 8));
    RecordingReceiver receiver;
    FileDownloadSetting bad = SdkPart("http://r.test/bad.part", Target("bad"), 6, 2, false);
    FileDownloadSetting good = SdkPart("http://r.test/good.part", Target("good"), 6, 2, true);
    CFileDownloadManager::SetMaxTaskLimit(2);
    for (FileDownloadSetting* s : {&bad, &good}) ASSERT_EQ(CFileDownloadManager::DownloadFile(&receiver, s), 0);

    ASSERT_TRUE(PumpUntil([] { return Snapshot().Table("sdk").empty(); }, 20000));
    PumpFor(900);
    int badStarts = 0;
    for (const auto& call : sdk.Calls("create_new_task")) badStarts += call[1] == bad.strUrl ? 1 : 0;
    EXPECT_EQ(badStarts, 4); // the first start and three more
    const std::vector<Report> reports = receiver.Reports();
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back().status.nState, DOWNLOAD_FAILED);
    EXPECT_EQ(CountState(receiver, DOWNLOAD_COMPLETED), 0u);
    EXPECT_EQ(sdk.Count("get_failure_detail"), 0);
}

TEST_F(SdkTest, CancelReachesEveryPartAndNoReportFollows)
{
    sdk.Script("c.test", KnownSizeForever(100));
    RecordingReceiver receiver;
    CFileDownloadManager::SetMaxTaskLimit(3);
    std::vector<FileDownloadSetting> parts;
    for (int i = 0; i < 3; ++i)
        parts.push_back(SdkPart("http://c.test/p" + std::to_string(i), Target("p" + std::to_string(i)), 7, 3, i == 2));
    for (FileDownloadSetting& s : parts) ASSERT_EQ(CFileDownloadManager::DownloadFile(&receiver, &s), 0);
    ASSERT_TRUE(WaitReports(receiver, 2));

    ASSERT_EQ(CFileDownloadManager::CancelDownloadFile(parts[1].strUrl.c_str()), 0);
    const size_t atCancel = receiver.Count();
    PumpFor(1200);
    EXPECT_EQ(receiver.Count(), atCancel);
    EXPECT_EQ(sdk.Count("stop_task"), 3);
    EXPECT_EQ(sdk.Count("delete_task"), 3);
    EXPECT_TRUE(Snapshot().Table("sdk").empty());
    EXPECT_EQ(sdk.Running(), 0);
}

TEST_F(SdkTest, TaskCompleteWithoutAQueryGetsOneFinalReport)
{
    // A target that is already there (no partial file), and a known size.
    const std::string existing = Target("there.bin");
    MakeFolders(outFolder);
    {
        HANDLE h = ::CreateFileW(std::wstring(existing.begin(), existing.end()).c_str(), GENERIC_WRITE, 0, nullptr,
                                 CREATE_ALWAYS, 0, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        DWORD wrote = 0;
        ::WriteFile(h, "12345", 5, &wrote, nullptr);
        ::CloseHandle(h);
    }
    struct Case
    {
        FileDownloadSetting request;
        int size;
    };
    FileDownloadSetting there = SdkRequest("http://k.test/there.bin");
    there.strSavePath = existing;
    FileDownloadSetting known = SdkRequest("http://k.test/known.bin");
    known.strSavePath = Target("known.bin");
    known.nKnownSize = 1234;
    Case cases[] = {{there, 5}, {known, 1234}};
    for (Case& c : cases)
    {
        RecordingReceiver receiver;
        ASSERT_EQ(CFileDownloadManager::DownloadFile(&receiver, &c.request), 0);
        ASSERT_TRUE(WaitReports(receiver, 1)) << c.request.strUrl;
        PumpFor(900);
        ASSERT_EQ(receiver.Count(), 1u) << c.request.strUrl;
        const FileDownloadStatus s = receiver.Reports()[0].status;
        EXPECT_EQ(s.nState, DOWNLOAD_COMPLETED);
        EXPECT_EQ(s.nFileSize, c.size);
        EXPECT_EQ(s.nCompeteSize, c.size);
        EXPECT_EQ(s.strContent, c.request.strSavePath);
        EXPECT_TRUE(Snapshot().Table("sdk").empty());
    }
    EXPECT_EQ(sdk.Count("create_new_task"), 0);
    EXPECT_EQ(sdk.Count("create_continued_task"), 0);
}

TEST_F(SdkTest, FileFoundInTheParentFolderIsReportedThere)
{
    SdkStandinScript script = Finishes(64);
    script.fileWhere = 2;
    std::strcpy(script.name, "found.bin");
    sdk.Script("parent.test", script);
    RecordingReceiver receiver;
    FileDownloadSetting request = SdkRequest("http://parent.test/found.bin");
    request.strSavePath = Target("sub\\found.bin");
    ASSERT_EQ(CFileDownloadManager::DownloadFile(&receiver, &request), 0);
    ASSERT_TRUE(WaitState(receiver, DOWNLOAD_COMPLETED));
    const FileDownloadStatus s = receiver.Reports().back().status;
    EXPECT_EQ(s.strSavePath, Target("found.bin"));
    EXPECT_EQ(s.strContent, Target("found.bin"));
    EXPECT_TRUE(FileExists(outFolder + L"\\found.bin"));
}

TEST_F(SdkTest, LibraryIsReleasedWhenTheTableEmptiesAndInitialisedAgainLater)
{
    for (int round = 1; round <= 2; ++round)
    {
        RecordingReceiver receiver;
        FileDownloadSetting request = SdkRequest("http://life.test/" + std::to_string(round));
        request.strSavePath = Target("life" + std::to_string(round));
        ASSERT_EQ(CFileDownloadManager::DownloadFile(&receiver, &request), 0);
        ASSERT_TRUE(WaitState(receiver, DOWNLOAD_COMPLETED));
        ASSERT_TRUE(WaitLibraryReleased());
        EXPECT_EQ(sdk.Count("init"), round);
        EXPECT_EQ(sdk.Count("uninit"), round);
        EXPECT_FALSE(Snapshot().pollTimer);
    }
    for (const auto& call : sdk.Calls("init")) EXPECT_EQ(call[1], "0");
}

TEST_F(SdkTest, IncompleteOrFailingLibraryFailsOnceAndIsTriedAgainLater)
{
    // "init" answers non-zero (-3): one failure report, the library released.
    sdk.SetInitResult(1);
    RecordingReceiver failed;
    FileDownloadSetting first = SdkRequest("http://lib.test/init-fails");
    first.strSavePath = Target("a");
    ASSERT_EQ(CFileDownloadManager::DownloadFile(&failed, &first), 0);
    ASSERT_TRUE(WaitReports(failed, 1));
    PumpFor(700);
    ASSERT_EQ(failed.Count(), 1u);
    EXPECT_EQ(failed.Reports()[0].status.nState, DOWNLOAD_FAILED);
    EXPECT_FALSE(Snapshot().sdkLoaded);
    EXPECT_EQ(sdk.Count("create_new_task"), 0);
    EXPECT_EQ(sdk.Count("uninit"), 0);
    // A later start loads it again.
    sdk.SetInitResult(0);
    RecordingReceiver later;
    FileDownloadSetting second = SdkRequest("http://lib.test/later");
    second.strSavePath = Target("b");
    ASSERT_EQ(CFileDownloadManager::DownloadFile(&later, &second), 0);
    ASSERT_TRUE(WaitState(later, DOWNLOAD_COMPLETED));
    EXPECT_EQ(sdk.Count("init"), 2);

    // A library without "is_tempfile_exist" (-2): never initialised, never used.
    ASSERT_TRUE(PumpUntil([] { return Snapshot().Table("sdk").empty(); }, 5000));
    SdkStandin partial(L"download_sdk_no_tempfile");
    ASSERT_TRUE(partial.Loaded());
    partial.Reset();
    PinSdk(partial);
    for (int attempt = 0; attempt < 2; ++attempt)
    {
        RecordingReceiver receiver;
        FileDownloadSetting request = SdkRequest("http://lib.test/partial" + std::to_string(attempt));
        request.strSavePath = Target("p" + std::to_string(attempt));
        ASSERT_EQ(CFileDownloadManager::DownloadFile(&receiver, &request), 0);
        ASSERT_TRUE(WaitReports(receiver, 1));
        PumpFor(400);
        ASSERT_EQ(receiver.Count(), 1u);
        EXPECT_EQ(receiver.Reports()[0].status.nState, DOWNLOAD_FAILED);
        EXPECT_FALSE(Snapshot().sdkLoaded);
    }
    EXPECT_EQ(partial.Count("init"), 0);
    EXPECT_EQ(partial.Count("create_new_task"), 0);
    EXPECT_EQ(sdk.Count("get_failure_detail") + partial.Count("get_failure_detail"), 0);
}

TEST_F(SdkTest, UrlsPassWholeAndOverlongTargetsFailOnce)
{
    const std::string longUrl = "http://long.test/" + std::string(400, 'q') + ".bin?x=1";
    RecordingReceiver whole;
    FileDownloadSetting first = SdkRequest(longUrl);
    first.strSavePath = Target("whole.bin");
    ASSERT_EQ(CFileDownloadManager::DownloadFile(&whole, &first), 0);
    ASSERT_TRUE(WaitState(whole, DOWNLOAD_COMPLETED));
    ASSERT_EQ(sdk.Calls("create_new_task").size(), 1u);
    EXPECT_EQ(sdk.Calls("create_new_task")[0][1], longUrl);

    // A target that does not fit in 259 characters is never cut.
    RecordingReceiver overlong;
    FileDownloadSetting second = SdkRequest("http://long.test/x.bin");
    second.strSavePath = Narrow(outFolder) + "\\" + std::string(300, 'd') + "\\x.bin";
    ASSERT_EQ(CFileDownloadManager::DownloadFile(&overlong, &second), 0);
    ASSERT_TRUE(WaitReports(overlong, 1));
    PumpFor(700);
    ASSERT_EQ(overlong.Count(), 1u);
    EXPECT_EQ(overlong.Reports()[0].status.nState, DOWNLOAD_FAILED);
    EXPECT_EQ(sdk.Calls("create_new_task").size(), 1u);
    EXPECT_TRUE(Snapshot().Table("sdk").empty());
}

// A relative target never reaches the SDK: an ungrouped task fails once, and a
// part of a group is not started again, so its group fails once.
TEST_F(SdkTest, RelativeTargetsFailOnceWithoutReachingTheSdk)
{
    RecordingReceiver single;
    FileDownloadSetting alone = SdkRequest("http://r.test/alone.bin");
    alone.strSavePath = "..\\..\\alone.bin";
    ASSERT_EQ(CFileDownloadManager::DownloadFile(&single, &alone), 0);

    RecordingReceiver grouped;
    FileDownloadSetting part = SdkPart("http://r.test/part.bin", "part.bin", 7, 1, true);
    ASSERT_EQ(CFileDownloadManager::DownloadFile(&grouped, &part), 0);

    ASSERT_TRUE(PumpUntil([] { return Snapshot().Table("sdk").empty(); }, 20000));
    PumpFor(700);
    ASSERT_EQ(single.Count(), 1u);
    EXPECT_EQ(single.Reports()[0].status.nState, DOWNLOAD_FAILED);
    ASSERT_FALSE(grouped.Reports().empty());
    EXPECT_EQ(grouped.Reports().back().status.nState, DOWNLOAD_FAILED);
    EXPECT_EQ(CountState(grouped, DOWNLOAD_FAILED), 1u);
    EXPECT_TRUE(sdk.Calls("create_new_task").empty());
}

TEST_F(SdkTest, UnwrittenRecordKeepsTheTaskRunning)
{
    sdk.SkipFirstRecord(true);
    sdk.Script("quiet.test", Finishes(80, 1));
    RecordingReceiver receiver;
    FileDownloadSetting request = SdkRequest("http://quiet.test/x");
    request.strSavePath = Target("x");
    ASSERT_EQ(CFileDownloadManager::DownloadFile(&receiver, &request), 0);
    ASSERT_TRUE(WaitState(receiver, DOWNLOAD_COMPLETED));
    const std::vector<Report> reports = receiver.Reports();
    ASSERT_GE(reports.size(), 2u);
    EXPECT_EQ(reports[0].status.nState, DOWNLOAD_RUNNING);
    EXPECT_EQ(reports[0].status.nFileSize, 0);
    EXPECT_EQ(reports[0].status.nCompeteSize, 0);
    EXPECT_EQ(reports.back().status.nFileSize, 80);
}

TEST_F(SdkTest, SpeedLimitsReachTheSdkOnlyWithTasks)
{
    auto speedCalls = [this] {
        std::vector<std::string> calls;
        std::istringstream log(sdk.Log());
        std::string line;
        while (std::getline(log, line))
            if (line.find("speed_limit") != std::string::npos) calls.push_back(line);
        return calls;
    };
    // Nothing is stored or applied while the table is empty.
    CFileDownloadManager::SetDownloadSpeedLimit(10);
    CFileDownloadManager::SetUploadSpeedLimit(20);
    EXPECT_EQ(Snapshot().downloadSpeedLimit, 0u);

    sdk.Script("speed.test", RunForever());
    FileDownloadSetting first = SdkRequest("http://speed.test/1");
    first.strSavePath = Target("1");
    ASSERT_EQ(CFileDownloadManager::DownloadFile(nullptr, &first), 0);
    ASSERT_TRUE(PumpUntil([&] { return sdk.Running() == 1; }, 5000));
    CFileDownloadManager::SetDownloadSpeedLimit(100);
    CFileDownloadManager::SetUploadSpeedLimit(50);
    CFileDownloadManager::SetDownloadSpeedLimit(0);
    CFileDownloadManager::SetUploadSpeedLimit(0);
    CFileDownloadManager::SetDownloadSpeedLimit(70);
    CFileDownloadManager::SetUploadSpeedLimit(30);
    FileDownloadSetting second = SdkRequest("http://speed.test/2");
    second.strSavePath = Target("2");
    CFileDownloadManager::SetMaxTaskLimit(2);
    ASSERT_EQ(CFileDownloadManager::DownloadFile(nullptr, &second), 0);
    ASSERT_TRUE(PumpUntil([&] { return sdk.Running() == 2; }, 5000));

    const std::vector<std::string> expected = {
        // The first start: the stored limits are none.
        "cancel_speed_limit", "set_upload_speed_limit\t-1\t-1",
        "set_speed_limit\t100", "set_upload_speed_limit\t50\t50",
        "cancel_speed_limit", "set_upload_speed_limit\t-1\t-1",
        "set_speed_limit\t70", "set_upload_speed_limit\t30\t30",
        // The second start gets the stored limits.
        "set_speed_limit\t70", "set_upload_speed_limit\t30\t30",
    };
    EXPECT_EQ(speedCalls(), expected);
    CFileDownloadManager::Uninit();
}

TEST_F(SdkTest, PauseAndContinueActOnlyWhereTheyFit)
{
    sdk.Script("pause.test", KnownSizeForever(1000));
    RecordingReceiver receiver;
    FileDownloadSetting request = SdkRequest("http://pause.test/p");
    request.strSavePath = Target("p");
    ASSERT_EQ(CFileDownloadManager::DownloadFile(&receiver, &request), 0);
    ASSERT_TRUE(WaitState(receiver, DOWNLOAD_RUNNING));

    // Continue on a running task calls nothing.
    const std::string before = sdk.Log();
    EXPECT_EQ(CFileDownloadManager::ContinueDownloadFile(request.strUrl.c_str()), 0);
    PumpFor(700);
    auto withoutQueries = [](const std::string& log) {
        std::string out;
        std::istringstream in(log);
        std::string line;
        while (std::getline(in, line))
            if (line.compare(0, 15, "query_task_info") != 0) out += line + "\n";
        return out;
    };
    EXPECT_EQ(withoutQueries(sdk.Log()), withoutQueries(before));
    EXPECT_EQ(Snapshot().Table("sdk").at(0).state, DOWNLOAD_RUNNING);

    // Pause: the SDK task stops and the receiver hears empty reports.
    EXPECT_EQ(CFileDownloadManager::PauseDownloadFile(request.strUrl.c_str()), 0);
    EXPECT_EQ(sdk.Count("stop_task"), 1);
    EXPECT_EQ(Snapshot().Table("sdk").at(0).state, DOWNLOAD_PAUSED);
    const size_t atPause = receiver.Count();
    PumpFor(700);
    ASSERT_GT(receiver.Count(), atPause);
    for (size_t i = atPause; i < receiver.Count(); ++i)
    {
        const FileDownloadStatus s = receiver.Reports()[i].status;
        EXPECT_EQ(s.nState, DOWNLOAD_WAITING);
        EXPECT_TRUE(s.strUrl.empty());
    }
    EXPECT_EQ(CFileDownloadManager::PauseDownloadFile(request.strUrl.c_str()), 0);
    EXPECT_EQ(sdk.Count("stop_task"), 1);

    // Continue: the same SDK task starts again.
    EXPECT_EQ(CFileDownloadManager::ContinueDownloadFile(request.strUrl.c_str()), 0);
    const auto starts = sdk.Calls("start_task");
    ASSERT_EQ(starts.size(), 2u);
    EXPECT_EQ(starts[1][1], starts[0][1]);
    EXPECT_EQ(starts[1][2], "0");
    const size_t atContinue = receiver.Count();
    ASSERT_TRUE(PumpUntil([&] { return receiver.Count() > atContinue; }, 5000));
    EXPECT_EQ(receiver.Reports().back().status.nState, DOWNLOAD_RUNNING);
    ASSERT_EQ(CFileDownloadManager::CancelDownloadFile(request.strUrl.c_str()), 0);
}

TEST_F(SdkTest, SpeedIsTheSdksByteCountOverTheElapsedTime)
{
    FetchworksTest_SetTicks(10000);
    SdkStandinScript script = KnownSizeForever(1000);
    script.speedBytes = 5000;
    sdk.Script("fast.test", script);
    RecordingReceiver receiver;
    FileDownloadSetting request = SdkRequest("http://fast.test/f");
    request.strSavePath = Target("f");
    ASSERT_EQ(CFileDownloadManager::DownloadFile(&receiver, &request), 0);
    ASSERT_TRUE(PumpUntil([&] { return sdk.Running() == 1; }, 5000));
    FetchworksTest_SetTicks(12000);
    const size_t before = receiver.Count();
    ASSERT_TRUE(PumpUntil([&] { return receiver.Count() > before; }, 5000));
    EXPECT_FLOAT_EQ(receiver.Reports().back().status.fSpeed, 2.5f);
    ASSERT_EQ(CFileDownloadManager::CancelDownloadFile(request.strUrl.c_str()), 0);
}

TEST_F(SdkFolderTest, StaleFileCleanUpDeletesOnlyTheExactFile)
{
    const std::wstring folder = quentaFolder;
    MakeFolders(folder);
    for (const wchar_t* name : {L"game_1.apk", L"game_2.apk", L"_x.apk", L"_y.apk", L"w1.apk", L"keep.txt"})
    {
        HANDLE h = ::CreateFileW((folder + L"\\" + name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                 FILE_ATTRIBUTE_READONLY, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE) << name;
        ::CloseHandle(h);
    }
    ASSERT_TRUE(::CreateDirectoryW((folder + L"\\dir.apk").c_str(), nullptr));

    sdk.Script("stale.test", RunForever());
    const char* urls[] = {
        "http://stale.test/dl/game_1.apk?session=2#top", // the exact file goes; its neighbour stays
        "http://stale.test/dl/w*.apk",                   // a wildcard chooses nothing
        "http://stale.test/dl/_x.apk",                   // no prefix widens to "_*.*"
        "http://stale.test/dl/dir.apk",                  // a folder of that name stays
        "http://stale.test",                             // no path segment at all
    };
    CFileDownloadManager::SetMaxTaskLimit(8);
    int i = 0;
    for (const char* url : urls)
    {
        FileDownloadSetting request = SdkRequest(url);
        request.strSavePath = Narrow(outFolder) + "\\t" + std::to_string(i++);
        ASSERT_EQ(CFileDownloadManager::DownloadFile(nullptr, &request), 0);
    }
    ASSERT_TRUE(PumpUntil([&] { return sdk.Count("start_task") == 5; }, 5000));
    std::set<std::wstring> left;
    for (const std::wstring& name : FolderEntries(folder)) left.insert(name);
    EXPECT_EQ(left, (std::set<std::wstring>{L"game_2.apk", L"_y.apk", L"w1.apk", L"keep.txt", L"dir.apk"}));
    CFileDownloadManager::Uninit();
}

TEST_F(SdkFolderTest, DownloadFileEzFilesLandBesideTheProgram)
{
    RecordingReceiver receiver;
    std::deque<std::string> urls = {"http://ez.test/files/a.apk", "http://ez.test/files/b.obb"};
    CFileDownloadManager::DownloadFileEz(&receiver, urls);
    ASSERT_TRUE(WaitState(receiver, DOWNLOAD_COMPLETED));
    EXPECT_TRUE(FileExists(apkFolder + L"\\a.apk"));
    EXPECT_TRUE(FileExists(apkFolder + L"\\b.obb"));
    const FileDownloadStatus last = receiver.Reports().back().status;
    EXPECT_EQ(last.strUrl, urls[1]);
    EXPECT_EQ(last.nGroupId, 1);
    EXPECT_EQ(last.nFileSize, 200);
    PumpFor(700);
    EXPECT_EQ(CountState(receiver, DOWNLOAD_COMPLETED), 1u);
}
