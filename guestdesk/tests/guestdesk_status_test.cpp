// What an engine's reports become: statistics, Notify events on the hub's thread
// and WM_SHOW_VM_CONTENT to the player's window, in this process and in another
// one; reports after the hub is gone; data packages unpacked beside the APK.
#include "guestdesk/tests/guestdesk_test_util.h"

#include "common/handles.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/Polling.h"
#include "testsupport/ZipWriter.h"

#include <atlconv.h>

#include <map>
#include <thread>

using namespace guestdesk_test;

namespace
{

using GuestdeskStatus = GuestdeskTest;
using GuestdeskStatusThreads = GuestdeskTest;
using GuestdeskPlayer = GuestdeskTest;
using GuestdeskDataPackage = GuestdeskTest;

const char kGameX[] = "pkg_name=com.x\r\ngame_name=Game X\r\nislocal=1\r\n";

// "Name p1 p2" as hubprobe prints the arguments ("ApkRun VT_BSTR:com.x VT_I4:0").
std::string Text(const RecordedEvent& e)
{
    return Narrow(e.name + L" " + hubhost::FormatVariant(e.param1) + L" " + hubhost::FormatVariant(e.param2));
}

std::vector<std::string> EventsFrom(const Sink& sink, size_t from)
{
    std::vector<std::string> out;
    for (size_t i = from; i < sink.events.size(); ++i) out.push_back(Text(sink.events[i]));
    return out;
}

template <class T>
std::vector<T> From(const std::vector<T>& all, size_t from)
{
    return std::vector<T>(all.begin() + static_cast<std::ptrdiff_t>(std::min(from, all.size())), all.end());
}

} // namespace

TEST_F(GuestdeskStatus, EachWordGivesItsStatisticsEventsAndPlayerMessage)
{
    // The product's player title (ctest runs this case alone with that name).
    UsePlayerTitle(L"");
    LocalHub local;
    ASSERT_EQ(local.hr, S_OK);
    local.Start(tree.Program());
    AddGame(L"com.x", kGameX, true);

    struct Case
    {
        const char* word;
        std::vector<std::string> stats;
        std::vector<std::string> events;
        int wParam; // -1: nothing posted
    };
    const std::string game = "&p[p1]=com%2Ex&p[p2]=1&p[p3]=Game+X";
    const Case cases[] = {
        {"Vm_Init_Begin", {"bid=6000"}, {}, -1},
        {"Vm_Init_Success", {}, {"ShowTipStr VT_BSTR:1 VT_I4:0"}, -1},
        {"Vm_Init_Failed", {"bid=6002"}, {"ShowTipStr VT_I4:4 VT_I4:0"}, -1},
        {"Apk_Install_Begin", {"bid=6005" + game}, {"ApkInstall VT_BSTR:com.x VT_I4:0"}, -1},
        {"Apk_Install_Success", {"bid=6006" + game}, {"ApkInstall VT_BSTR:com.x VT_I4:1"}, -1},
        {"Apk_Install_Failed", {"bid=6007" + game}, {"ApkInstall VT_BSTR:com.x VT_I4:2"}, 3},
        {"Apk_Play_Begin", {"bid=6008" + game}, {"ApkRun VT_BSTR:com.x VT_I4:0"}, -1},
        {"Apk_Play_Success", {"bid=6009" + game}, {"ApkRun VT_BSTR:com.x VT_I4:1"}, 0},
        {"Apk_Play_Failed", {"bid=6010" + game}, {"ApkRun VT_BSTR:com.x VT_I4:2"}, 2},
        {"Vm_Android_Ready", {}, {"AndroidReady VT_I4:0 VT_I4:0"}, -1},
        {"Apk_Exited", {"bid=6011" + game}, {}, -1},
        {"Apk_uninstall_Begin", {}, {}, -1},
        {"apk_play_success", {}, {}, -1},
        {"Unknown_Word", {}, {}, -1},
    };
    for (bool withPlayer : {true, false})
    {
        std::unique_ptr<PlayerWindow> player;
        if (withPlayer) player = std::make_unique<PlayerWindow>(names::kPlayerWindowTitle);
        for (const Case& c : cases)
        {
            SCOPED_TRACE(std::string(c.word) + (withPlayer ? " with the player" : " without the player"));
            const size_t stats0 = GameStats().size();
            const size_t events0 = local.sink.events.size();
            const size_t posted0 = player ? player->posted.size() : 0;
            Replay({Report::Status(c.word, L"com.x")});
            EXPECT_EQ(From(GameStats(), stats0), c.stats);
            EXPECT_EQ(EventsFrom(local.sink, events0), c.events);
            for (size_t i = events0; i < local.sink.events.size(); ++i)
                EXPECT_EQ(local.sink.events[i].thread, ::GetCurrentThreadId());
            if (!player) continue;
            const auto posted = From(player->posted, posted0);
            if (c.wParam < 0)
            {
                EXPECT_TRUE(posted.empty());
            }
            else
            {
                ASSERT_EQ(posted.size(), 1u);
                EXPECT_EQ(posted[0].message, 1127u);
                EXPECT_EQ(posted[0].wParam, static_cast<WPARAM>(c.wParam));
                EXPECT_EQ(posted[0].lParam, 0);
            }
        }
    }
}

TEST_F(GuestdeskStatus, InstallFlagPackageFromTheApkAndRefusedPackages)
{
    LocalHub local;
    ASSERT_EQ(local.hr, S_OK);
    local.Start(tree.Program());
    AddGame(L"com.x", kGameX, true);
    // What "..\x" would name beside AppData.
    WriteFile(tree.Root() + L"x\\x.ini", "[AppInfo]\r\nislocal=7\r\ngame_name=outside\r\n");

    struct Case
    {
        std::vector<Report> reports;
        std::vector<std::string> stats;
        std::vector<std::string> events;
    };
    const std::string game = "&p[p1]=com%2Ex&p[p2]=1&p[p3]=Game+X";
    const Case cases[] = {
        // A success without a begun install says nothing.
        {{Report::Status("Apk_Install_Success", L"com.x")}, {}, {}},
        // A second success for the same install says nothing either.
        {{Report::Status("Apk_Install_Begin", L"com.x"), Report::Status("Apk_Install_Success", L"com.x"),
          Report::Status("Apk_Install_Success", L"com.x")},
         {"bid=6005" + game, "bid=6006" + game},
         {"ApkInstall VT_BSTR:com.x VT_I4:0", "ApkInstall VT_BSTR:com.x VT_I4:1"}},
        // A failure ends the install too.
        {{Report::Status("Apk_Install_Begin", L"com.x"), Report::Status("Apk_Install_Failed", L"com.x"),
          Report::Status("Apk_Install_Success", L"com.x")},
         {"bid=6005" + game, "bid=6007" + game},
         {"ApkInstall VT_BSTR:com.x VT_I4:0", "ApkInstall VT_BSTR:com.x VT_I4:2"}},
        // Without pkg_name, the package is the APK's file title.
        {{Report::StatusItems({{"updateVmStatus", L"Apk_Play_Begin"}, {"apkPathName", L"C:\\a\\b\\com.x.y.apk"}})},
         {"bid=6008&p[p1]=com%2Ex%2Ey&p[p2]=0&p[p3]="},
         {"ApkRun VT_BSTR:com.x.y VT_I4:0"}},
        {{Report::StatusItems({{"updateVmStatus", L"Apk_Play_Begin"}, {"apkPathName", L"C:\\a\\b\\com.x.apk"}})},
         {"bid=6008" + game},
         {"ApkRun VT_BSTR:com.x VT_I4:0"}},
        // 6011 only for a game with its per-game file.
        {{Report::Status("Apk_Exited", L"com.none")}, {}, {}},
        // A package that is no plain name reads no file: islocal "0", no name.
        {{Report::Status("Apk_Play_Begin", L"..\\x"), Report::Status("Apk_Exited", L"..\\x")},
         {"bid=6008&p[p1]=%2E%2E%5Cx&p[p2]=0&p[p3]="},
         {"ApkRun VT_BSTR:..\\x VT_I4:0"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(Narrow(c.reports.front().items.front().second) + ", " + std::to_string(c.reports.size()) +
                     " reports");
        const size_t stats0 = GameStats().size();
        const size_t events0 = local.sink.events.size();
        Replay(c.reports);
        EXPECT_EQ(From(GameStats(), stats0), c.stats);
        EXPECT_EQ(EventsFrom(local.sink, events0), c.events);
    }
}

TEST_F(GuestdeskStatusThreads, WorkersAtOnceThenAfterTheHubThenALaterHub)
{
    auto hub = std::make_unique<LocalHub>();
    ASSERT_EQ(hub->hr, S_OK);
    hub->Start(tree.Program());
    IVmCallBack* callback = Engine().CallBack();
    ASSERT_NE(callback, nullptr);

    // Two workers report at once; each one's events arrive once, in its order,
    // on this thread, with their types.
    constexpr int kRounds = 10;
    const char* words[] = {"Apk_Play_Begin", "Apk_Play_Success", "Apk_Play_Failed"};
    std::atomic<int> finished{0};
    auto work = [&](const wchar_t* package) {
        for (int i = 0; i < kRounds * 3; ++i)
        {
            tesk::sim_class::typecrate record;
            record.GetMapItem("updateVmStatus").SetTextA(words[i % 3]);
            record.GetMapItem("pkg_name").SetText(package);
            callback->updateVm(record);
        }
        ++finished;
    };
    std::thread a(work, L"com.a"), b(work, L"com.b");
    EXPECT_TRUE(testsupport::PumpUntil([&] { return finished.load() == 2; }, 30000));
    a.join();
    b.join();
    std::map<std::wstring, std::vector<int>> stages;
    for (const RecordedEvent& e : hub->sink.events)
    {
        EXPECT_EQ(e.name, L"ApkRun");
        EXPECT_EQ(e.thread, ::GetCurrentThreadId());
        ASSERT_EQ(e.param1.vt, VT_BSTR);
        ASSERT_EQ(e.param2.vt, VT_I4);
        stages[e.param1.bstrVal].push_back(e.param2.lVal);
    }
    std::vector<int> expected;
    for (int i = 0; i < kRounds * 3; ++i) expected.push_back(i % 3);
    EXPECT_EQ(stages[L"com.a"], expected);
    EXPECT_EQ(stages[L"com.b"], expected);
    EXPECT_EQ(GameStats().size(), static_cast<size_t>(2 * kRounds * 3));

    // Released, the hub hears nothing more; the report still sends its
    // statistics and its message to the player.
    PlayerWindow player(playerTitle);
    const size_t events = hub->sink.events.size();
    const Sink& oldSink = hub->sink;
    hub->Release();
    Replay({Report::Status("Apk_Play_Success", L"com.a")});
    EXPECT_EQ(oldSink.events.size(), events);
    EXPECT_EQ(GameStats().back(), "bid=6009&p[p1]=com%2Ea&p[p2]=0&p[p3]=");
    ASSERT_EQ(player.posted.size(), 1u);
    EXPECT_EQ(player.posted[0].wParam, 0u);

    // A later hub's INIT gives the engine its own link.
    LocalHub later;
    ASSERT_EQ(later.hr, S_OK);
    later.Start(tree.Program());
    Replay({Report::Status("Vm_Android_Ready", L"")});
    EXPECT_EQ(EventsFrom(later.sink, 0), std::vector<std::string>{"AndroidReady VT_I4:0 VT_I4:0"});
    EXPECT_EQ(oldSink.events.size(), events);
}

TEST_F(GuestdeskPlayer, MessagesReachThePlayerInAnotherProcess)
{
    LocalHub local;
    ASSERT_EQ(local.hr, S_OK);
    local.Start(tree.Program());
    const std::wstring log = temp.Path() + L"player.log";
    const std::wstring suffix = std::to_wstring(::GetCurrentProcessId());
    const std::wstring ready = L"GuestdeskPlayerReady" + suffix, stop = L"GuestdeskPlayerStop" + suffix;
    common::unique_handle readyEvent(::CreateEventW(nullptr, TRUE, FALSE, ready.c_str()));
    common::unique_handle stopEvent(::CreateEventW(nullptr, TRUE, FALSE, stop.c_str()));
    atl_testing::ProcessResult result;
    std::thread peer([&] {
        result = atl_testing::RunProcess(Quote(Built(L"buspeer.exe")) + L" --window " + Quote(playerTitle) +
                                             L" --log " + Quote(log) + L" --ready " + ready + L" --stop " + stop,
                                         L"", 30000);
    });
    ASSERT_EQ(::WaitForSingleObject(readyEvent.get(), 20000), WAIT_OBJECT_0);
    Replay({Report::Status("Apk_Install_Failed", L"com.x"), Report::Status("Apk_Play_Success", L"com.x"),
            Report::Status("Apk_Play_Failed", L"com.x")});
    EXPECT_TRUE(testsupport::WaitUntil([&] { return ReadFile(log).find("posted 1127 2 0") != std::string::npos; },
                                       10000));
    ::SetEvent(stopEvent.get());
    peer.join();
    EXPECT_EQ(result.exitCode, 0u) << result.output;
    const std::string text = ReadFile(log);
    EXPECT_NE(text.find("posted 1127 3 0\nposted 1127 0 0\nposted 1127 2 0\n"), std::string::npos) << text;
}

TEST_F(GuestdeskDataPackage, UnpackedOnlyBesideTheGamesApk)
{
    LocalHub local;
    ASSERT_EQ(local.hr, S_OK);
    local.Start(tree.Program());
    AddGame(L"com.x", kGameX, true);
    const std::wstring game = AppData() + L"com.x\\";
    const std::wstring apk = game + L"com.x.apk";
    ASSERT_TRUE(testsupport::MakeZip(game + L"data.zip", {{"obb/main.obb", "OBB"}, {"readme.txt", "R"}}));
    ASSERT_TRUE(testsupport::MakeZip(game + L"data.rar", {{"fromrar.txt", "X"}}));
    // A zip in the current folder that nothing may unpack.
    ::SetCurrentDirectoryW(temp.Path().c_str());
    ASSERT_TRUE(testsupport::MakeZip(temp.Path() + L"sentinel.zip", {{"sentinel.txt", "S"}}));
    ::CreateDirectoryW((temp.Path() + L"sub").c_str(), nullptr);

    Replay({Report::DataPackage(L"http://dl.example/packages/data.zip", apk), Report::DataPackage(L"data.rar", apk),
            Report::DataPackage(L"sentinel.zip", L""), Report::DataPackage(L"sentinel.zip", L"com.x.apk"),
            Report::DataPackage(L"sentinel.zip", L"sub\\com.x.apk"), Report::DataPackage(L"", apk),
            Report::DataPackage(L"C:sentinel.zip", apk), Report::DataPackage(L"data.zip", game + L"gone\\com.x.apk")});
    EXPECT_EQ(ReadFile(game + L"obb\\main.obb"), "OBB");
    EXPECT_EQ(ReadFile(game + L"readme.txt"), "R");
    EXPECT_EQ(::GetFileAttributesW((game + L"fromrar.txt").c_str()), INVALID_FILE_ATTRIBUTES);
    for (const std::wstring& folder : {temp.Path(), temp.Path() + L"sub\\", game})
        EXPECT_EQ(::GetFileAttributesW((folder + L"sentinel.txt").c_str()), INVALID_FILE_ATTRIBUTES)
            << Narrow(folder);
    EXPECT_EQ(::GetFileAttributesW((game + L"gone").c_str()), INVALID_FILE_ATTRIBUTES);
    ::SetCurrentDirectoryW(atl_testing::ProgramFolder().c_str());
}
