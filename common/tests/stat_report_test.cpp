// The statistics reporter end to end, against a local statistics service. Each
// test runs in a process of its own (the reporter of GetInstance is one per
// module) and uses its own ownership mutex and ZynConfig.ini.
#include "common/stat_report.h"

#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <string>

#include "common/ini.h"
#include "process_test_util.h"
#include "stat/stat_test_util.h"
#include "test_util.h"
#include "testsupport/Polling.h"
#include "testsupport/StatTestServer.h"

namespace
{
using testsupport::QueryValue;
using testsupport::StatTestServer;
using testsupport::WaitUntil;
using Reply = StatTestServer::Reply;

const char kParams[] =
    "p[p1]=0a%2D1b%2D2c%2D3d%2D4e%2D5f&p[p2]=1%2E0%2E0%2E0&p[p3]=%28null%29&p[p4]=DZ%5FORNA"
    "&p[p5]=1%2E0%2E0%2E0&p[p6]=Windows+7%2864%29&p[p7]=1920%2A1080"
    "&p[p8]=Intel%28R%29+Core%28TM%29+i7+%40+2%2E0GHz&p[p9]=Card+%26+Co+%231%5B8%2E17%2E12%5D"
    "&p[p10]=ASUSTeK123&p[p11]=7%2E88G&p[p12]=American+Megatrends&p[p13]=gaopei";

size_t Count(const std::vector<std::string>& lines, const std::string& part)
{
    size_t n = 0;
    for (const std::string& line : lines) n += line.find(part) != std::string::npos;
    return n;
}

class StatReport : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.Start());
        config = temp / L"ZynConfig.ini";
        logs = temp / L"logs\\";
        mutexName = stattest::UniqueMutexName();
    }

    common::StatReporterOptions Options(bool fast = false, const wchar_t* module = L"StatTest")
    {
        return stattest::TestOptions(server.Port(), config, logs, mutexName, module, fast);
    }

    std::wstring Token(const wchar_t* section = L"ServerToken", const wchar_t* key = L"DeskshellToken")
    {
        return common::ReadIniString(config.c_str(), section, key, L"").GetString();
    }

    // Holds the ownership mutex on this thread, so reporters built now are not
    // the owner.
    common::unique_handle HoldOwnership()
    {
        common::unique_handle mutex(::CreateMutexW(nullptr, TRUE, mutexName.c_str()));
        EXPECT_TRUE(mutex);
        return mutex;
    }

    std::vector<std::string> History(const wchar_t* module = L"StatTest")
    {
        return stattest::ReadLines(logs + L"History\\" + module + L"_.log");
    }

    std::wstring HelperCommand(const wchar_t* mode, bool fast, const std::wstring& extra)
    {
        return L"\"" + testutil::ProgramFolder() + L"stathelper.exe\" " + mode + L" port=" +
               std::to_wstring(server.Port()) + L" config=" + config + L" logs=" + logs + L" mutex=" + mutexName +
               L" module=Helper" + (fast ? L" fast=1" : L"") + extra;
    }

    testutil::TempFolder temp;
    StatTestServer server;
    std::wstring config;
    std::wstring logs;
    std::wstring mutexName;
};

} // namespace

TEST_F(StatReport, OwnerRequestsTokenThenSendsEvents)
{
    server.SetDefault(Reply::Token("T1secret"));
    CStatMgrReport reporter(Options());
    ASSERT_TRUE(server.WaitFor("bid=1000&", 1, 10000));
    EXPECT_EQ(server.Queries()[0], std::string("bid=1000&") + kParams + "&rd=1234abcd");
    ASSERT_TRUE(WaitUntil([&] { return Token() == L"T1secret"; }, 5000));
    EXPECT_TRUE(reporter.OwnsToken());
    EXPECT_EQ(stattest::Narrow(reporter.GetParamString().GetString()), kParams);

    reporter.AddStat(L"7", L"v a");
    reporter.AddStat(L"2020", L"x", nullptr);
    EXPECT_TRUE(reporter.WaitSendFinish());
    const std::vector<std::string> events = server.QueriesStartingWith("bid=");
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[1], "bid=7&p[p1]=v+a&token=T1secret&rd=" + std::to_string(stattest::kFakeTick));
    EXPECT_EQ(events[2], "bid=2020&p[p10]=x&p[p11]=&token=T1secret&rd=" + std::to_string(stattest::kFakeTick));

    // The logs name the events; the token shows only as its first characters.
    EXPECT_EQ(stattest::ReadAll(logs + L"StatTest_All.log"), "[Add] bid=7&p[p1]=v+a\r\n[Add] bid=2020&p[p10]=x&p[p11]=\r\n");
    EXPECT_EQ(stattest::ReadAll(logs + L"StatTest_Sended.log"), "bid=7&p[p1]=v+a\r\nbid=2020&p[p10]=x&p[p11]=\r\n");
    const std::vector<std::string> history = History();
    const std::string url = "http://127.0.0.1:" + std::to_string(server.Port()) + "/api/stat/box?";
    ASSERT_EQ(history.size(), 4u);
    EXPECT_NE(history[1].find("Token:[" + url + "bid=1000&" + kParams + "&rd=1234abcd][" +
                              stattest::Ansi(L"\u7ed3\u679c") + "=1][token=T1se...]"),
              std::string::npos)
        << history[1];
    EXPECT_NE(history[2].find("[Send] " + url + "bid=7&p[p1]=v+a&token=T1se...&rd=" +
                              std::to_string(stattest::kFakeTick) + " [bState=1,token=T1se...]"),
              std::string::npos)
        << history[2];
    for (const std::string& line : history) EXPECT_EQ(line.find("T1secret"), std::string::npos) << line;
}

TEST_F(StatReport, QueriesOfTheEventForms)
{
    CStatMgrReport reporter(Options());
    reporter.AddStat(L"2004", nullptr);
    reporter.AddStat(L"2004", L"");
    reporter.AddStat(L"7", L"a", nullptr, L"c", L"", L"e");
    reporter.AddStat(L"4999", L"1.0&x=2", L"\u00e9");
    reporter.AddStatByString(L"2020", L"a|b");
    reporter.AddStatByString(L"7", L" x y ");
    reporter.AddStatByString(L"7", L"|");
    reporter.AddStatByString(L"7", L" \t ");
    reporter.AddStatByString(L"2003", L"only");
    // The caller's name is for the log only.
    reporter.AddStatByString(L"5002", L"a|b", L"CUninstallCore");
    const char* expected[] = {
        "bid=2004",
        "bid=2004&p[p1]=",
        "bid=7&p[p1]=a&p[p2]=&p[p3]=c&p[p4]=&p[p5]=e",
        "bid=4999&p[p10]=1%2E0%26x%3D2&p[p11]=%C3%A9",
        "bid=2020&p[p10]=a&p[p11]=b",
        "bid=7&p[p1]=x+y",
        "bid=7&p[p1]=&p[p2]=",
        "bid=7",
        "bid=2003&p[p10]=only",
        "bid=5002&p[p1]=a&p[p2]=b",
    };
    ASSERT_TRUE(reporter.WaitSendFinish());
    const std::vector<std::string> sent = stattest::ReadLines(logs + L"StatTest_Sended.log");
    ASSERT_EQ(sent.size(), std::size(expected));
    const std::vector<std::string> arrived = server.QueriesStartingWith("bid=");
    ASSERT_EQ(arrived.size(), std::size(expected) + 1); // after the token request
    for (size_t i = 0; i < std::size(expected); ++i)
    {
        EXPECT_EQ(sent[i], expected[i]);
        EXPECT_EQ(arrived[i + 1].substr(0, arrived[i + 1].find("&token=")), expected[i]);
    }
}

TEST_F(StatReport, ReportingOffSendsAndLogsNothing)
{
    testutil::WriteFile(config, "[Setting]\r\nstat=0\r\n");
    CStatMgrReport reporter(Options());
    EXPECT_FALSE(reporter.ReportingOn());
    reporter.AddStat(L"7", L"x");
    reporter.AddStatByString(L"7", L"a|b");
    const ULONGLONG start = ::GetTickCount64();
    EXPECT_TRUE(reporter.WaitSendFinish(10000));
    EXPECT_LT(::GetTickCount64() - start, 100u);
    ::Sleep(500);
    EXPECT_TRUE(server.Queries().empty());
    EXPECT_FALSE(testutil::Exists(logs + L"StatTest_All.log"));
    EXPECT_FALSE(testutil::Exists(logs + L"History\\StatTest_.log"));
}

TEST_F(StatReport, ProVersionIsTheOneReadAtStart)
{
    testutil::WriteFile(config, "[Setting]\r\nstat=0\r\nProVersion=2.3.1.0\r\n");
    CStatMgrReport reporter(Options());
    testutil::WriteFile(config, "[Setting]\r\nstat=0\r\n");
    EXPECT_EQ(std::wstring(reporter.GetProVersion()), L"2.3.1.0");
    CStatMgrReport without(Options());
    EXPECT_EQ(std::wstring(without.GetProVersion()), L"1.0.0.0");
}

TEST_F(StatReport, Replies)
{
    auto ownership = HoldOwnership();
    struct Case
    {
        const char* what;
        Reply reply;
        int result;
        const wchar_t* token; // stored afterwards
        const char* logged;   // in the [Send] line
    } cases[] = {
        {"status true", Reply::Token("T1"), 1, L"T1", "[bState=1,token=T1...]"},
        {"status false", Reply::Refused(), 0, L"OLD", "[bState=0,token=,msg={\"status\":false,\"data\":\"\"}]"},
        {"not JSON", Reply::Raw("<html>busy</html>"), 0, L"OLD", "[bState=0,token=,msg=<html>busy</html>]"},
        {"over 2048 bytes", Reply::Raw("{\"status\":true,\"data\":\"T2\",\"pad\":\"" + std::string(5000, 'p') + "\"}"),
         1, L"T2", "[bState=1,token=T2...]"},
        {"token with CR/LF", Reply::Token("T3\\r\\n[Evil]\\r\\nkey=v"), 0, L"OLD", "[bState=0,token=,msg="},
        {"status as text", Reply::Raw(R"({"status":"yes","data":"T4"})"), 0, L"OLD", "[bState=0,token=,msg="},
        {"data as object", Reply::Raw(R"({"status":true,"data":{}})"), 0, L"OLD", "[bState=0,token=,msg="},
        {"over 64 KB", Reply::Raw("{\"status\":true,\"data\":\"T5\",\"pad\":\"" + std::string(70000, 'p') + "\"}"),
         0, L"OLD", "[bState=0,token=,msg=]"},
        {"slow", Reply::Slow(R"({"status":true,"data":"T6"})", 12), 1, L"T6", "[bState=1,token=T6...]"},
    };
    CStatMgrReport reporter(Options(true));
    for (const Case& c : cases)
    {
        ASSERT_TRUE(common::WriteIniString(L"ServerToken", L"DeskshellToken", L"OLD", config.c_str()));
        server.Queue(c.reply);
        const ULONGLONG start = ::GetTickCount64();
        EXPECT_EQ(reporter.SendReport(L"bid=9"), c.result) << c.what;
        EXPECT_LT(::GetTickCount64() - start, 8000u) << c.what;
        EXPECT_EQ(Token(), c.token) << c.what;
        const std::vector<std::string> history = History();
        ASSERT_FALSE(history.empty());
        EXPECT_NE(history.back().find(c.logged), std::string::npos) << c.what << ": " << history.back();
    }
    EXPECT_FALSE(reporter.OwnsToken());
    // The refused token added nothing to the file.
    const std::string ini = stattest::ReadAll(config);
    EXPECT_EQ(ini.find("Evil"), std::string::npos) << ini;
    EXPECT_EQ(ini.find("key"), std::string::npos) << ini;

    // Without a token the query is dropped unsent and unlogged.
    ASSERT_TRUE(common::WriteIniString(L"ServerToken", L"DeskshellToken", nullptr, config.c_str()));
    const size_t before = server.Queries().size();
    const size_t lines = History().size();
    EXPECT_EQ(reporter.SendReport(L"bid=9"), 0);
    EXPECT_EQ(server.Queries().size(), before);
    EXPECT_EQ(History().size(), lines);
}

TEST_F(StatReport, SilentServerFailsWithinTheTimeout)
{
    auto ownership = HoldOwnership();
    ASSERT_TRUE(common::WriteIniString(L"ServerToken", L"DeskshellToken", L"OLD", config.c_str()));
    common::StatReporterOptions options = Options(true);
    options.endpoint.timeoutMs = 1000;
    CStatMgrReport reporter(options);
    server.Queue(Reply::Silent());
    const ULONGLONG start = ::GetTickCount64();
    EXPECT_EQ(reporter.SendReport(L"bid=9"), 0);
    EXPECT_LT(::GetTickCount64() - start, 6000u);
    EXPECT_EQ(Token(), L"OLD");
}

TEST_F(StatReport, PartnerEditionKeepsATokenPerProcess)
{
    auto ownership = HoldOwnership();
    const std::wstring key = L"brisko_" + std::to_wstring(::GetCurrentProcessId());
    EXPECT_STREQ(GetTokenKeyName(), key.c_str());
    testutil::WriteFile(config, "[Setting]\r\nCustomize=DZ_TEV\r\n[BRISKO_TOKEN]\r\n" + stattest::Narrow(key) +
                                    "=TEVTOKEN\r\n");
    CStatMgrReport reporter(Options(true));
    EXPECT_STREQ(reporter.GetToken(), L"TEVTOKEN");
    server.Queue(Reply::Token("NEWTOKEN"));
    EXPECT_EQ(reporter.SendReport(L"bid=9"), 1);
    EXPECT_EQ(QueryValue(server.Queries().back(), "token"), "TEVTOKEN");
    // Written to [ServerToken] under the process's key; read from [BRISKO_TOKEN].
    EXPECT_EQ(Token(L"ServerToken", key.c_str()), L"NEWTOKEN");
    EXPECT_EQ(Token(), L"");
    EXPECT_STREQ(reporter.GetToken(), L"TEVTOKEN");
}

TEST_F(StatReport, HeartbeatOnlyAfterAnIdlePeriod)
{
    CStatMgrReport reporter(Options(true));
    ASSERT_TRUE(server.WaitFor("bid=1000&p", 1, 10000));
    // Reports every 0.3 s keep the 2 s (fast) period from running out.
    for (int i = 0; i < 16; ++i)
    {
        reporter.AddStat(L"7", L"keep");
        ::Sleep(300);
    }
    EXPECT_TRUE(server.QueriesStartingWith("bid=1000&token=").empty());
    EXPECT_EQ(server.QueriesStartingWith("bid=7&").size(), 16u);

    // Idle: one heartbeat with the token after one period.
    const ULONGLONG idle = ::GetTickCount64();
    ASSERT_TRUE(server.WaitFor("bid=1000&token=", 1, 5 * stattest::kFastPeriodMs));
    EXPECT_GE(::GetTickCount64() - idle, stattest::kFastPeriodMs / 2);
    EXPECT_EQ(server.QueriesStartingWith("bid=1000&token=")[0], "bid=1000&token=T1&rd=1234abcd");
    EXPECT_EQ(server.QueriesStartingWith("bid=1000&p").size(), 1u);
    ASSERT_TRUE(WaitUntil([&] { return Count(History(), "T1...&rd=1234abcd]") == 1; }, 2000));
    const std::string line = History().back();
    EXPECT_NE(line.find(stattest::Ansi(L"\u53d1\u9001\u5fc3\u8df3\u5305:[bid=1000&token=T1...&rd=1234abcd],"
                                       L"\u7ed3\u679c=1")),
              std::string::npos)
        << line;
}

TEST_F(StatReport, WithoutATokenTheOwnerAsksOncePerPeriod)
{
    server.SetDefault(Reply::Refused());
    CStatMgrReport reporter(Options(true));
    const std::string trying = stattest::Ansi(L"\u6b63\u5728\u5c1d\u8bd5\u83b7\u5f97Token\uff08Token\u4e0d\u5b58\u5728\uff09");
    const std::string cancelled = stattest::Ansi(L"\u5df2\u53d6\u6d88\u53d1\u9001\u5fc3\u8df3\u5305\uff08Token\u4e0d\u5b58\u5728\uff09");
    ASSERT_TRUE(WaitUntil([&] { return Count(History(), cancelled) >= 2; }, 8 * stattest::kFastPeriodMs));
    // Read the server first: a period may start in between, never end.
    const size_t requests = server.QueriesStartingWith("bid=1000&p").size();
    const std::vector<std::string> history = History();
    // The first request and one per period; no heartbeat without a token.
    const size_t periods = Count(history, cancelled);
    EXPECT_GE(Count(history, trying), periods);
    EXPECT_LE(Count(history, trying), periods + 1);
    EXPECT_GE(requests, periods + 1);
    EXPECT_LE(requests, periods + 2);
    EXPECT_TRUE(server.QueriesStartingWith("bid=1000&token=").empty());
    // Each try: the notice, the request's own line, the cancellation.
    for (size_t i = 0; i + 2 < history.size(); ++i)
    {
        if (history[i].find(trying) == std::string::npos) continue;
        EXPECT_NE(history[i + 1].find("Token:["), std::string::npos);
        EXPECT_NE(history[i + 2].find(cancelled), std::string::npos);
    }
    EXPECT_EQ(Token(), L"");
}

TEST_F(StatReport, SecondProcessUsesTheStoredToken)
{
    CStatMgrReport owner(Options());
    ASSERT_TRUE(WaitUntil([&] { return Token() == L"T1"; }, 10000));
    proctest::ProcessList processes;
    HANDLE helper = processes.Start(HelperCommand(L"send", true, L" event=77 text=from+helper"));
    ASSERT_EQ(proctest::ExitCodeAfter(helper, 30000), 0u);
    const std::vector<std::string> sent = server.QueriesStartingWith("bid=77&");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(QueryValue(sent[0], "token"), "T1");
    EXPECT_EQ(server.QueriesStartingWith("bid=1000&").size(), 1u) << "only the owner asks for a token";
    EXPECT_TRUE(owner.OwnsToken());
}

TEST_F(StatReport, SurvivorTakesOverWhenTheOwnerEnds)
{
    proctest::ProcessList processes;
    HANDLE first = processes.Start(HelperCommand(L"stay", true, L""));
    ASSERT_TRUE(server.WaitFor("bid=1000&p", 1, 15000));
    ASSERT_TRUE(WaitUntil([&] { return Token() == L"T1"; }, 5000));

    server.SetDefault(Reply::Token("T2"));
    CStatMgrReport survivor(Options(true));
    ::Sleep(300);
    EXPECT_FALSE(survivor.OwnsToken());
    ASSERT_TRUE(::TerminateProcess(first, 3));
    ASSERT_EQ(::WaitForSingleObject(first, 5000), WAIT_OBJECT_0);

    ASSERT_TRUE(WaitUntil([&] { return survivor.OwnsToken(); }, 8 * stattest::kFastPeriodMs));
    ASSERT_TRUE(server.WaitFor("bid=1000&p", 2, 5000));
    ASSERT_TRUE(WaitUntil([&] { return Token() == L"T2"; }, 5000));
    survivor.AddStat(L"8", nullptr);
    EXPECT_TRUE(survivor.WaitSendFinish());
    EXPECT_EQ(QueryValue(server.QueriesStartingWith("bid=8").back(), "token"), "T2");
}

TEST_F(StatReport, AnOwnerMutexThatCannotBeOpenedMeansNotTheOwner)
{
    // Another kind of object holds the name.
    common::unique_handle squatter(::CreateEventW(nullptr, TRUE, FALSE, mutexName.c_str()));
    ASSERT_TRUE(squatter);
    ASSERT_TRUE(common::WriteIniString(L"ServerToken", L"DeskshellToken", L"KEPT", config.c_str()));
    server.SetDefault(Reply::Refused());
    CStatMgrReport reporter(Options(true));
    reporter.AddStat(L"7", nullptr);
    EXPECT_TRUE(reporter.WaitSendFinish());
    ::Sleep(stattest::kFastPeriodMs + 500);
    EXPECT_FALSE(reporter.OwnsToken());
    // An owner would have deleted the stored token and asked for a new one.
    EXPECT_TRUE(server.QueriesStartingWith("bid=1000&").empty());
    EXPECT_EQ(server.Queries(), std::vector<std::string>{"bid=7&token=KEPT&rd=" + std::to_string(stattest::kFakeTick)});
    EXPECT_EQ(Token(), L"KEPT");
}

TEST_F(StatReport, GetInstanceDoesNotWaitForTheMachineInformation)
{
    common::unique_handle gate(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    common::StatReporterOptions options = Options();
    HANDLE gateHandle = gate.get();
    options.machineInfo = [gateHandle] {
        ::WaitForSingleObject(gateHandle, 60000);
        return stattest::FakeMachine();
    };
    common::SetStatReporterDefaultsForTest([options] { return options; });

    const ULONGLONG start = ::GetTickCount64();
    CStatMgrReport& reporter = CStatMgrReport::GetInstance();
    reporter.AddStat(L"2004", nullptr);
    EXPECT_EQ(&CStatMgrReport::GetInstance(), &reporter);
    EXPECT_LT(::GetTickCount64() - start, 1000u);
    EXPECT_STREQ(reporter.GetParamString(), L"");
    EXPECT_STREQ(reporter.GetConfigPath(), config.c_str());
    // The short bound gives up while the worker is held.
    EXPECT_FALSE(reporter.WaitSendFinish(200));
    ::Sleep(300);
    EXPECT_TRUE(server.Queries().empty());

    ::SetEvent(gate.get());
    EXPECT_TRUE(reporter.WaitSendFinish());
    const std::vector<std::string> queries = server.Queries();
    ASSERT_EQ(queries.size(), 2u);
    EXPECT_EQ(queries[0].rfind("bid=1000&", 0), 0u);
    EXPECT_EQ(queries[1].rfind("bid=2004&token=T1&", 0), 0u);
    EXPECT_EQ(stattest::Narrow(reporter.GetParamString().GetString()), kParams);
}

TEST_F(StatReport, DllWithAReporterIsFreedWhileItRuns)
{
    proctest::ProcessList processes;
    const std::wstring folder = testutil::ProgramFolder();
    HANDLE helper = processes.Start(L"\"" + folder + L"stathelper.exe\" dll dll=" + folder + L"statprobe.dll port=" +
                                    std::to_wstring(server.Port()) + L" config=" + config + L" logs=" + logs +
                                    L" mutex=" + mutexName + L" event=55");
    EXPECT_TRUE(server.WaitFor("bid=55&token=T1", 1, 15000));
    EXPECT_EQ(proctest::ExitCodeAfter(helper, 20000), 0u);
}
