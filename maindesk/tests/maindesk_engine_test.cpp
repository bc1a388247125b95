// Stopping the guest engine (message 1129) and QUIT, with the hub in the test's
// own process working from fixture trees: the quit tool and the control tool
// are stand-ins in the tree, the engine's processes are copies of
// procsleeper.exe under their names, and statistics go to a local server.
#include "local_hub.h"
#include "maindesk_test_util.h"
#include "test_windows.h"

#include "common/handles.h"
#include "common/os_version.h"
#include "common/tests/bus_test_util.h"
#include "maindesk/shared/test_hooks.h"
#include "platform/tool_standins/testkit/standin_kit.h"
#include "platform/vbox_com/model/journal.h"
#include "testsupport/MessagePump.h"
#include "testsupport/ProcessTempFolder.h"
#include "testsupport/StatTestServer.h"

#include <atlconv.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

using maindesk_test::HubTree;
using maindesk_test::LocalHub;

namespace
{

testsupport::StatTestServer* g_statServer = nullptr;

// The in-process reporter is aimed at the local server before the first hub.
class StatEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        g_statServer = &m_server;
        ASSERT_TRUE(m_server.Start());
        maindesk::MaindeskTest().stat = L"127.0.0.1:" + std::to_wstring(m_server.Port());
    }

private:
    testsupport::StatTestServer m_server;
};
const auto* const g_statEnvironment = ::testing::AddGlobalTestEnvironment(new StatEnvironment);

std::wstring Wide(const std::string& text)
{
    return std::wstring(CA2W(text.c_str(), CP_UTF8));
}

// HKLM "SOFTWARE\BriskoBstt" InstallDir in the 32-bit view for one scope (the
// key removed afterwards when it was not there before).
class ScopedBstInstallDir
{
public:
    explicit ScopedBstInstallDir(const wchar_t* value)
    {
        HKEY key = nullptr;
        DWORD disposition = 0;
        if (::RegCreateKeyExW(HKEY_LOCAL_MACHINE, names::kBstRuntimeKey, 0, nullptr, 0,
                              KEY_SET_VALUE | KEY_WOW64_32KEY, nullptr, &key, &disposition) != ERROR_SUCCESS)
            return;
        m_created = disposition == REG_CREATED_NEW_KEY;
        ::RegSetValueExW(key, names::kValueBstInstallDir, 0, REG_SZ, reinterpret_cast<const BYTE*>(value),
                         static_cast<DWORD>((wcslen(value) + 1) * sizeof(wchar_t)));
        ::RegCloseKey(key);
    }
    ~ScopedBstInstallDir()
    {
        if (m_created)
            ::RegDeleteKeyExW(HKEY_LOCAL_MACHINE, names::kBstRuntimeKey, KEY_WOW64_32KEY, 0);
        else if (HKEY key = nullptr; ::RegOpenKeyExW(HKEY_LOCAL_MACHINE, names::kBstRuntimeKey, 0,
                                                      KEY_SET_VALUE | KEY_WOW64_32KEY, &key) == ERROR_SUCCESS)
        {
            ::RegDeleteValueW(key, names::kValueBstInstallDir);
            ::RegCloseKey(key);
        }
    }
    ScopedBstInstallDir(const ScopedBstInstallDir&) = delete;
    ScopedBstInstallDir& operator=(const ScopedBstInstallDir&) = delete;

private:
    bool m_created = false;
};

// Shell launches of this process written to a log; with `run` also made.
class ScopedShellLog
{
public:
    ScopedShellLog(const std::wstring& log, bool run) : m_log(log)
    {
        std::filesystem::remove(log);
        maindesk::test::RecordShellLaunches(log, run);
    }
    ~ScopedShellLog() { maindesk::test::RecordShellLaunches(L"", false); }
    ScopedShellLog(const ScopedShellLog&) = delete;
    ScopedShellLog& operator=(const ScopedShellLog&) = delete;
    std::vector<Json::Value> Launches() const { return vboxcom::ReadJournal(m_log); }

private:
    std::wstring m_log;
};

// Copies of procsleeper.exe under the names of the engine's programs, running.
class EngineSleepers
{
public:
    explicit EngineSleepers(const std::wstring& folder)
    {
        for (const wchar_t* name : {L"Gamepane.exe", L"VBoxHeadless.exe", L"VBoxSVC.exe", L"VBoxNetDHCP.exe",
                                    L"VBoxManage.exe", L"adb.exe"})
        {
            const std::wstring path = folder + name;
            ::CopyFileW(maindesk_test::Built(L"procsleeper.exe").c_str(), path.c_str(), FALSE);
            auto process = std::make_unique<testsupport::ChildProcess>();
            const std::wstring args[] = {L"60000"};
            if (process->Start(path, args)) m_processes.push_back(std::move(process));
        }
    }
    size_t Count() const { return m_processes.size(); }
    // Whether every copy was ended by name (exit code 0; on its own it exits 7).
    bool AllEnded(DWORD timeoutMs)
    {
        bool all = true;
        for (auto& process : m_processes) all = process->Wait(timeoutMs) && process->ExitCode() == 0 && all;
        return all;
    }

private:
    std::vector<std::unique_ptr<testsupport::ChildProcess>> m_processes;
};

// The first parameter of each statistics event `id` sent so far ("" when it has none).
std::vector<std::string> StatFirstParams(const std::string& id)
{
    std::vector<std::string> params;
    for (const std::string& query : g_statServer->QueriesStartingWith("bid=" + id + "&"))
    {
        const size_t at = query.find("p[p1]=");
        params.push_back(at == std::string::npos ? std::string()
                                                 : query.substr(at + 6, query.find('&', at) - at - 6));
    }
    return params;
}

ULONGLONG Since(ULONGLONG start)
{
    return ::GetTickCount64() - start;
}

} // namespace

TEST(MaindeskEngine, StopEngineFollowsTheEngineType)
{
    hubhost::ComApartment apartment;
    testsupport::ProcessTempFolder temp(L"engine");
    const struct
    {
        const char* what;
        const char* mgrtype;
        const wchar_t* installDir; // null: no value
    } cases[] = {
        {"BlueStacks, not installed", "1", nullptr},
        {"BlueStacks, installed", "2", L"C:\\Bst"},
        {"VirtualBox", "0", nullptr},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        HubTree tree(std::string("[Selector]\r\nmgrtype=") + c.mgrtype + "\r\n");
        std::filesystem::create_directories(tree.tree.Program() + L"Bst");
        const standins::ToolCopy quit = standins::ToolCopy::Recorder(tree.tree.Program() + L"Bst", L"HD-Quit.exe");
        ASSERT_TRUE(quit.Install());
        const standins::ToolCopy guestctl64 = standins::ToolCopy::Guestctl(tree.tree.Program(), L"GuestctlX64.exe");
        const standins::ToolCopy guestctl32 = standins::ToolCopy::Guestctl(tree.tree.Program(), L"GuestctlX86.exe");
        ASSERT_TRUE(guestctl64.Install() && guestctl32.Install());
        std::unique_ptr<ScopedBstInstallDir> installDir;
        if (c.installDir) installDir = std::make_unique<ScopedBstInstallDir>(c.installDir);
        const bool virtualBox = std::string(c.mgrtype) == "0";
        std::unique_ptr<EngineSleepers> sleepers;
        if (virtualBox) sleepers = std::make_unique<EngineSleepers>(temp.Path());
        ScopedShellLog shell(temp.Path() + L"shell.jsonl", true);
        LocalHub local;
        ASSERT_EQ(local.hr, S_OK);

        const ULONGLONG start = ::GetTickCount64();
        EXPECT_EQ(::SendMessageW(local.hub->HubWindow(), WM_STOP_ENGINE, 0, 0), 0);
        EXPECT_LT(Since(start), 30000u);
        const std::vector<Json::Value> launches = shell.Launches();
        if (!virtualBox)
        {
            // The quit tool only where the runtime is installed, hidden, elevated
            // from Vista on, waited for.
            ASSERT_EQ(launches.size(), c.installDir ? 1u : 0u);
            ASSERT_EQ(quit.Records().size(), c.installDir ? 1u : 0u);
            if (c.installDir)
            {
                EXPECT_EQ(Wide(launches[0]["file"].asString()), quit.Path());
                EXPECT_EQ(launches[0]["show"].asInt(), SW_HIDE);
                EXPECT_EQ(launches[0]["verb"].asString(), IsVistaOrLater() ? "runas" : "");
                EXPECT_TRUE(standins::RecordArgs(quit.Records()[0]).empty());
            }
            EXPECT_TRUE(guestctl64.Records().empty());
            continue;
        }
        // The control tool closes the machine, then the engine's processes end.
        const std::vector<Json::Value> tool = guestctl64.Records(); // both copies share one record
        ASSERT_EQ(tool.size(), 1u);
        const std::vector<std::wstring> args = standins::RecordArgs(tool[0]);
        ASSERT_FALSE(args.empty());
        EXPECT_EQ(args[0], L"close");
        EXPECT_TRUE(quit.Records().empty());
        ASSERT_EQ(sleepers->Count(), 6u);
        EXPECT_TRUE(sleepers->AllEnded(10000));
    }
}

TEST(MaindeskQuit, ClosesThePlayerReportsTheUptimeAndStopsTheEngine)
{
    hubhost::ComApartment apartment;
    testsupport::ProcessTempFolder temp(L"quit");
    HubTree tree("[Selector]\r\nmgrtype=1\r\n");
    std::filesystem::create_directories(tree.tree.Program() + L"Bst");
    const standins::ToolCopy quit = standins::ToolCopy::Recorder(tree.tree.Program() + L"Bst", L"HD-Quit.exe");
    ASSERT_TRUE(quit.Install());
    ScopedShellLog shell(temp.Path() + L"shell.jsonl", true);
    const size_t uptimesBefore = StatFirstParams("2006").size();
    const size_t quitsBefore = StatFirstParams("6013").size();

    // Counted from the hub's construction.
    LocalHub local;
    ASSERT_EQ(local.hr, S_OK);
    ::Sleep(2100);

    // No player, the runtime not installed: the statistics, nothing started,
    // then the pause.
    ULONGLONG start = ::GetTickCount64();
    EXPECT_EQ(local.Call(L"quit"), S_OK);
    EXPECT_GE(Since(start), 200u);
    EXPECT_TRUE(shell.Launches().empty());

    // A player on this thread takes message 1132 at once; the quit tool runs
    // for an installed runtime. QUIT called twice reports twice.
    maindesk_test::TestWindow player(L"DeskshellTestPlayer", maindesk::PlayerWindowTitle().GetString(), false);
    ScopedBstInstallDir installDir(L"C:\\Bst");
    EXPECT_EQ(local.Call(L"quit"), S_OK);
    EXPECT_EQ(player.Received(), (std::vector<maindesk_test::Message>{{WM_PLAYER_QUIT, 0, 0}}));
    ASSERT_EQ(quit.Records().size(), 1u);
    EXPECT_TRUE(local.sink.events.empty());

    ASSERT_TRUE(g_statServer->WaitFor("bid=6013&", quitsBefore + 2, 20000));
    const std::vector<std::string> uptimes = StatFirstParams("2006");
    ASSERT_EQ(uptimes.size(), uptimesBefore + 2);
    for (size_t i = uptimesBefore; i < uptimes.size(); ++i) EXPECT_GE(std::stoi(uptimes[i]), 2) << uptimes[i];
}

TEST(MaindeskQuit, AHungPlayerCostsItsBoundAndTheVirtualBoxEngineEnds)
{
    hubhost::ComApartment apartment;
    testsupport::ProcessTempFolder temp(L"quithung");
    HubTree tree("[Selector]\r\nmgrtype=0\r\n");
    tree.settings->playerQuitMs = 500;
    EngineSleepers sleepers(temp.Path());
    ASSERT_EQ(sleepers.Count(), 6u);
    // A player whose thread does not answer.
    HANDLE made = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE release = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::thread hung([&] {
        maindesk_test::TestWindow player(L"DeskshellTestHungPlayer", maindesk::PlayerWindowTitle().GetString(), false);
        ::SetEvent(made);
        ::WaitForSingleObject(release, 30000);
    });
    ::WaitForSingleObject(made, 10000);
    LocalHub local;
    ASSERT_EQ(local.hr, S_OK);

    const ULONGLONG start = ::GetTickCount64();
    EXPECT_EQ(local.Call(L"quit"), S_OK);
    const ULONGLONG elapsed = Since(start);
    EXPECT_GE(elapsed, 200u);
    EXPECT_LT(elapsed, 15000u); // the player's bound, the statistics' bound and the pause
    ::SetEvent(release);
    hung.join();
    ::CloseHandle(made);
    ::CloseHandle(release);
    EXPECT_TRUE(sleepers.AllEnded(10000));
}
