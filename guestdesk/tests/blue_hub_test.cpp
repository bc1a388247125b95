// The BlueStacks-based engine under the hub: play sequences from the game
// commands to the player stand-in's runs and back as events on the hub's
// thread, and Guestdesk.dll as the UI engine hosts it, with the runtime found
// through its registry key.
#include "guestdesk/tests/blue_test_util.h"

#include "common/handles.h"
#include "common/shared_names.h"
#include "testsupport/LogCapture.h"

#include <gtest/gtest.h>

using namespace guestdesk_test;

namespace
{

const wchar_t kGame[] = L"com.brisko.game";

// The hub with mgrtype 1 and CBlueVm over the stand-ins; Android reported
// ready, and that event cleared.
class BlueHubTest : public GuestdeskTest
{
protected:
    void Begin(Json::Value scenario, bool ready = true)
    {
        world.Scenario(scenario);
        tree.Write(L"ZynConfig.ini", "[Selector]\r\nmgrtype=1\r\n");
        CVmManager::EngineFactory factory;
        factory.makeBlue = [options = world.Options()] { return std::unique_ptr<IVm>(new CBlueVm(options)); };
        CVmManager::GetInstance().SetEngineFactoryForTest(factory);
        AddGame(kGame, "pkg_name=com.brisko.game\r\nactivity_name=com.brisko.game.Main\r\ngame_name=Brisko\r\n"
                       "islocal=0\r\nneedInstall=0\r\n",
                true);
        hub.Start(tree.Program());
        if (ready)
        {
            ASSERT_TRUE(testsupport::PumpUntil([&] { return Count(L"AndroidReady") > 0; }, 20000));
            hub.sink.events.clear();
        }
    }

    CBlueVm& Engine() { return *static_cast<CBlueVm*>(CVmManager::GetInstance().BlueEngine()); }

    // Pumps this thread until the play thread has ended; its exit code.
    DWORD WaitPlayThread()
    {
        common::unique_handle thread = Engine().PlayThreadForTest();
        if (!thread) return 0xFFFFFFFE;
        EXPECT_TRUE(testsupport::PumpUntil([&] { return ::WaitForSingleObject(thread.get(), 0) == WAIT_OBJECT_0; },
                                           20000));
        DWORD code = 0xFFFFFFFE;
        ::GetExitCodeThread(thread.get(), &code);
        return code;
    }

    // The player runs of this sequence and their last status: pumps until the
    // `count`th run has ended and its report is in.
    void WaitRunsEnded(size_t count)
    {
        ASSERT_TRUE(world.WaitRuns(count));
        for (const Json::Value& run : world.Runs())
        {
            common::unique_handle process(::OpenProcess(SYNCHRONIZE, FALSE, run["pid"].asUInt()));
            if (process)
                ASSERT_TRUE(testsupport::PumpUntil(
                    [&] { return ::WaitForSingleObject(process.get(), 0) == WAIT_OBJECT_0; }, 15000));
        }
        testsupport::PumpFor(100);
    }

    // Pumps until `n` events arrived (or a while passed).
    void WaitEvents(size_t n) { testsupport::PumpUntil([&] { return hub.sink.events.size() >= n; }, 10000); }

    size_t Count(const wchar_t* name) const
    {
        size_t n = 0;
        for (const RecordedEvent& e : hub.sink.events) n += e.name == name ? 1 : 0;
        return n;
    }

    // "ApkInstall com.x 1", on this thread only.
    std::vector<std::string> Events() const
    {
        std::vector<std::string> lines;
        for (const RecordedEvent& e : hub.sink.events)
        {
            EXPECT_EQ(e.thread, ::GetCurrentThreadId());
            std::string line = Narrow(e.name);
            if (e.param1.vt == VT_BSTR) line += " " + Narrow(e.param1.bstrVal);
            if (e.param2.vt == VT_I4) line += " " + std::to_string(e.param2.lVal);
            lines.push_back(line);
        }
        return lines;
    }

    void SetNeedInstall(const char* value)
    {
        ::WritePrivateProfileStringW(L"AppInfo", L"needInstall", CStringW(value), GameFile(kGame, L".ini").c_str());
    }

    BlueWorld world{tree};
    LocalHub hub;
};

} // namespace

// A game that is not installed: the player installs it (its Begin first),
// then runs it; the events reach the script on the hub's thread and the
// player's window hears that the game runs.
TEST_F(BlueHubTest, StartGameWithKeyInstallsThenRuns)
{
    Json::Value scenario(Json::objectValue);
    scenario["install"]["begin"] = true;
    Begin(scenario);
    PlayerWindow player(playerTitle);
    EXPECT_EQ(hub.Call(L"STARTGAMEWITHKEY", CComVariant(kGame)), S_OK);
    EXPECT_EQ(WaitPlayThread(), 0u);
    WaitRunsEnded(3);
    WaitEvents(3);
    EXPECT_EQ(world.Commands(), (std::vector<std::string>{"hidemode", "install", "runapp"}));
    EXPECT_EQ(Events(), (std::vector<std::string>{"ApkInstall com.brisko.game 0", "ApkInstall com.brisko.game 1",
                                                  "ApkRun com.brisko.game 1"}));
    ASSERT_EQ(player.posted.size(), 1u);
    EXPECT_EQ(player.posted[0].message, static_cast<UINT>(WM_SHOW_VM_CONTENT));
    EXPECT_EQ(player.posted[0].wParam, 0u);
}

// INSTALLAPK only installs; a game already listed is not installed again
// unless forced, and runs after the made-up success (which, without a Begin,
// gives no event).
TEST_F(BlueHubTest, InstallOnlyThenListedThenForced)
{
    Begin(Json::Value(Json::objectValue));
    EXPECT_EQ(hub.Call(L"INSTALLAPK", CComVariant(kGame)), S_OK);
    EXPECT_EQ(WaitPlayThread(), 0u);
    WaitRunsEnded(2);
    EXPECT_EQ(world.Commands(), (std::vector<std::string>{"hidemode", "install"}));
    EXPECT_TRUE(Events().empty()) << "a success without a Begin fires nothing";

    testsupport::LogCapture lines;
    EXPECT_EQ(hub.Call(L"STARTGAMEWITHKEY", CComVariant(kGame)), S_OK);
    EXPECT_EQ(WaitPlayThread(), 0u);
    WaitRunsEnded(3);
    WaitEvents(1);
    EXPECT_EQ(world.Commands(), (std::vector<std::string>{"hidemode", "install", "runapp"}));
    EXPECT_TRUE(lines.Has(L"apk installed already."));
    EXPECT_TRUE(lines.Has(L"updateVm:Apk_Install_Success"));
    EXPECT_EQ(Events(), std::vector<std::string>{"ApkRun com.brisko.game 1"});

    hub.sink.events.clear();
    SetNeedInstall("1");
    EXPECT_EQ(hub.Call(L"STARTGAMEWITHKEY", CComVariant(kGame)), S_OK);
    EXPECT_EQ(WaitPlayThread(), 0u);
    WaitRunsEnded(5);
    WaitEvents(1);
    EXPECT_EQ(world.Commands(), (std::vector<std::string>{"hidemode", "install", "runapp", "install", "runapp"}));
    EXPECT_EQ(Events(), std::vector<std::string>{"ApkRun com.brisko.game 1"});
}

// A failed install ends the sequence: no runapp, the script hears the failure
// and the player's window is told.
TEST_F(BlueHubTest, FailedInstallRunsNothing)
{
    Json::Value scenario(Json::objectValue);
    scenario["install"]["begin"] = true;
    scenario["install"]["result"] = "failed";
    Begin(scenario);
    PlayerWindow player(playerTitle);
    EXPECT_EQ(hub.Call(L"STARTGAMEWITHKEY", CComVariant(kGame)), S_OK);
    EXPECT_EQ(WaitPlayThread(), 0u);
    WaitRunsEnded(2);
    WaitEvents(2);
    EXPECT_EQ(world.Commands(), (std::vector<std::string>{"hidemode", "install"}));
    EXPECT_EQ(Events(), (std::vector<std::string>{"ApkInstall com.brisko.game 0", "ApkInstall com.brisko.game 2"}));
    ASSERT_EQ(player.posted.size(), 1u);
    EXPECT_EQ(player.posted[0].wParam, 3u);
}

// Guestdesk.dll hosted as the UI engine hosts it, the runtime found through
// its registry key (InstallDir without its trailing backslash): INIT starts the
// player in hide mode in another process, and its readiness reaches the
// script on the hub's thread.
TEST(BlueEndToEnd, InitStartsThePlayerAndAndroidReadyReachesTheScript)
{
    testsupport::FixtureTree tree(L"blue e2e");
    BlueWorld world(tree);
    const std::wstring program = tree.Program();
    for (const wchar_t* file : {L"hubprobe.exe", L"Guestdesk.dll", L"typecrate.dll"})
        ASSERT_TRUE(::CopyFileW(Built(file).c_str(), (program + file).c_str(), FALSE)) << Narrow(file);
    ASSERT_TRUE(::CopyFileW(BlueWorld::Library().c_str(), (program + L"Peerlink.dll").c_str(), FALSE));
    tree.Write(L"ZynConfig.ini", "[Setting]\r\nstat=0\r\n[Selector]\r\nmgrtype=1\r\n");

    common::unique_hkey key;
    ASSERT_EQ(::RegCreateKeyExW(HKEY_LOCAL_MACHINE, names::kBstRuntimeKey, 0, nullptr, 0,
                                KEY_SET_VALUE | names::kProductRegistryView, nullptr, key.put(), nullptr),
              ERROR_SUCCESS);
    auto removeKey = common::scope_exit([] {
        ::RegDeleteKeyExW(HKEY_LOCAL_MACHINE, names::kBstRuntimeKey, names::kProductRegistryView, 0);
    });
    const std::wstring install = world.installDir.substr(0, world.installDir.size() - 1);
    for (const auto& value : {std::make_pair(names::kValueBstInstallDir, install),
                              std::make_pair(names::kValueBstUserDataDir, world.userDataDir)})
        ASSERT_EQ(::RegSetValueExW(key.get(), value.first, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.second.c_str()),
                                   static_cast<DWORD>((value.second.size() + 1) * sizeof(wchar_t))),
                  ERROR_SUCCESS);
    key.reset();

    const atl_testing::ProcessResult r = atl_testing::RunProcess(
        Quote(program + L"hubprobe.exe") + L" Guestdesk.dll " + kClsidText +
            L" --timeout 30000 call init wait AndroidReady",
        program, 60000);
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, 0u) << r.output;
    EXPECT_NE(r.output.find("event AndroidReady p1=VT_I4:0 p2=VT_I4:0 thread=owner"), std::string::npos) << r.output;
    const std::vector<Json::Value> runs = world.Runs();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0]["raw"].asString(), "\"" + Narrow(world.ProgramPath()) + "\" Android hidemode");
    EXPECT_EQ(runs[0]["show"].asInt(), SW_HIDE);
    EXPECT_NE(runs[0]["pid"].asUInt(), ::GetCurrentProcessId());
}
