// The crash handler in crashing processes: the crasher (beside Crashcatch.dll
// and a recorder playing the report shell, in a product tree) faults in one of
// its modes with a temporary folder of the test's choosing, and the statistics
// go to a local server.
#include <windows.h>

#include <gtest/gtest.h>

#include <atlconv.h>

#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "common/handles.h"
#include "platform/tool_standins/testkit/standin_kit.h"
#include "shells/shell_common/shell_test_settings.h"
#include "atl/testing/script_host.h"
#include "testsupport/FixtureTree.h"
#include "testsupport/MessagePump.h"
#include "testsupport/ScopedEnv.h"
#include "testsupport/StatTestServer.h"

namespace
{

constexpr DWORD kAccessViolation = 0xC0000005;
// A crash takes about a second from start to end (the stuck sender's case 5 s
// more), several times that on a loaded machine; writing the dump is most of
// it. A handler that hangs fails at this bound.
constexpr DWORD kCrashBoundMs = 120000;
// The reporter's request for its token (its heartbeats carry the token first).
constexpr char kTokenRequest[] = "bid=1000&p[p1]=";

std::wstring Built(const wchar_t* name)
{
    wchar_t path[MAX_PATH] = {};
    ::GetModuleFileNameW(nullptr, path, MAX_PATH);
    const std::wstring self(path);
    return self.substr(0, self.find_last_of(L'\\') + 1) + name;
}

std::string Narrow(const std::wstring& text)
{
    return std::string(CW2A(text.c_str(), CP_UTF8));
}

std::vector<std::wstring> Dumps(const std::wstring& folder)
{
    std::vector<std::wstring> found;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(folder), error))
        if (entry.path().extension() == L".dmp") found.push_back(entry.path().filename().wstring());
    return found;
}

// A product tree with the crasher, the handler and the report shell's recorder,
// and a statistics server.
class CrashTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.Start());
        tree.Copy(Built(L"crasher.exe"));
        tree.Copy(Built(L"Crashcatch.dll"));
        ASSERT_TRUE(report.Install());
    }

    // Runs the crasher with `args` and `temp` as its temporary folder; answers
    // its exit code (STILL_ACTIVE when it did not end within `boundMs`).
    // `args` go onto the command line as they are ("-compact 1" is one text there).
    // With `afterToken` the crasher faults once this server has its reporter's
    // token request: the handler gives the statistics only seconds, while the
    // reporter's start (machine details, then the token) takes seconds under load.
    DWORD Crash(const std::wstring& args, const std::wstring& temp, bool afterToken = true,
                DWORD boundMs = kCrashBoundMs)
    {
        const testsupport::ScopedEnv tmp(L"TMP", temp);
        const testsupport::ScopedEnv tempVar(L"TEMP", temp);
        const testsupport::ScopedEnv settings(shells::kTestSettingsVariable,
                                              L"stat=127.0.0.1:" + std::to_wstring(server.Port()));
        // Named per run: test programs run side by side.
        const std::wstring goName =
            L"crasher-go-" + std::to_wstring(::GetCurrentProcessId()) + L"-" + std::to_wstring(++crashes);
        const common::unique_handle go(::CreateEventW(nullptr, TRUE, !afterToken, goName.c_str()));
        const testsupport::ScopedEnv goVariable(L"CRASHER_GO", goName);
        const size_t tokensBefore = server.QueriesStartingWith(kTokenRequest).size();

        atl_testing::ProcessResult run;
        std::thread runner([&] {
            run = atl_testing::RunProcess(L"\"" + tree.Program() + L"crasher.exe\" " + args, tree.Program(), boundMs);
        });
        // Without the request the crasher goes anyway, and the case fails on its event.
        if (afterToken) server.WaitFor(kTokenRequest, tokensBefore + 1, boundMs);
        ::SetEvent(go.get());
        runner.join();
        // The crasher prints the tick count just before it faults.
        const ULONGLONG ended = ::GetTickCount64();
        const ULONGLONG fault = std::strtoull(run.output.c_str(), nullptr, 10);
        faultToEndMs = fault && ended > fault ? ended - fault : 0;
        return run.finished ? run.exitCode : STILL_ACTIVE;
    }

    // A temporary folder of the case's own below the tree.
    std::wstring Temp(const std::wstring& name)
    {
        const std::wstring folder = tree.Root() + name + L"\\";
        std::filesystem::create_directories(std::filesystem::path(folder));
        return folder;
    }

    std::vector<std::string> CrashEvents() const { return server.QueriesStartingWith("bid=4999&"); }

    testsupport::StatTestServer server;
    testsupport::FixtureTree tree{L"crash"};
    standins::ToolCopy report = standins::ToolCopy::Recorder(tree.Program(), L"Feedbackshell.exe");
    ULONGLONG faultToEndMs = 0;
    int crashes = 0; // crasher runs so far, for the go-ahead's name
};

// A query parameter's value, percent-decoded.
std::string QueryValue(const std::string& query, const std::string& name)
{
    const std::string raw = testsupport::QueryValue(query, name);
    std::string value;
    for (size_t i = 0; i < raw.size(); ++i)
    {
        if (raw[i] == '%' && i + 2 < raw.size())
        {
            value += static_cast<char>(std::stoi(raw.substr(i + 1, 2), nullptr, 16));
            i += 2;
        }
        else
        {
            value += raw[i];
        }
    }
    return value;
}

} // namespace

TEST_F(CrashTest, DumpEventAndReportOfAFaultInTheProgram)
{
    struct Case
    {
        const wchar_t* args;
        const wchar_t* temp;
        bool reported;
    };
    const Case cases[] = {
        {L"null -compact 1", L"plain", false},
        // A temporary folder with a blank: each value reaches the report shell whole.
        {L"null", L"Some User", true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(Narrow(c.temp));
        const std::wstring temp = Temp(c.temp);
        const size_t reportsBefore = report.Records().size();
        const size_t eventsBefore = CrashEvents().size();
        EXPECT_EQ(Crash(c.args, temp), kAccessViolation);

        const std::vector<std::wstring> dumps = Dumps(temp);
        ASSERT_EQ(dumps.size(), 1u);
        std::wsmatch parts;
        ASSERT_TRUE(std::regex_match(dumps[0], parts,
                                     std::wregex(L"0\\.0\\.0\\.0-[0-9]{6,14}-crasher\\.exe-crasher\\.exe-(0x[0-9a-f]+)\\.dmp")))
            << Narrow(dumps[0]);
        const std::string offset = Narrow(parts[1]);
        EXPECT_GT(std::filesystem::file_size(std::filesystem::path(temp + dumps[0])), 0u);

        ASSERT_TRUE(server.WaitFor("bid=4999&", eventsBefore + 1, 20000));
        const std::string event = CrashEvents().back();
        EXPECT_EQ(QueryValue(event, "p[p10]"), "crasher.exe");
        EXPECT_EQ(QueryValue(event, "p[p11]"), "crasher.exe");
        EXPECT_EQ(QueryValue(event, "p[p12]"), offset);
        EXPECT_TRUE(std::regex_match(QueryValue(event, "p[p13]"), std::regex("([0-9A-F]{2}-){99}[0-9A-F]{2}")))
            << event;
        EXPECT_EQ(QueryValue(event, "p[p14]"), Narrow(dumps[0]));

        if (!c.reported)
        {
            EXPECT_EQ(report.Records().size(), reportsBefore);
            continue;
        }
        // The report shell is a new process: its start takes seconds under load.
        ASSERT_TRUE(testsupport::PumpUntil([&] { return report.Records().size() > reportsBefore; }, 60000));
        const auto runs = report.Records();
        ASSERT_EQ(runs.size(), reportsBefore + 1);
        EXPECT_EQ(standins::RecordArgs(runs.back()),
                  (std::vector<std::wstring>{L"-file", temp + dumps[0], L"-info",
                                             L"crasher.exe.crasher.exe." + std::wstring(parts[1])}));
    }
}

TEST_F(CrashTest, FaultOutsideEveryModuleHasNoModuleAndNoBytes)
{
    const std::wstring temp = Temp(L"wild");
    EXPECT_EQ(Crash(L"wild -compact 1", temp), kAccessViolation);
    const std::vector<std::wstring> dumps = Dumps(temp);
    ASSERT_EQ(dumps.size(), 1u);
    ASSERT_TRUE(server.WaitFor("bid=4999&", 1, 20000));
    const std::string event = CrashEvents().back();
    const std::string module = QueryValue(event, "p[p11]");
    const std::string offset = QueryValue(event, "p[p12]");
    std::smatch address;
    ASSERT_TRUE(std::regex_match(module, address, std::regex("NULL_VA_0x([0-9A-F]+)"))) << module;
    // The offset is the address itself, in lower case.
    std::string lower = address[1];
    for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    EXPECT_EQ(offset, "0x" + lower);
    EXPECT_EQ(QueryValue(event, "p[p13]"), "");
    EXPECT_EQ(QueryValue(event, "p[p14]"), Narrow(dumps[0]));
    EXPECT_NE(dumps[0].find(L"-crasher.exe-NULL_VA_0x"), std::wstring::npos) << Narrow(dumps[0]);
    EXPECT_TRUE(report.Records().empty());
}

TEST_F(CrashTest, FaultsOnOtherThreadsAreReportedOnce)
{
    for (const wchar_t* mode : {L"thread", L"twice"})
    {
        SCOPED_TRACE(Narrow(mode));
        const std::wstring temp = Temp(mode);
        const size_t before = CrashEvents().size();
        EXPECT_EQ(Crash(std::wstring(mode) + L" -compact 1", temp), kAccessViolation);
        EXPECT_EQ(Dumps(temp).size(), 1u);
        ASSERT_TRUE(server.WaitFor("bid=4999&", before + 1, 20000));
        testsupport::PumpFor(500);
        EXPECT_EQ(CrashEvents().size(), before + 1);
    }
}

TEST_F(CrashTest, NoDumpFolderLeavesTheCrashToTheSystem)
{
    const std::wstring missing = tree.Root() + L"no such folder\\";
    // Whatever the system then does (a bounded wait: it may hang here).
    Crash(L"null", missing, false, 15000);
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(missing)));
    testsupport::PumpFor(1000);
    EXPECT_TRUE(report.Records().empty());
}

TEST_F(CrashTest, VersionInTheDumpNameIsFileSafe)
{
    tree.Write(L"ZynConfig.ini", "[Setting]\r\nProVersion=1.0/2:3\r\n");
    const std::wstring temp = Temp(L"version");
    EXPECT_EQ(Crash(L"null -compact 1", temp), kAccessViolation);
    const std::vector<std::wstring> dumps = Dumps(temp);
    ASSERT_EQ(dumps.size(), 1u);
    EXPECT_EQ(dumps[0].rfind(L"1.0_2_3-", 0), 0u) << Narrow(dumps[0]);
}

TEST_F(CrashTest, AStuckStatisticsSenderDelaysTheEndOnlyBriefly)
{
    // A reply that trickles for 13 minutes: the reporter's first request (its
    // token) never ends, so event 4999 stays queued, and without a bound on the
    // handler's wait for the queue the crasher would not end before the reply.
    constexpr size_t kReplyBytes = 16 * 1024;
    constexpr uint64_t kReplyBytesPerSecond = 20;
    constexpr ULONGLONG kReplyMs = kReplyBytes / kReplyBytesPerSecond * 1000;
    server.SetDefault(testsupport::StatTestServer::Reply::Slow(std::string(kReplyBytes, ' '), kReplyBytesPerSecond));
    const std::wstring temp = Temp(L"stuck");
    EXPECT_EQ(Crash(L"null -compact 1", temp, false), kAccessViolation);
    // The handler waits 5 s; writing the dump and ending take the rest.
    static_assert(kCrashBoundMs * 4 < kReplyMs);
    EXPECT_LT(faultToEndMs, kCrashBoundMs);
    EXPECT_EQ(Dumps(temp).size(), 1u);
}
