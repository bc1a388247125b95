// GuestctlX64.exe as its callers run it: the command line, each verb against
// stand-in scenarios, the connection to VirtualBox, the single-instance mutex
// and the log.
#include "guestctl/tests/guestctl_world.h"
#include "guestctl/tests/install_dir.h"

#include "common/shared_names.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <regex>
#include <set>
#include <thread>

using namespace guestctl_tests;
using namespace vboxcom;

namespace
{
const std::string kParamError("\xB2\xCE\xCA\xFD\xD3\xD0\xCE\xF3\xA3\xA1\n");

size_t IndexOf(const std::vector<std::string>& members, const std::string& member, size_t from = 0)
{
    auto it = std::find(members.begin() + static_cast<std::ptrdiff_t>(std::min(from, members.size())),
                        members.end(), member);
    return static_cast<size_t>(it - members.begin());
}
} // namespace

// --- Command line -------------------------------------------------------------

TEST(GuestctlEntry, NoArgumentPrintsTheParameterErrorAndFails)
{
    GuestctlWorld w;
    RunResult r = w.Run({});
    EXPECT_EQ(r.exitCode, names::kGuestctlExitFailure);
    EXPECT_EQ(r.out, kParamError);
    EXPECT_EQ(w.Log(), std::vector<std::string>{"[pr::Print] szParam Error, , "});
    EXPECT_FALSE(HasEvent(w.standin.Journal(), "clientCreation"));
}

TEST(GuestctlEntry, HelpWritesSevenRecordsAndFailsWithoutConnecting)
{
    const std::vector<std::string> help = {
        "[pr::Print] command, start, start vbox vm.",
        "[pr::Print] command, close, close vbox vm.",
        "[pr::Print] command, check, check vbox vm.",
        "[pr::Print] command, repair, repair vbox vm.",
        "[pr::Print] command, check&start, check vbox vm,if ok then start vm,else repair vm.",
        "[pr::Print] command, unlock, unlock vbox vm.",
        "[pr::Print] command, checkrun, check vbox vm running",
    };
    for (const wchar_t* verb : {L"help", L"-h", L"HELP"})
    {
        SCOPED_TRACE(testing::Message() << verb);
        GuestctlWorld w;
        RunResult r = w.Run({verb});
        EXPECT_EQ(r.exitCode, names::kGuestctlExitFailure);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(w.Log(), help);
        EXPECT_TRUE(w.standin.Journal().empty());
    }
}

TEST(GuestctlEntry, UnknownWordConnectsLogsAndFails)
{
    GuestctlWorld w;
    w.AddGuestMachine(kStateRunning);
    RunResult r = w.Run({L"frobnicate", L"C:\\x\\v9.vbox"});
    EXPECT_EQ(r.exitCode, names::kGuestctlExitFailure);
    EXPECT_TRUE(w.Logged("[pr::Print] opt, vmPath, frobnicate, C:\\x\\v9.vbox"));
    EXPECT_TRUE(w.Logged("[CGuestctl::SetVmPath] C:\\x\\v9.vbox"));
    EXPECT_TRUE(HasEvent(w.standin.Journal(), "clientCreation"));
}

// --- Verbs against stand-in scenarios -----------------------------------------

namespace
{
struct VerbRow
{
    const char* what;
    std::vector<std::wstring> args;
    int state;                             // of the default machine; 0: none registered
    std::function<void(StateFile&)> setUp; // options and injections
    const wchar_t* timing;                 // the timing variable, or nullptr
    DWORD exitCode;
    std::vector<const char*> records;      // each must be in the log
    std::function<void(GuestctlWorld&, const RunResult&)> check;
};

void RunVerbTable(const std::vector<VerbRow>& rows)
{
    for (const VerbRow& row : rows)
    {
        SCOPED_TRACE(row.what);
        GuestctlWorld w;
        if (row.state) w.AddGuestMachine(row.state);
        if (row.setUp)
        {
            row.setUp(w.standin.State());
            w.standin.Write();
        }
        std::unique_ptr<ScopedTiming> timing;
        if (row.timing) timing = std::make_unique<ScopedTiming>(row.timing);
        RunResult r = w.Run(row.args);
        EXPECT_EQ(r.exitCode, row.exitCode);
        for (const char* record : row.records) EXPECT_TRUE(w.Logged(record)) << record;
        if (row.check) row.check(w, r);
    }
}

int FinalState(GuestctlWorld& w)
{
    StateFile state = w.standin.ReadState();
    return state.machines.empty() ? -1 : state.machines[0].state;
}

bool NoLocks(GuestctlWorld& w)
{
    return w.standin.ReadState().locks.empty();
}

// The bound that WaitForCompletion was given ("-1" would be unbounded).
std::vector<Json::Int64> WaitBounds(GuestctlWorld& w)
{
    std::vector<Json::Int64> bounds;
    for (const Json::Value& call : w.standin.Calls(L"Progress", L"WaitForCompletion"))
        bounds.push_back(call["args"][0]["value"].asInt64());
    return bounds;
}

constexpr DWORD kOk = names::kGuestctlExitSuccess;
constexpr DWORD kFail = names::kGuestctlExitFailure;
} // namespace

TEST(GuestctlVerbs, Start)
{
    RunVerbTable({
        {"a stopped machine ends running; the session stays locked until the process ends",
         {L"START", L""}, kStatePoweredOff, nullptr, nullptr, kOk,
         {"[CGuestctl::StartMachine] StartMachine begin!", "[CGuestctl::StartMachine] StartMachine success!"},
         [](GuestctlWorld& w, const RunResult&) {
             EXPECT_EQ(FinalState(w), kStateRunning);
             EXPECT_EQ(WaitBounds(w), std::vector<Json::Int64>{180000});
             EXPECT_TRUE(HasEvent(w.standin.Journal(), "sessionReleasedLocked"));
             EXPECT_TRUE(NoLocks(w));
         }},
        {"a running machine counts as started", {L"start", L""}, kStateRunning, nullptr, nullptr, kOk,
         {"[CGuestctl::IsVmRunning] ...the machine is being running..."},
         [](GuestctlWorld& w, const RunResult& r) {
             EXPECT_EQ(FinalState(w), kStateRunning);
             EXPECT_NE(r.out.find("Successfully retrieved error description: "), std::string::npos);
         }},
        {"a launch failure unlocks the session", {L"start", L""}, kStatePoweredOff,
         [](StateFile& s) { s.injections.push_back(testkit::Inject(L"Machine", L"launchVMProcess", E_FAIL, L"launch refused")); },
         nullptr, kFail,
         {"[CGuestctl::StartMachine] StartMachine failed! because launchVMProcess failed!",
          "[CGuestctl::IsVmRunning] ...the machine is not running.."},
         [](GuestctlWorld& w, const RunResult& r) {
             EXPECT_NE(r.out.find("Successfully retrieved error description: launch refused\n"), std::string::npos);
             const std::vector<std::string> members = Members(w.standin.Journal());
             EXPECT_LT(IndexOf(members, "Session.UnlockMachine", IndexOf(members, "Machine.launchVMProcess")),
                       members.size());
             EXPECT_TRUE(NoLocks(w));
             EXPECT_EQ(FinalState(w), kStatePoweredOff);
         }},
        {"a failing result code is a failed start", {L"start", L""}, kStatePoweredOff,
         [](StateFile& s) { s.options.launch.resultCode = E_FAIL; }, nullptr, kFail,
         {"[CGuestctl::StartMachine] StartMachine failed! because WaitForCompletion failed!",
          "[CGuestctl::UnLockMachine] UnLockMachine success"},
         [](GuestctlWorld& w, const RunResult&) {
             EXPECT_TRUE(NoLocks(w));
             EXPECT_EQ(FinalState(w), kStatePoweredOff);
         }},
        {"a launch that never completes is given up at the bound", {L"start", L""}, kStatePoweredOff,
         [](StateFile& s) { s.options.launch.never = true; }, L"launchWait=1500", kFail,
         {"[CGuestctl::StartMachine] StartMachine failed! because WaitForCompletion failed!"},
         [](GuestctlWorld& w, const RunResult& r) {
             EXPECT_EQ(WaitBounds(w), std::vector<Json::Int64>{1500});
             EXPECT_FALSE(HasEvent(w.standin.Journal(), "waitCapped"));
             EXPECT_EQ(r.out, "Error getting error description! rc = 0x1\n");
             EXPECT_LT(r.elapsedMs, 30000u);
         }},
    });
}

TEST(GuestctlVerbs, Close)
{
    RunVerbTable({
        {"a running machine ends off with its session unlocked", {L"Close", L""}, kStateRunning, nullptr, nullptr,
         kOk, {"[CGuestctl::ShutdownMachine] ShutdownMachine begin", "[CGuestctl::LockAndGetSessionMachine] LockMachine success!"},
         [](GuestctlWorld& w, const RunResult&) {
             EXPECT_EQ(FinalState(w), kStatePoweredOff);
             EXPECT_TRUE(NoLocks(w));
             EXPECT_EQ(WaitBounds(w), std::vector<Json::Int64>{60000});
             EXPECT_FALSE(w.Logged("failed"));
         }},
        {"a stopped machine", {L"close", L""}, kStatePoweredOff, nullptr, nullptr, kOk,
         {"[CGuestctl::LockAndGetSessionMachine] LockMachine failed!",
          "[CGuestctl::ShutdownMachine] ShutdownMachine failed because get console object failed!"},
         [](GuestctlWorld& w, const RunResult&) {
             EXPECT_EQ(FinalState(w), kStatePoweredOff);
             EXPECT_TRUE(w.standin.Calls(L"Console", L"PowerDown").empty());
         }},
        {"no machine", {L"close", L""}, 0, nullptr, nullptr, kOk, {"[CGuestctl::ShutdownMachine] pMachine == NULL"},
         nullptr},
        {"no VirtualBox", {L"close", L""}, kStateRunning, [](StateFile& s) { s.options.clientCreation.failures = -1; },
         L"serviceRetryInterval=10", kOk,
         {"[CGuestctl::InitCom] InitCom failed CoCreateInstance failed! It's also possible that the vbox not installed!",
          "[CGuestctl::FindMachine] m_dpVirtualBox == NULL", "[CGuestctl::ShutdownMachine] pMachine == NULL"},
         [](GuestctlWorld& w, const RunResult&) { EXPECT_EQ(FinalState(w), kStateRunning); }},
        {"a power-down that never completes is bounded", {L"close", L""}, kStateRunning,
         [](StateFile& s) { s.options.powerDown.never = true; }, L"powerDownWait=1000", kOk,
         {"[CGuestctl::ShutdownMachine] ShutdownMachine failed because waitForCompletion failed!"},
         [](GuestctlWorld& w, const RunResult& r) {
             EXPECT_EQ(WaitBounds(w), std::vector<Json::Int64>{1000});
             EXPECT_FALSE(HasEvent(w.standin.Journal(), "waitCapped"));
             EXPECT_TRUE(NoLocks(w));
             EXPECT_LT(r.elapsedMs, 30000u);
         }},
    });
}

TEST(GuestctlVerbs, Reset)
{
    RunVerbTable({
        {"a running machine", {L"reset", L""}, kStateRunning, nullptr, nullptr, kOk,
         {"[CGuestctl::ResetMachine] ResetMachine begin", "[CGuestctl::ResetMachine] ResetMachine success"},
         [](GuestctlWorld& w, const RunResult&) { EXPECT_EQ(w.standin.Calls(L"Console", L"Reset").size(), 1u); }},
        {"a stopped machine: the console read fails", {L"reset", L""}, kStatePoweredOff, nullptr, nullptr, kFail,
         {"[CGuestctl::ResetMachine] ResetMachine failed because get console object failed!"}, nullptr},
        {"a stopped machine: no console", {L"reset", L""}, kStatePoweredOff,
         [](StateFile& s) { s.options.missingConsoleAsNull = true; }, nullptr, kFail,
         {"[CGuestctl::ResetMachine] ResetMachine failed because pConsole==NULL"}, nullptr},
        {"a failing reset", {L"reset", L""}, kStateRunning,
         [](StateFile& s) { s.injections.push_back(testkit::Inject(L"Console", L"Reset", E_FAIL)); }, nullptr, kFail,
         {"[CGuestctl::ResetMachine] ResetMachine failed because Reset failed!"},
         [](GuestctlWorld& w, const RunResult&) { EXPECT_TRUE(NoLocks(w)); }},
    });
}

TEST(GuestctlVerbs, CheckRun)
{
    RunVerbTable({
        {"state 4", {L"checkrun", L""}, 4, nullptr, nullptr, kFail, {"[CGuestctl::IsVmRunning] Machine state:4"}, nullptr},
        {"state 5", {L"CheckRun", L""}, 5, nullptr, nullptr, kOk, {"[CGuestctl::IsVmRunning] Machine state:5"}, nullptr},
        {"state 18", {L"checkrun", L""}, 18, nullptr, nullptr, kOk, {"[CGuestctl::IsVmRunning] Machine state:18"}, nullptr},
        {"state 19", {L"checkrun", L""}, 19, nullptr, nullptr, kFail, {"[CGuestctl::IsVmRunning] Machine state:19"}, nullptr},
        {"an unreadable state", {L"checkrun", L""}, 5,
         [](StateFile& s) { s.injections.push_back(testkit::Inject(L"Machine", L"state", E_FAIL)); }, nullptr, kFail,
         {"[CGuestctl::IsVmRunning] get start state failed", "[CGuestctl::IsVmRunning] ...the machine is not running.."},
         nullptr},
    });
}

TEST(GuestctlVerbs, UnlockAlwaysFails)
{
    RunVerbTable({
        {"a fresh session is not locked", {L"unlock", L""}, kStateRunning, nullptr, nullptr, kFail,
         {"[CGuestctl::UnLockMachine] UnLockMachine failed"}, nullptr},
    });
}

// --- Connection ---------------------------------------------------------------

TEST(GuestctlConnection, StartsTheServiceOnceAndRetriesUntilItIsUp)
{
    GuestctlWorld w;
    w.AddGuestMachine(kStateRunning);
    w.standin.State().options.clientCreation.untilMarker = true;
    w.standin.Write();
    w.standin.SetServiceDelay(700); // up a while after it was started
    ScopedTiming timing(L"serviceRetryInterval=500");

    RunResult r = w.Run({L"checkrun", L""});
    EXPECT_EQ(r.exitCode, kOk);
    EXPECT_EQ(w.standin.MarkerLines().size(), 1u);
    EXPECT_TRUE(w.Logged("[CGuestctl::InitCom] InitCom failed CoCreateInstance failed and try to run VboxSvc!"));
    EXPECT_FALSE(w.Logged("It's also possible that the vbox not installed!"));
    const std::wstring service = testkit::ServiceProgram();
    EXPECT_TRUE(w.Logged("[CGuestctl::StartVboxSvc] begin StartVboxSvc:" + std::string(service.begin(), service.end())));
    EXPECT_GE(w.standin.Events("clientCreation").size(), 3u);
}

TEST(GuestctlConnection, WithoutInstallDirNothingStartsAndTheVerbFails)
{
    ScopedInstallDir installDir;
    installDir.Remove();
    GuestctlWorld w;
    w.AddGuestMachine(kStateRunning);
    w.standin.State().options.clientCreation.failures = -1;
    w.standin.Write();
    ScopedTiming timing(L"serviceRetryInterval=10");

    RunResult r = w.Run({L"checkrun", L""});
    EXPECT_EQ(r.exitCode, kFail);
    EXPECT_TRUE(w.standin.MarkerLines().empty());
    EXPECT_FALSE(w.Logged("begin StartVboxSvc:"));
    EXPECT_TRUE(w.Logged("InitCom failed CoCreateInstance failed and try to run VboxSvc!"));
    EXPECT_TRUE(w.Logged("InitCom failed CoCreateInstance failed! It's also possible that the vbox not installed!"));
    EXPECT_TRUE(w.Logged("[CGuestctl::IsVmRunning] pMachine==NULL"));
    // Each failed creation: no error object.
    EXPECT_EQ(r.out, "Error getting error description! rc = 0x1\nError getting error description! rc = 0x1\n");
}

// --- Single instance ----------------------------------------------------------

namespace
{
// The mutex "RepairQvVm", owned by a thread of the test.
class HeldMutex
{
public:
    HeldMutex() : m_mutex(::CreateMutexW(nullptr, TRUE, names::kGuestctlMutex))
    {
        EXPECT_TRUE(m_mutex);
        EXPECT_NE(::GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    }
    ~HeldMutex() { Release(); }
    void Release()
    {
        if (m_owned) ::ReleaseMutex(m_mutex.get());
        m_owned = false;
    }

private:
    common::unique_handle m_mutex;
    bool m_owned = true;
};
} // namespace

TEST(GuestctlMutex, ASecondInstanceWaitsAndReportsItsOwnVerb)
{
    GuestctlWorld w;
    w.AddGuestMachine(kStatePoweredOff);
    HeldMutex held;
    RunningGuestctl running = w.Start({L"checkrun", L""});
    ::Sleep(1000);
    EXPECT_EQ(::WaitForSingleObject(running.process.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
    EXPECT_FALSE(w.LogExists()); // nothing logged while waiting
    held.Release();
    RunResult r = w.Finish(running);
    EXPECT_EQ(r.exitCode, kFail); // the stopped machine's answer, not 0
    EXPECT_TRUE(w.Logged("[CGuestctl::IsVmRunning] Machine state:1"));
}

TEST(GuestctlMutex, HeldPastTheBoundFailsWithoutLoggingOrConnecting)
{
    GuestctlWorld w;
    w.AddGuestMachine(kStateRunning);
    HeldMutex held;
    ScopedTiming timing(L"mutexWait=500");
    RunResult r = w.Run({L"checkrun", L""});
    EXPECT_EQ(r.exitCode, kFail);
    EXPECT_FALSE(w.LogExists());
    EXPECT_TRUE(w.standin.Journal().empty());
    EXPECT_EQ(r.out, "");
}

TEST(GuestctlMutex, AnAbandonedMutexIsTakenOver)
{
    GuestctlWorld w;
    w.AddGuestMachine(kStateRunning);
    // A holder that ends without releasing it; our handle keeps the mutex alive.
    common::unique_handle mutex;
    std::thread holder([&mutex] { mutex.reset(::CreateMutexW(nullptr, TRUE, names::kGuestctlMutex)); });
    holder.join();
    ASSERT_TRUE(mutex);

    RunResult r = w.Run({L"checkrun", L""});
    EXPECT_EQ(r.exitCode, kOk);
    EXPECT_TRUE(w.Logged("[CGuestctl::IsVmRunning] Machine state:5"));
}

TEST(GuestctlMutex, ANormalRunReleasesTheMutex)
{
    GuestctlWorld w;
    w.AddGuestMachine(kStateRunning);
    common::unique_handle mutex(::CreateMutexW(nullptr, FALSE, names::kGuestctlMutex));
    ASSERT_TRUE(mutex);
    RunResult r = w.Run({L"checkrun", L""});
    EXPECT_EQ(r.exitCode, kOk);
    EXPECT_EQ(::WaitForSingleObject(mutex.get(), 0), static_cast<DWORD>(WAIT_OBJECT_0));
    ::ReleaseMutex(mutex.get());
}

// --- Logging ------------------------------------------------------------------

TEST(GuestctlLogging, RecordsCarryLoggerAddressAndMethod)
{
    GuestctlWorld w(L"%p|%c|%m%n");
    w.AddGuestMachine(kStateRunning);
    RunResult r = w.Run({L"checkrun", L"C:\\p\\v1.vbox"});
    EXPECT_EQ(r.exitCode, kOk);
    const std::vector<std::string> log = w.Log();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log[0], "INFO|GuestctlX64.pr|[pr::Print] opt, vmPath, checkrun, C:\\p\\v1.vbox");
    const std::regex address("\\[[0-9A-F]{16}\\]");
    const std::regex expected[] = {
        std::regex("DEBUG\\|GuestctlX64\\.CGuestctl\\|\\[[0-9A-F]{16}\\]\\[CGuestctl::SetVmPath\\] C:\\\\p\\\\v1\\.vbox"),
        std::regex("INFO\\|GuestctlX64\\.CGuestctl\\|\\[[0-9A-F]{16}\\]\\[CGuestctl::FindMachine\\] find Exists QV Machine"),
        std::regex("INFO\\|GuestctlX64\\.CGuestctl\\|\\[[0-9A-F]{16}\\]\\[CGuestctl::IsVmRunning\\] Machine state:5"),
    };
    for (const std::regex& line : expected)
        EXPECT_TRUE(std::any_of(log.begin(), log.end(), [&](const std::string& l) { return std::regex_match(l, line); }));
    // One object: one address.
    std::set<std::string> addresses;
    for (const std::string& l : log)
    {
        std::smatch m;
        if (std::regex_search(l, m, address)) addresses.insert(m.str());
    }
    EXPECT_EQ(addresses.size(), 1u);
}

TEST(GuestctlLogging, WithoutTheConfigurationNothingElseChanges)
{
    for (const auto& args : std::vector<std::vector<std::wstring>>{{}, {L"checkrun", L""}, {L"start", L""}})
    {
        GuestctlWorld configured;
        configured.AddGuestMachine(kStateRunning);
        GuestctlWorld bare(nullptr);
        bare.AddGuestMachine(kStateRunning);
        RunResult a = configured.Run(args);
        RunResult b = bare.Run(args);
        EXPECT_EQ(a.exitCode, b.exitCode);
        EXPECT_EQ(a.out, b.out);
        EXPECT_TRUE(configured.LogExists());
        EXPECT_FALSE(bare.LogExists());
    }
}

TEST(GuestctlLogging, TheShippedConfigurationWritesBesideTheProgram)
{
    GuestctlWorld w(nullptr);
    wchar_t own[MAX_PATH] = {};
    ASSERT_GT(::GetModuleFileNameW(nullptr, own, MAX_PATH), 0u);
    std::wstring shipped(own);
    shipped = shipped.substr(0, shipped.find_last_of(L'\\')) + L"\\log4cplus_Guestctl.cfg";
    ASSERT_TRUE(::CopyFileW(shipped.c_str(), (w.tree.Program() + L"\\log4cplus_Guestctl.cfg").c_str(), FALSE));
    RunResult r = w.Run({});
    EXPECT_EQ(r.exitCode, kFail);
    const std::wstring log = w.tree.Program() + L"\\Guestctl.log";
    EXPECT_NE(::GetFileAttributesW(log.c_str()), INVALID_FILE_ATTRIBUTES);
}
