// The VirtualBox-based engine over the Hostrig stand-in: initialisation, check
// and repair, the firewall, play sequences, guest messages, uninstalls and a
// second Init. Each test runs in a process of its own (the stand-in and the
// typed-data library are process-wide).
#include "guestdesk/tests/geny_test_util.h"

#include "platform/tool_standins/testkit/standin_kit.h"

#include <gtest/gtest.h>

using namespace guestdesk_test;

namespace
{

using Strings = std::vector<std::string>;

const std::wstring kPackage = L"com.brisko.game";

// What the initialisation journals before it boots, in order.
const Strings kInitCalls = {"Init()", "get_vmCount()", "GetVmByIndex(0)", "get_ProcessPath()", "Advise()"};

Json::Value Object(std::initializer_list<std::pair<const char*, Json::Value>> items)
{
    Json::Value value(Json::objectValue);
    for (const auto& item : items) value[item.first] = item.second;
    return value;
}

// The stand-in's starting set of installed packages.
Json::Value Installed(const std::string& package)
{
    Json::Value list(Json::arrayValue);
    list.append(package);
    return list;
}

std::map<std::string, std::wstring> Game(const std::wstring& apk)
{
    return {{"pkg_name", kPackage}, {"apkPathName", apk}, {"data_package", L""}, {"x86", L""}};
}

} // namespace

// No library, a failing Init, no machine, no machine interface, no connection
// point and a failing Start: each ends with its log line, and no way out of the
// initialisation leaves a play sequence waiting.
TEST_F(GenyTest, InitialisationEndsWithItsLineOnEveryWayOut)
{
    struct Case
    {
        const char* name;
        Json::Value scenario;
        bool noLibrary;
        const wchar_t* line; // ERROR, or empty
        Strings trace;       // the journal, without sent messages
        Strings words;       // the reports
    };
    const Case cases[] = {
        {"no library", Json::Value(Json::objectValue), true, L"CoCreateInstanceFromDll failed! hr=0x80004005", {}, {}},
        {"Init fails", Object({{"hresults", Object({{"Init", "0x80004005"}})}}), false,
         L"Hostrig init failed! hr=0x80004005", {"Init()"}, {}},
        {"no machine", Object({{"vmCount", 0}}), false, L"get_vmCount failed!,vmcount=0", {"Init()", "get_vmCount()"},
         {}},
        {"no machine interface", Object({{"noVmInterface", true}}), false, L"GetVmByIndex failed!",
         {"Init()", "get_vmCount()", "GetVmByIndex(0)"}, {}},
        {"no connection point", Object({{"noConnectionPoint", true}}), false, L"AtlAdvise failed!",
         {"Init()", "get_vmCount()", "GetVmByIndex(0)", "get_ProcessPath()"}, {}},
        {"advise refused", Object({{"hresults", Object({{"Advise", "0x80004005"}})}}), false, L"AtlAdvise failed!",
         kInitCalls, {}},
        {"Start fails", Object({{"hresults", Object({{"Start", "0x80004005"}})}}), false, L"",
         {"Init()", "get_vmCount()", "GetVmByIndex(0)", "get_ProcessPath()", "Advise()", "Start(true)"},
         {"Vm_Init_Begin", "Vm_Init_Failed"}},
        {"up", Json::Value(Json::objectValue), false, L"",
         {"Init()", "get_vmCount()", "GetVmByIndex(0)", "get_ProcessPath()", "Advise()", "Start(true)"},
         {"Vm_Init_Begin", "Vm_Init_Success"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        world.hostrig.ClearJournal();
        guestdesk::GenyVmOptions options = world.Options();
        if (c.noLibrary) options.hostrigPath = (tree.Root() + L"Missing\\Hostrig.dll").c_str();
        ASSERT_TRUE(Start(c.scenario, std::move(options)));
        ASSERT_TRUE(world.hostrig.waitIdle(10000));
        Strings calls;
        for (const std::string& item : world.hostrig.Trace({"Unadvise"}))
            if (item.rfind("send:", 0) != 0) calls.push_back(item);
        EXPECT_EQ(calls, c.trace);
        EXPECT_EQ(callback.Words(), c.words);
        if (*c.line) EXPECT_TRUE(log.Has(c.line, log4cplus::ERROR_LOG_LEVEL));

        // Without a machine, a play sequence after the initialisation never
        // waits for it for ever, and reports nothing.
        if (c.trace.size() < 4)
        {
            testsupport::LogCapture play;
            tesk::sim_class::typecrate game = GameRecord(Game(L"C:\\Games\\com.brisko.game.apk"));
            callback.Clear();
            EXPECT_EQ(engine->installapk(game), 1);
            EXPECT_EQ(WaitPlayThread(), 0u);
            EXPECT_TRUE(play.Has(L"CmdStart[11]:  m_spVm Error! ", log4cplus::ERROR_LOG_LEVEL));
            EXPECT_TRUE(callback.Words(true).empty());
        }
    }
}

// The check, then up to five repairs with growing pauses, through the control
// tool's stand-in; the machine is booted whatever they gave.
TEST_F(GenyTest, CheckThenUpToFiveRepairs)
{
    struct Case
    {
        const char* name;
        int checkExit;
        int repairExit;
        bool secondRepairSucceeds;
        Strings verbs;
        std::vector<DWORD> sleeps;
    };
    const Case cases[] = {
        {"the check passes", 0, -1, false, {"check"}, {}},
        {"every repair fails", -1, -1, false, {"check", "repair", "repair", "repair", "repair", "repair"},
         {2000, 3000, 4000, 5000, 6000}},
        {"the second repair succeeds", -1, -1, true, {"check", "repair", "repair"}, {2000}},
    };
    const std::wstring tools = tree.Root() + L"Tools\\";
    ::CreateDirectoryW(tools.c_str(), nullptr);
    standins::ToolCopy tool = standins::ToolCopy::Guestctl(tools, L"GuestctlX64.exe");
    ASSERT_TRUE(tool.Install());
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ::DeleteFileW((tools + L"guestctl_standin.record.jsonl").c_str());
        auto scenarioWith = [&](int repairExit) {
            return Object({{"verbs", Object({{"check", Object({{"exit", c.checkExit}})},
                                            {"repair", Object({{"exit", repairExit}})}})}});
        };
        tool.WriteScenario(scenarioWith(c.repairExit));
        std::vector<DWORD> sleeps;
        guestdesk::GenyVmOptions options = world.Options();
        options.vboxTool.toolFolder = tools.c_str();
        options.sleep = [&](DWORD ms) {
            sleeps.push_back(ms);
            if (c.secondRepairSucceeds) tool.WriteScenario(scenarioWith(0));
        };
        world.hostrig.ClearJournal();
        ASSERT_TRUE(Start(Json::Value(Json::objectValue), std::move(options)));
        Strings verbs;
        for (const Json::Value& run : tool.Records()) verbs.push_back(Utf8(standins::RecordArgs(run).at(0)));
        EXPECT_EQ(verbs, c.verbs);
        EXPECT_EQ(sleeps, c.sleeps);
        EXPECT_EQ(callback.Words(), (Strings{"Vm_Init_Begin", "Vm_Init_Success"}));
        EXPECT_EQ(world.hostrig.Calls("Start").size(), 1u);
    }
}

// The machine's program is authorised under its file name unless it is
// authorised and enabled already; a failing call is logged and the machine
// boots all the same.
TEST_F(GenyTest, FirewallAuthorisesTheMachinesProgram)
{
    using Program = FirewallState::Program;
    struct Case
    {
        const char* name;
        Program program;
        HRESULT add;
        const char* processPath;
        std::vector<std::wstring> added; // image|name
        const wchar_t* line;
    };
    const Case cases[] = {
        {"enabled", Program::Enabled, S_OK, "C:\\Hostrig\\HostrigPlayer.exe", {},
         L"Authorized application C:\\Hostrig\\HostrigPlayer.exe is enabled in the firewall."},
        {"disabled", Program::Disabled, S_OK, "C:\\Hostrig\\HostrigPlayer.exe",
         {L"C:\\Hostrig\\HostrigPlayer.exe|HostrigPlayer.exe"},
         L"Authorized application C:\\Hostrig\\HostrigPlayer.exe is now enabled in the firewall."},
        {"missing", Program::Missing, S_OK, "D:\\VM\\player.exe", {L"D:\\VM\\player.exe|player.exe"},
         L"Authorized application D:\\VM\\player.exe is disabled in the firewall."},
        {"Add fails", Program::Missing, E_ACCESSDENIED, "C:\\Hostrig\\HostrigPlayer.exe", {},
         L"Add failed: 0x80070005"},
        {"no file name", Program::Missing, S_OK, "C:\\Hostrig\\", {}, L"SysAllocString failed: 0x8007000e"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        testsupport::LogCapture lines;
        world.firewall->program = c.program;
        world.firewall->addResult = c.add;
        world.firewall->added.clear();
        ASSERT_TRUE(Start(Object({{"processPath", c.processPath}})));
        std::vector<std::wstring> added;
        for (const auto& a : world.firewall->added) added.push_back(a.image + L"|" + a.name);
        EXPECT_EQ(added, c.added);
        EXPECT_TRUE(lines.Has(c.line, log4cplus::INFO_LOG_LEVEL)) << Utf8(c.line);
        EXPECT_EQ(lines.Has(L"WindowsFirewallAddApp failed: ", log4cplus::INFO_LOG_LEVEL),
                  c.added.empty() && c.program != Program::Enabled);
        EXPECT_EQ(callback.Words(), (Strings{"Vm_Init_Begin", "Vm_Init_Success"}));
    }

    // Wine's own firewall objects: whatever they answer, the machine boots.
    ASSERT_TRUE(Start(Json::Value(Json::objectValue), [&] {
        guestdesk::GenyVmOptions options = world.Options();
        options.firewall = guestdesk::firewall::FirewallFactory::System();
        return options;
    }()));
    EXPECT_EQ(callback.Words(), (Strings{"Vm_Init_Begin", "Vm_Init_Success"}));
}

// Play sequences: the calls in the journal, in order, with the guest's
// answers, and the reports; the same whether the guest answers inside the
// calls or from its own thread.
TEST_F(GenyTest, PlaySequences)
{
    const std::wstring apk = L"C:\\Games\\com.brisko.game.apk";
    const std::string pkg = Utf8(kPackage);
    const std::string apkText = Utf8(apk);
    struct Case
    {
        const char* name;
        Json::Value scenario;
        std::map<std::string, std::wstring> game;
        bool onlyInstall;
        Strings trace;
        Strings words;
    };
    auto game = [&](std::initializer_list<std::pair<const std::string, std::wstring>> extra) {
        std::map<std::string, std::wstring> g = Game(apk);
        for (const auto& e : extra) g[e.first] = e.second;
        return g;
    };
    const Strings playWords = {"Apk_Install_Begin", "Apk_Install_Success", "Apk_Play_Begin", "Apk_Play_Success"};
    const std::vector<Case> cases = {
        {"play an x86 game",
         Json::Value(Json::objectValue),
         game({{"x86", L"x86"}}),
         false,
         {"Start(false)", "send:ANDROIDREADY", "IsApkInstalled(" + pkg + ")", "send:NOAPK " + pkg,
          "SetGuestProperty(gamepane.use.intelabei,true)", "InstallApk(" + apkText + ")", "send:INSTLL_RESULT " + pkg,
          "StartApk(" + pkg + ")", "send:RUN_RESULT ok", "send:RUNAPP " + pkg},
         playWords},
        {"x86 only when exactly so",
         Json::Value(Json::objectValue),
         game({{"x86", L"X86"}}),
         false,
         {"Start(false)", "send:ANDROIDREADY", "IsApkInstalled(" + pkg + ")", "send:NOAPK " + pkg,
          "SetGuestProperty(gamepane.use.intelabei,false)", "InstallApk(" + apkText + ")",
          "send:INSTLL_RESULT " + pkg, "StartApk(" + pkg + ")", "send:RUN_RESULT ok", "send:RUNAPP " + pkg},
         playWords},
        {"install only",
         Json::Value(Json::objectValue),
         game({}),
         true,
         {"IsApkInstalled(" + pkg + ")", "send:NOAPK " + pkg, "SetGuestProperty(gamepane.use.intelabei,false)",
          "InstallApk(" + apkText + ")", "send:INSTLL_RESULT " + pkg},
         {"Apk_Install_Begin", "Apk_Install_Success"}},
        {"installed already",
         Object({{"installed", Installed(pkg)}}),
         game({}),
         false,
         {"Start(false)", "send:ANDROIDREADY", "IsApkInstalled(" + pkg + ")", "send:HASAPK " + pkg,
          "StartApk(" + pkg + ")", "send:RUN_RESULT ok", "send:RUNAPP " + pkg},
         {"Apk_Play_Begin", "Apk_Play_Success"}},
        {"forced: no query, installed again",
         Object({{"installed", Installed(pkg)}}),
         game({{"bForceInstall", L"1"}}),
         false,
         {"Start(false)", "send:ANDROIDREADY", "SetGuestProperty(gamepane.use.intelabei,false)",
          "InstallApk(" + apkText + ")", "send:INSTLL_RESULT " + pkg, "StartApk(" + pkg + ")", "send:RUN_RESULT ok",
          "send:RUNAPP " + pkg},
         playWords},
        {"no answer to the query counts as installed",
         Object({{"query", "silent"}}),
         game({}),
         false,
         {"Start(false)", "send:ANDROIDREADY", "IsApkInstalled(" + pkg + ")", "StartApk(" + pkg + ")",
          "send:RUN_RESULT ok", "send:RUNAPP " + pkg},
         {"Apk_Play_Begin", "Apk_Play_Success"}},
        {"the guest installed another package",
         Object({{"installReports", "com.other"}}),
         game({}),
         false,
         {"Start(false)", "send:ANDROIDREADY", "IsApkInstalled(" + pkg + ")", "send:NOAPK " + pkg,
          "SetGuestProperty(gamepane.use.intelabei,false)", "InstallApk(" + apkText + ")",
          "send:INSTLL_RESULT com.other"},
         {"Apk_Install_Begin", "Apk_Install_Failed"}},
        {"the game does not start",
         Object({{"run", "fail"}}),
         game({}),
         false,
         {"Start(false)", "send:ANDROIDREADY", "IsApkInstalled(" + pkg + ")", "send:NOAPK " + pkg,
          "SetGuestProperty(gamepane.use.intelabei,false)", "InstallApk(" + apkText + ")",
          "send:INSTLL_RESULT " + pkg, "StartApk(" + pkg + ")", "send:RUN_RESULT fail"},
         {"Apk_Install_Begin", "Apk_Install_Success", "Apk_Play_Begin", "Apk_Play_Failed"}},
    };
    for (bool synchronous : {false, true})
    {
        for (const Case& c : cases)
        {
            SCOPED_TRACE(std::string(c.name) + (synchronous ? ", synchronous" : ", threaded"));
            Json::Value scenario = c.scenario;
            scenario["synchronous"] = synchronous;
            StartReady(scenario);
            // A sequence that starts the machine waits for its "ANDROIDREADY".
            if (!c.onlyInstall) ForgetAndroidReady();
            Settle();
            tesk::sim_class::typecrate record = GameRecord(c.game);
            EXPECT_EQ(c.onlyInstall ? engine->installapk(record) : engine->playgame(record), 1);
            EXPECT_EQ(WaitPlayThread(), 0u);
            ASSERT_TRUE(world.hostrig.waitIdle(10000));
            EXPECT_EQ(world.hostrig.Trace(), c.trace);
            EXPECT_EQ(callback.Words(), c.words);
            for (const RecordingCallback::Status& s : callback.Statuses()) EXPECT_EQ(s.package, kPackage);
            // Each install hands the data package to the hub too.
            const size_t installs = world.hostrig.Calls("InstallApk").size();
            EXPECT_EQ(callback.DataPackages().size(), installs);
        }
    }
}

// A request while a play thread runs is refused (installapk still marks its
// record); "HIDEGAMEPANE" makes the running thread end by itself, and the next
// request is taken.
TEST_F(GenyTest, BusyPlayThreadRefusesUntilItEndsByItself)
{
    StartReady();
    ForgetAndroidReady();
    Settle();
    // An install waits for Android, which does not come.
    tesk::sim_class::typecrate first = GameRecord(Game(L"C:\\Games\\a.apk"));
    ASSERT_EQ(engine->installapk(first), 1);
    common::unique_handle thread = engine->PlayThreadForTest();
    ASSERT_TRUE(thread);
    EXPECT_TRUE(testsupport::PumpUntil([&] { return log.Has(L"Start to wait android ready"); }, 5000));

    tesk::sim_class::typecrate second = GameRecord(Game(L"C:\\Games\\b.apk"));
    EXPECT_EQ(engine->installapk(second), 1);
    EXPECT_TRUE(log.Has(L"m_playgameHandle thread not end!!!", log4cplus::WARN_LOG_LEVEL));
    std::wstring onlyInstall;
    second.GetMapItem("onlyInstall").GetText(onlyInstall);
    EXPECT_EQ(onlyInstall, L"1");

    ASSERT_TRUE(world.hostrig.Fire(L"HIDEGAMEPANE"));
    ASSERT_EQ(::WaitForSingleObject(thread.get(), 2000), WAIT_OBJECT_0);
    DWORD code = 0xFFFFFFFE;
    ::GetExitCodeThread(thread.get(), &code);
    EXPECT_EQ(code, 0u) << "the thread returned by itself";
    EXPECT_TRUE(log.Has(L"WaitAndroidReady false. "));
    EXPECT_TRUE(log.Has(L"CmdStart[13]:  Start WaitAndroidReady Error! ", log4cplus::ERROR_LOG_LEVEL));
    EXPECT_TRUE(world.hostrig.Calls("IsApkInstalled").empty());

    // The next request is taken: it starts the machine and plays.
    ASSERT_TRUE(world.hostrig.waitIdle(10000));
    tesk::sim_class::typecrate third = GameRecord(Game(L"C:\\Games\\com.brisko.game.apk"));
    EXPECT_EQ(engine->playgame(third), 1);
    EXPECT_EQ(WaitPlayThread(), 0u);
    ASSERT_TRUE(world.hostrig.waitIdle(10000));
    EXPECT_EQ(world.hostrig.Calls("Start").size(), 1u);
    EXPECT_EQ(callback.Words().back(), "Apk_Play_Success");
}

// Guest messages: the foreground game, crashes of the player, what is ignored,
// and names in any case; the same through the stand-in's thread and inside
// the caller's.
TEST_F(GenyTest, GuestMessages)
{
    for (bool synchronous : {false, true})
    {
        SCOPED_TRACE(synchronous ? "synchronous" : "threaded");
        StartReady(Object({{"synchronous", synchronous}}));
        auto fire = [&](const wchar_t* name, const wchar_t* argument) {
            ASSERT_TRUE(world.hostrig.Fire(name, argument));
            ASSERT_TRUE(world.hostrig.waitIdle(10000));
        };

        // The foreground: A, A, B, then the launcher, twice.
        fire(L"RUNAPP", L"com.a");
        fire(L"runapp", L"com.a");
        fire(L"RunApp", L"com.b");
        fire(L"RUNAPP", L"com.android.launcher3");
        fire(L"RUNAPP", L"com.android.launcher3");
        std::vector<std::pair<std::string, std::wstring>> exited;
        for (const auto& s : callback.Statuses()) exited.emplace_back(s.word, s.package);
        EXPECT_EQ(exited, (std::vector<std::pair<std::string, std::wstring>>{{"Apk_Exited", L"com.a"},
                                                                             {"Apk_Exited", L"com.b"}}));

        // Not a BSTR, and a name not in the table: nothing.
        Settle();
        ASSERT_TRUE(world.hostrig.Fire(L"RUNAPP", CComVariant(7)));
        fire(L"NOSUCHMESSAGE", L"x");
        fire(L"RUNAPP", L"com.c");
        fire(L"RUNAPP", L"com.android.launcher");
        EXPECT_EQ(callback.Words(), Strings{"Apk_Exited"}) << "com.c only";
        EXPECT_EQ(engine->OnNotify(L"RUNAPP", CComVariant(7), CComVariant()), 1);
        EXPECT_EQ(engine->OnNotify(L"NOSUCHMESSAGE", CComVariant(L"x"), CComVariant()), 0);

        // A crash with nothing in front boots the machine again.
        Settle();
        fire(L"GAMEPANE_CRASH", L"Restart");
        EXPECT_EQ(world.hostrig.Trace(), (Strings{"send:GAMEPANE_CRASH Restart", "Start(true)", "send:ANDROIDREADY"}));

        // With a game in front it is played again.
        tesk::sim_class::typecrate record = GameRecord(Game(L"C:\\Games\\com.brisko.game.apk"));
        ASSERT_EQ(engine->playgame(record), 1);
        EXPECT_EQ(WaitPlayThread(), 0u);
        ASSERT_TRUE(world.hostrig.waitIdle(10000));
        ASSERT_TRUE(callback.WaitFor("Apk_Play_Success"));
        Settle();
        fire(L"GAMEPANE_CRASH", L"restart");
        EXPECT_EQ(WaitPlayThread(), 0u);
        ASSERT_TRUE(world.hostrig.waitIdle(10000));
        EXPECT_EQ(world.hostrig.Calls("Start").size(), 1u);
        EXPECT_EQ(world.hostrig.Calls("StartApk").size(), 1u) << "the game in front started again";

        // Any other argument only makes the next sequence wait for Android.
        fire(L"GAMEPANE_CRASH", L"closed");
        Settle();
        ASSERT_EQ(engine->installapk(record), 1);
        testsupport::PumpFor(300);
        EXPECT_TRUE(world.hostrig.Calls("IsApkInstalled").empty()) << "waiting for Android";
        fire(L"ANDROIDREADY", L"");
        EXPECT_EQ(WaitPlayThread(), 0u);
        ASSERT_TRUE(world.hostrig.waitIdle(10000));
        EXPECT_EQ(world.hostrig.Calls("IsApkInstalled").size(), 1u);
    }
}

// Uninstalls queue up for one thread, in order; a resolution goes to the
// machine only when both values are above 0.
TEST_F(GenyTest, UninstallQueueAndResolution)
{
    StartReady();
    ForgetAndroidReady();
    Settle();
    tesk::sim_class::typecrate a = GameRecord({{"pkg_name", L"com.a"}});
    tesk::sim_class::typecrate b = GameRecord({{"pkg_name", L"com.b"}});
    EXPECT_EQ(engine->uninstallapk(a), 1);
    EXPECT_EQ(engine->uninstallapk(b), 1);
    EXPECT_TRUE(log.Has(L"m_hThreadUninstallGame thread not end!!!", log4cplus::WARN_LOG_LEVEL));
    ASSERT_TRUE(world.hostrig.Fire(L"ANDROIDREADY"));
    ASSERT_TRUE(testsupport::PumpUntil([&] { return world.hostrig.Calls("UninstallApk").size() == 2; }, 10000));
    ASSERT_TRUE(world.hostrig.waitIdle(10000));
    const std::vector<Json::Value> calls = world.hostrig.Calls("UninstallApk");
    EXPECT_EQ(calls[0]["args"][0].asString(), "com.a");
    EXPECT_EQ(calls[1]["args"][0].asString(), "com.b");
    EXPECT_EQ(calls[0]["thread"], calls[1]["thread"]) << "one thread";
    std::vector<std::pair<std::string, std::wstring>> begun;
    for (const auto& s : callback.Statuses())
        if (s.word != "Vm_Android_Ready") begun.emplace_back(s.word, s.package);
    EXPECT_EQ(begun, (std::vector<std::pair<std::string, std::wstring>>{{"Apk_uninstall_Begin", L"com.a"},
                                                                       {"Apk_uninstall_Begin", L"com.b"}}));
    EXPECT_TRUE(testsupport::PumpUntil([&] { return log.Has(L"uninstall apk: end: Name:com.b"); }, 5000));

    // A later request after the thread ended gets a thread of its own.
    tesk::sim_class::typecrate c = GameRecord({{"pkg_name", L"com.c"}});
    EXPECT_EQ(engine->uninstallapk(c), 1);
    ASSERT_TRUE(testsupport::PumpUntil([&] { return world.hostrig.Calls("UninstallApk").size() == 3; }, 10000));

    struct Resolution
    {
        int x, y;
        bool called;
    };
    for (const Resolution& r : {Resolution{0, 600, false}, Resolution{800, 0, false}, Resolution{-1, 600, false},
                                Resolution{800, 600, true}})
    {
        world.hostrig.ClearJournal();
        tesk::sim_class::typecrate record;
        record.GetMapItem("xpixel").PutValue(CComVariant(r.x));
        record.GetMapItem("ypixel").PutValue(CComVariant(r.y));
        EXPECT_EQ(engine->SetResolution(record), 1);
        EXPECT_EQ(world.hostrig.Trace(),
                  r.called ? Strings{"SetResolution(" + std::to_string(r.x) + "," + std::to_string(r.y) + ")"}
                           : Strings{});
    }
}

// A second Init while the first one's machine is up adds nothing; after one
// that found no machine it tries again.
TEST_F(GenyTest, SecondInit)
{
    StartReady();
    EXPECT_EQ(engine->Init(), 1);
    EXPECT_TRUE(log.Has(L"already initialised", log4cplus::INFO_LOG_LEVEL));
    ASSERT_TRUE(world.hostrig.waitIdle(10000));
    EXPECT_TRUE(world.hostrig.Calls("Init").empty());
    EXPECT_TRUE(world.hostrig.Calls("Advise").empty());

    ASSERT_TRUE(Start(Object({{"vmCount", 0}})));
    world.hostrig.Scenario(Json::Value(Json::objectValue));
    world.hostrig.ClearJournal();
    EXPECT_EQ(engine->Init(), 1);
    ASSERT_TRUE(engine->WaitInitThreadForTest(20000));
    ASSERT_TRUE(callback.WaitFor("Vm_Init_Success"));
    EXPECT_EQ(world.hostrig.Calls("Init").size(), 1u);
    EXPECT_EQ(world.hostrig.Calls("Advise").size(), 1u);
}
