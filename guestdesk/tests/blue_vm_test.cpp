// The BlueStacks-based engine on its own: the player's command lines as the
// player stand-in records them, texts that must not reach a command line, the
// runtime's folders missing, the app list, the records Peerlink delivers and
// the play thread's bounds.
#include "guestdesk/tests/blue_test_util.h"

#include "platform/peerlink/test_peer.h"
#include "testsupport/LogCapture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

using namespace guestdesk_test;

namespace
{

std::string Quote(const std::string& text)
{
    return "\"" + text + "\"";
}

// A BEN-encoded record as the player sends it.
std::string BenRecord(int command, const std::string& word, const std::string& package)
{
    tesk::sim_class::typecrate record;
    record.GetMapItem("CmdID").PutValue(CComVariant(static_cast<LONG>(command)));
    record.GetMapItem("updateVmStatus").SetTextA(word.c_str());
    record.GetMapItem("pkg_name").SetTextA(package.c_str());
    record.GetMapItem("extra").SetTextA("kept");
    record.SetFormat(2);
    std::string bytes;
    EXPECT_TRUE(record.EncodeToString(bytes));
    return bytes;
}

class BlueTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(LoadTypecrateDll(Built(L"typecrate.dll").c_str())); }
    void TearDown() override { Stop(); }

    // A new engine, initialised; with `ready` once the player reported
    // Android ready (its report then cleared).
    void Start(guestdesk::BlueVmOptions options, bool ready = true)
    {
        engine = std::make_unique<CBlueVm>(std::move(options));
        engine->SetCallBack(&callback);
        engine->Init();
        ASSERT_TRUE(engine->WaitInitThreadsForTest(10000));
        if (!ready) return;
        ASSERT_TRUE(callback.WaitFor("Vm_Android_Ready"));
        callback.Clear();
    }
    void Start() { Start(world.Options()); }

    // The play thread's exit code once it ended.
    DWORD WaitPlayThread(DWORD ms = 20000)
    {
        return WaitThreadEnded(engine->PlayThreadForTest(), ms);
    }

    // Until every player run so far has ended (it holds peer id 102).
    void WaitPlayersEnded()
    {
        for (const Json::Value& run : world.Runs())
        {
            common::unique_handle process(::OpenProcess(SYNCHRONIZE, FALSE, run["pid"].asUInt()));
            if (process) ::WaitForSingleObject(process.get(), 15000);
        }
    }

    // No player run of this test outlives it: a late record would reach the
    // next test's engine.
    void Stop()
    {
        WaitPlayersEnded();
        engine.reset();
    }

    std::string Program() const { return Quote(Narrow(world.ProgramPath())); }

    testsupport::LogCapture log;
    testsupport::FixtureTree tree;
    BlueWorld world{tree};
    BlueCallback callback;
    std::unique_ptr<CBlueVm> engine;
};

} // namespace

// Each command as the player receives it: the program quoted, the texts
// quoted, hidden but for the install. The engine is peer 101 towards 101,
// 102 and 103.
TEST_F(BlueTest, PlayerCommandLines)
{
    Start();
    std::vector<Json::Value> runs = world.Runs();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0]["raw"].asString(), Program() + " Android hidemode");
    EXPECT_EQ(runs[0]["show"].asInt(), SW_HIDE);

    std::ifstream in{std::filesystem::path(PeerlinkJournal())};
    std::stringstream journal;
    journal << in.rdbuf();
    EXPECT_NE(journal.str().find("create 101 101,102,103 0x00000000\nadvise 101 0x00000000\n"), std::string::npos)
        << journal.str();

    const struct
    {
        const wchar_t* importType; // null: none
        const char* written;
    } installs[] = {{L"X86", "arm"}, {nullptr, "arm"}, {L"x86", "x86"}, {L"arm", "arm"}};
    int n = 0;
    for (const auto& c : installs)
    {
        const std::wstring apk = tree.Root() + L"Games\\com.case" + std::to_wstring(++n) + L".apk";
        SCOPED_TRACE(Narrow(apk));
        auto record = GameRecord({{"pkg_name", L"com.case" + std::to_wstring(n)}, {"apkPathName", apk}});
        if (c.importType) record.GetMapItem("importType").SetText(c.importType);
        EXPECT_EQ(engine->installapk(record), 1);
        EXPECT_EQ(WaitPlayThread(), 0u);
        runs = world.Runs();
        ASSERT_EQ(runs.size(), 1u + n);
        EXPECT_EQ(runs.back()["raw"].asString(),
                  Program() + " Android install " + Quote(Narrow(apk)) + " " + Quote(c.written) + " \"hidemode\"");
        EXPECT_EQ(runs.back()["show"].asInt(), SW_SHOW);
    }
    // Installed only: no runapp followed.
    EXPECT_EQ(world.Commands(), (std::vector<std::string>{"hidemode", "install", "install", "install", "install"}));
    EXPECT_EQ(callback.dataPackages, 4);

    auto game = GameRecord({{"pkg_name", L"com.brisko.game"}, {"activity_name", L"com.brisko.game.Main$Inner"}});
    // Each player process records its own run, so two started back to back may
    // record in either order: the uninstall is asked for once the start is recorded.
    EXPECT_EQ(engine->startapk(game), 1);
    ASSERT_TRUE(world.WaitRuns(6u));
    EXPECT_EQ(engine->uninstallapk(game), 1);
    ASSERT_TRUE(world.WaitRuns(7u));
    runs = world.Runs();
    EXPECT_EQ(runs[5]["raw"].asString(), Program() + " Android runapp \"com.brisko.game\" \"com.brisko.game.Main$Inner\"");
    EXPECT_EQ(runs[5]["show"].asInt(), SW_HIDE);
    EXPECT_EQ(runs[6]["raw"].asString(), Program() + " Android uninstall \"com.brisko.game\" silent");
    EXPECT_EQ(runs[6]["show"].asInt(), SW_HIDE);
}

// A text that could leave its quotes never reaches the player: nothing starts
// and the operation answers 0 (an install ends the play sequence).
TEST_F(BlueTest, TextsThatCouldLeaveTheirQuotesStartNothing)
{
    Start();
    const struct
    {
        const char* what;
        std::map<std::string, std::wstring> items;
    } cases[] = {
        {"package with a quote", {{"pkg_name", L"com.a\" x"}, {"activity_name", L"Main"}}},
        {"activity with a space", {{"pkg_name", L"com.a"}, {"activity_name", L"Main x"}}},
        {"empty package", {{"pkg_name", L""}, {"activity_name", L"Main"}}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        auto record = GameRecord(c.items);
        EXPECT_EQ(engine->startapk(record), 0);
        if (c.items.at("activity_name") == L"Main") EXPECT_EQ(engine->uninstallapk(record), 0);
    }
    // An APK path with a quote: no install, so no runapp either.
    auto game = GameRecord({{"pkg_name", L"com.a"}, {"activity_name", L"Main"}, {"bForceInstall", L"1"},
                            {"apkPathName", L"C:\\Games\\a\" -x \".apk"}});
    EXPECT_EQ(engine->playgame(game), 0);
    EXPECT_EQ(WaitPlayThread(), 0u);
    EXPECT_TRUE(log.Has(L"install apk failed"));
    EXPECT_TRUE(log.Has(L"startapk failed."));
    EXPECT_EQ(world.Commands(), std::vector<std::string>{"hidemode"});
    EXPECT_TRUE(callback.Words().empty());
}

// Without the runtime's folders (no registry key, or a folder that is not
// absolute) nothing is started and nothing is searched for relative to the
// current folder, where a planted player waits in vain.
TEST_F(BlueTest, WithoutUsableFoldersNothingStarts)
{
    const std::wstring planted = tree.Root() + L"Current\\";
    ::CreateDirectoryW(planted.c_str(), nullptr);
    standins::ToolCopy sentinel = standins::ToolCopy::GamepaneBst(planted);
    ASSERT_TRUE(sentinel.Install());
    ::CreateDirectoryW((planted + L"Bst").c_str(), nullptr);
    standins::ToolCopy relative = standins::ToolCopy::GamepaneBst(planted + L"Bst");
    ASSERT_TRUE(relative.Install());
    WriteFile(planted + L"UserData\\Gadget\\apps.json", "{\"apps\":[\"com.a\"]}");
    WriteFile(planted + L"BstData\\UserData\\Gadget\\apps.json", "{\"apps\":[\"com.a\"]}");

    wchar_t previous[MAX_PATH] = {};
    ::GetCurrentDirectoryW(MAX_PATH, previous);
    ASSERT_TRUE(::SetCurrentDirectoryW(planted.c_str()));
    const std::pair<const wchar_t*, const wchar_t*> folders[] = {{L"", L""}, {L"BstData\\", L"Bst\\"}};
    for (const auto& f : folders)
    {
        SCOPED_TRACE(Narrow(f.second));
        guestdesk::BlueVmOptions options = world.Options();
        options.readFolders = [f](CStringW& userData, CStringW& install) {
            userData = f.first;
            install = f.second;
        };
        options.androidReadyWaitMs = 300;
        Start(options, false);
        auto game = GameRecord({{"pkg_name", L"com.a"}, {"activity_name", L"Main"}});
        EXPECT_EQ(engine->checkapkInstalled(game), 0);
        EXPECT_EQ(engine->startapk(game), 0);
        EXPECT_EQ(engine->uninstallapk(game), 0);
        EXPECT_EQ(engine->playgame(game), 0);
        EXPECT_EQ(WaitPlayThread(), 2u);
        EXPECT_TRUE(log.Has(L"startvm failed.", log4cplus::ERROR_LOG_LEVEL));
        Stop();
    }
    ::SetCurrentDirectoryW(previous);
    ::Sleep(200);
    EXPECT_TRUE(sentinel.Records().empty());
    EXPECT_TRUE(relative.Records().empty());
    EXPECT_TRUE(world.Runs().empty());
}

// The app list holds a package only under its own quoted name; a list held
// open for writing by the runtime is still read.
TEST_F(BlueTest, AppListNamesThePackageInQuotes)
{
    Start();
    const struct
    {
        const char* list; // null: no file
        const wchar_t* package;
        int installed;
    } cases[] = {
        {"{\"apps\":[\"com.ab\"]}", L"com.a", 0},
        {"{\"apps\":[\"com.ab\",\"com.a\"]}", L"com.a", 1},
        {"[{\"package\":\"com.a\",\"version\":3}]", L"com.a", 1},
        {"{\"apps\":[\"xcom.a\"]}", L"com.a", 0},
        {"{\"apps\":[\"com.a\"]}", L"", 0},
        {nullptr, L"com.a", 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.list ? c.list : "no file");
        ::DeleteFileW(world.AppList().c_str());
        if (c.list) WriteFile(world.AppList(), c.list);
        auto record = GameRecord({{"pkg_name", c.package}});
        EXPECT_EQ(engine->checkapkInstalled(record), c.installed);
    }
    WriteFile(world.AppList(), "{\"apps\":[\"com.held\"]}");
    common::unique_hfile writer(::CreateFileW(world.AppList().c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(writer);
    auto held = GameRecord({{"pkg_name", L"com.held"}});
    EXPECT_EQ(engine->checkapkInstalled(held), 1);
    EXPECT_TRUE(log.Has(L"check installed end: com.held 1"));
}

// What Peerlink hands the sink: status records of the runtime's peers go to the
// hub unchanged; other commands, other senders and undecodable bytes do not.
TEST_F(BlueTest, ReceivedRecords)
{
    Start();
    peerlink::IPeerlinkEvent& sink = *engine;
    const char* words[] = {"Vm_Init_Begin",   "Vm_Init_Success",    "Vm_Init_Failed",     "Vm_Android_Ready",
                           "Apk_Install_Begin", "Apk_Install_Success", "Apk_Install_Failed", "Apk_Play_Begin",
                           "Apk_Play_Success", "Apk_Play_Failed",    "Apk_uninstall_Begin", "Apk_Exited",
                           "Something_Else"};
    for (const char* word : words)
    {
        SCOPED_TRACE(word);
        callback.Clear();
        const std::string bytes = BenRecord(10001, word, "com.r");
        tesk::sim_class::typecrate sent;
        sent.SetFormat(2);
        ASSERT_EQ(sent.Decode(bytes), 0u);
        EXPECT_EQ(sink.OnReceiveData(102, bytes.data(), static_cast<LONG>(bytes.size())), S_OK);
        const auto statuses = callback.Statuses();
        ASSERT_EQ(statuses.size(), 1u);
        EXPECT_EQ(statuses[0].word, word);
        EXPECT_EQ(statuses[0].json, RecordJson(sent));
    }

    callback.Clear();
    const std::string status = BenRecord(10001, "Apk_Play_Success", "com.r");
    const std::string other = BenRecord(10002, "Apk_Play_Success", "com.r");
    const std::string garbage = "\xff\x01not ben";
    const struct
    {
        const char* what;
        LONG sender;
        const char* data;
        LONG size;
        HRESULT answer;
    } dropped[] = {
        {"another command", 103, other.data(), static_cast<LONG>(other.size()), S_OK},
        {"another sender", 150, status.data(), static_cast<LONG>(status.size()), S_OK},
        {"undecodable", 101, garbage.data(), static_cast<LONG>(garbage.size()), E_FAIL},
        {"cut short", 102, status.data(), static_cast<LONG>(status.size() - 3), E_FAIL},
        {"no data", 102, nullptr, static_cast<LONG>(status.size()), E_FAIL},
        {"no size", 102, status.data(), 0, E_FAIL},
    };
    for (const auto& c : dropped)
    {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(sink.OnReceiveData(c.sender, c.data, c.size), c.answer);
    }
    EXPECT_TRUE(callback.Statuses().empty());
    EXPECT_EQ(sink.OnSendFailed(0, 102, E_FAIL), S_OK);

    // A buffer above 4 GiB is read at its whole address.
    void* high = ::VirtualAlloc(nullptr, 65536, MEM_RESERVE | MEM_COMMIT | MEM_TOP_DOWN, PAGE_READWRITE);
    ASSERT_NE(high, nullptr);
    EXPECT_GT(reinterpret_cast<ULONG_PTR>(high), 0xFFFFFFFFull);
    std::memcpy(high, status.data(), status.size());
    EXPECT_EQ(sink.OnReceiveData(102, static_cast<const char*>(high), static_cast<LONG>(status.size())), S_OK);
    ::VirtualFree(high, 0, MEM_RELEASE);
    EXPECT_EQ(callback.Words(), std::vector<std::string>{"Apk_Play_Success"});

    // Through the Peerlink stand-in from the player's peer id: on its
    // delivery thread.
    callback.Clear();
    WaitPlayersEnded();
    peerlink_standin::TestPeer player(BlueWorld::Library(), 102, 101);
    ASSERT_EQ(player.hr, S_OK);
    ASSERT_EQ(player.SendBytes(status), S_OK);
    ASSERT_TRUE(callback.WaitFor("Apk_Play_Success"));
    EXPECT_NE(callback.Statuses()[0].thread, ::GetCurrentThreadId());
}

// Without Android's readiness the play thread ends with exit code 2 after its
// bound: no status word, no player command.
TEST_F(BlueTest, AndroidNotReadyEndsThePlayThread)
{
    Json::Value scenario(Json::objectValue);
    scenario["sendReady"] = false;
    world.Scenario(scenario);
    guestdesk::BlueVmOptions options = world.Options();
    options.androidReadyWaitMs = 500;
    Start(options, false);
    auto game = GameRecord({{"pkg_name", L"com.a"}, {"activity_name", L"Main"}, {"apkPathName", L"C:\\a.apk"}});
    EXPECT_EQ(engine->playgame(game), 0);
    EXPECT_EQ(WaitPlayThread(), 2u);
    EXPECT_TRUE(log.Has(L"Wait m_hHandleAndroidReady failed!", log4cplus::ERROR_LOG_LEVEL));
    EXPECT_TRUE(callback.Words().empty());
    // Nothing waited for the readiness the player sends after recording its
    // run, so its record may still be on the way.
    ASSERT_TRUE(world.WaitRuns(1u));
    EXPECT_EQ(world.Commands(), std::vector<std::string>{"hidemode"});
}

// An install whose result never comes holds the one play thread until its
// bound: requests meanwhile are refused (playgame still answers 0, installapk
// 1), and a second Init starts the player again but keeps the thread.
TEST_F(BlueTest, SilentInstallHoldsTheOnePlayThreadUntilItsBound)
{
    Json::Value scenario(Json::objectValue);
    scenario["install"]["result"] = "silent";
    world.Scenario(scenario);
    guestdesk::BlueVmOptions options = world.Options();
    options.installWaitMs = 2000;
    Start(options);
    auto game = GameRecord({{"pkg_name", L"com.a"}, {"activity_name", L"Main"}, {"apkPathName", L"C:\\a.apk"}});
    EXPECT_EQ(engine->playgame(game), 0);
    ASSERT_TRUE(world.WaitRuns(2u));
    common::unique_handle first = engine->PlayThreadForTest();
    ASSERT_TRUE(first);

    EXPECT_EQ(engine->playgame(game), 0);
    EXPECT_EQ(engine->installapk(game), 1);
    EXPECT_TRUE(log.Has(L"m_playgameHandle thread not end!!!", log4cplus::WARN_LOG_LEVEL));
    EXPECT_EQ(engine->Init(), 1);
    ASSERT_TRUE(engine->WaitInitThreadsForTest(10000));
    common::unique_handle kept = engine->PlayThreadForTest();
    ASSERT_TRUE(kept);
    EXPECT_EQ(::GetThreadId(kept.get()), ::GetThreadId(first.get()));

    EXPECT_EQ(WaitPlayThread(), 0u);
    EXPECT_TRUE(log.Has(L"Installed apk failed. pkg_name:com.a", log4cplus::ERROR_LOG_LEVEL));
    ASSERT_TRUE(world.WaitRuns(3u));
    EXPECT_EQ(world.Commands(), (std::vector<std::string>{"hidemode", "install", "hidemode"}));
}
