// The statistics reporter's plain-text logs.
#include "common/stat_log.h"

#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>
#include <string>

#include "process_test_util.h"
#include "stat/stat_test_util.h"
#include "test_util.h"

namespace
{
using stattest::ReadLines;
using testutil::TempFolder;

bool IsHeader(const std::string& line, const std::string& module)
{
    static const std::regex header(R"(\[-{14}\d+-\d+-\d+ \d+:\d+:\d+  Module:(.*)-{14}\](.*))");
    std::smatch m;
    return std::regex_match(line, m, header) && m[1] == module && m[2] == module;
}

// One run of a module: opens the logs, writes, closes.
void RunLog(const std::wstring& folder, const wchar_t* module, const wchar_t* text)
{
    common::CStatLog log(folder.c_str(), module);
    log.OpenHistoryLog();
    log.OpenQueueLogs();
    log.WriteHistory(text);
    log.WriteAdded(text);
    log.WriteSended(text);
}

} // namespace

TEST(StatLog, RunsAppendHistoryAndRestartQueueLogs)
{
    TempFolder temp;
    RunLog(temp.path(), L"Maindesk", L"first run");
    RunLog(temp.path(), L"Maindesk", L"second run");
    RunLog(temp.path(), L"Gamedesk", L"other module");

    const std::vector<std::string> history = ReadLines(temp / L"History\\Maindesk_.log");
    ASSERT_EQ(history.size(), 4u);
    EXPECT_TRUE(IsHeader(history[0], "Maindesk")) << history[0];
    EXPECT_TRUE(std::regex_match(history[1], std::regex(R"(\[\d+-\d+-\d+\]first run)"))) << history[1];
    EXPECT_TRUE(IsHeader(history[2], "Maindesk")) << history[2];
    EXPECT_TRUE(std::regex_match(history[3], std::regex(R"(\[\d+-\d+-\d+\]second run)"))) << history[3];

    EXPECT_EQ(stattest::ReadAll(temp / L"Maindesk_All.log"), "second run\r\n");
    EXPECT_EQ(stattest::ReadAll(temp / L"Maindesk_Sended.log"), "second run\r\n");

    // Another module keeps files of its own in the same folder.
    const std::vector<std::string> other = ReadLines(temp / L"History\\Gamedesk_.log");
    ASSERT_EQ(other.size(), 2u);
    EXPECT_TRUE(IsHeader(other[0], "Gamedesk"));
    EXPECT_EQ(stattest::ReadAll(temp / L"Gamedesk_All.log"), "other module\r\n");
}

TEST(StatLog, LineForms)
{
    TempFolder temp;
    common::CStatLog log(temp.path().c_str(), L"M");
    log.WriteLine("before open", 0); // no file yet: dropped
    log.OpenHistoryLog();
    log.WriteLine(nullptr, 0);
    log.WriteLine("flagged", 1);
    log.WriteLine(nullptr, 1);
    log.WriteHistory(std::wstring(2000, L'a').c_str());
    log.WriteHistory(L"next");

    const std::string text = stattest::ReadAll(temp / L"History\\M_.log");
    const std::vector<std::string> lines = ReadLines(temp / L"History\\M_.log");
    ASSERT_EQ(lines.size(), 7u) << text;
    EXPECT_TRUE(IsHeader(lines[0], "M"));
    EXPECT_TRUE(std::regex_match(lines[1], std::regex(R"(\[\d+-\d+-\d+\] )"))) << lines[1];
    EXPECT_EQ(lines[2], "[flagged]M");
    EXPECT_EQ(lines[3], "");
    EXPECT_EQ(lines[4], "");
    // The long line is cut to 1023 characters with its CRLF, and the next line
    // stands on its own.
    EXPECT_EQ(lines[5].size() + 2, 1023u);
    EXPECT_EQ(lines[5].find_first_not_of('a', lines[5].find(']') + 1), std::string::npos);
    EXPECT_TRUE(std::regex_match(lines[6], std::regex(R"(\[\d+-\d+-\d+\]next)"))) << lines[6];
    EXPECT_EQ(text.find("before open"), std::string::npos);
}

TEST(StatLog, FolderWithANonAsciiName)
{
    TempFolder temp;
    // Outside the ANSI code page: narrow folder calls could not create it.
    const std::wstring base = temp / L"\u041f\u0440\u043e\u0444\u0438\u043b\u044c \u4e2d";
    const ATL::CStringW folder = common::MakeStatLogDir(base.c_str());
    ASSERT_STREQ(folder, (base + L"\\StatMgr_0\\").c_str());
    ASSERT_TRUE(testutil::Exists(folder.GetString()));
    RunLog(folder.GetString(), L"M", L"written");
    EXPECT_EQ(ReadLines(std::wstring(folder) + L"History\\M_.log").size(), 2u);
    EXPECT_EQ(stattest::ReadAll(std::wstring(folder) + L"M_All.log"), "written\r\n");

    // GetStatLogDir builds on the application-data folder, here replaced.
    common::SetStatLogBaseForTest(base.c_str());
    EXPECT_STREQ(GetStatLogDir(), folder);
    common::SetStatLogBaseForTest(L"");
    const ATL::CStringW real = GetStatLogDir();
    EXPECT_STREQ(real.Right(11), L"\\StatMgr_0\\");
    EXPECT_TRUE(testutil::Exists(real.GetString()));

    EXPECT_STREQ(common::MakeStatLogDir(L""), L"");
}

TEST(StatLog, HistoryRotatesPastFiveMegabytes)
{
    TempFolder temp;
    testutil::MakeDir(temp / L"History");
    const std::wstring path = temp / L"History\\M_.log";
    const std::string big(static_cast<size_t>(common::kHistoryRotateBytes) + 1, 'o');
    testutil::WriteFile(path, big);
    testutil::WriteFile(path + L".old", "an older rotation");

    RunLog(temp.path(), L"M", L"after rotation");
    EXPECT_EQ(stattest::ReadAll(path + L".old").size(), big.size());
    EXPECT_EQ(ReadLines(path).size(), 2u);

    // Exactly the limit: no rotation.
    testutil::WriteFile(path, std::string(static_cast<size_t>(common::kHistoryRotateBytes), 'o'));
    RunLog(temp.path(), L"M", L"kept");
    EXPECT_GT(stattest::ReadAll(path).size(), common::kHistoryRotateBytes);

    // Held open without delete sharing (as by another process): left alone for
    // this run.
    testutil::WriteFile(path, big);
    HANDLE other = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                 OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(other, INVALID_HANDLE_VALUE);
    RunLog(temp.path(), L"M", L"in use");
    ::CloseHandle(other);
    const std::string kept = stattest::ReadAll(path);
    EXPECT_GT(kept.size(), big.size());
    EXPECT_NE(kept.find("in use"), std::string::npos);
}

TEST(StatLog, TwoProcessesAppendWholeLines)
{
    TempFolder temp;
    const int count = 400;
    proctest::ProcessList processes;
    std::vector<HANDLE> started;
    for (const wchar_t* tag : {L"alpha", L"beta"})
    {
        started.push_back(processes.Start(L"\"" + testutil::ProgramFolder() + L"stathelper.exe\" history logs=" +
                                          temp.path() + L" module=Shared tag=" + tag +
                                          L" count=" + std::to_wstring(count)));
    }
    for (HANDLE process : started) ASSERT_EQ(proctest::ExitCodeAfter(process, 30000), 0u);

    const std::vector<std::string> lines = ReadLines(temp / L"History\\Shared_.log");
    ASSERT_EQ(lines.size(), static_cast<size_t>(2 * count + 2));
    std::map<std::string, std::set<int>> seen;
    const std::regex form(R"(\[\d+-\d+-\d+\](alpha|beta) (\d+) (x*))");
    for (const std::string& line : lines)
    {
        if (IsHeader(line, "Shared")) continue;
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, form)) << "torn line: " << line;
        const int i = std::stoi(m[2]);
        EXPECT_EQ(m[3].length(), i % 97) << line;
        EXPECT_TRUE(seen[m[1]].insert(i).second) << "twice: " << line;
    }
    EXPECT_EQ(seen["alpha"].size(), static_cast<size_t>(count));
    EXPECT_EQ(seen["beta"].size(), static_cast<size_t>(count));
}
