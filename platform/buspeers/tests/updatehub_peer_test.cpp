// The update hub stand-in against a main hub peer "zorevo" in the test, a
// player "moonreel" and a "riduvedoz" (both buspeer): the codes, their order
// and texts, the order-event waits, the mutex rules and the window messages.
#include <gtest/gtest.h>

#include "common/ipc_channel.h"
#include "common/order_event.h"
#include "common/shared_names.h"
#include "common/tests/bus_test_util.h"
#include "testsupport/MessagePump.h"

using namespace bustest;
using testsupport::ChildProcess;

namespace
{
const int kAllUpdateCodes[] = {IPC_UPDATE_READY,    IPC_SET_COUNT,      IPC_SET_UPDATE_INFO, IPC_FILE_COMPLETE,
                               IPC_ALL_FILE_COMPLETE, IPC_UPDATE_SET_URL, IPC_UPDATE_SET_NEWS, IPC_UPDATE_FINISH,
                               IPC_SET_MGR_TYPE,    IPC_UPDATE_QUIT,    IPC_UPDATE_SET_SILENT};

std::wstring Hex(int code)
{
    wchar_t text[16];
    ::_snwprintf(text, 15, L"0x%X", code);
    text[15] = L'\0';
    return text;
}

// Names of its own for every logon-wide object of one test.
class UpdateHubTest : public ::testing::Test
{
protected:
    std::wstring bus = UniqueName(L"bus");
    std::wstring prefix = UniqueName(L"order") + L"_";
    std::wstring mainMutex = UniqueName(L"mainshell");
    std::wstring playerMutex = UniqueName(L"player");
    std::wstring hubWindow = UniqueName(L"hubwindow");
    std::wstring mainWindow = UniqueName(L"mainwindow");
    std::wstring hubLog = TempPath(UniqueName(L"hublog") + L".txt");
    std::wstring playerLog = TempPath(UniqueName(L"playerlog") + L".txt");
    std::wstring riduvedozLog = TempPath(UniqueName(L"ridlog") + L".txt");
    NamedEvent stop{L"stop"};

    Recorder mainHub; // outlives the channel whose handlers fill it
    CIpcChannel zorevo{names::kPeerMainHub, TestBus(bus)};

    UpdateHubTest() { common::SetOrderEventPrefix(prefix.c_str()); }
    ~UpdateHubTest() override
    {
        stop.Set();
        for (const auto& f : {hubLog, playerLog, riduvedozLog}) ::DeleteFileW(f.c_str());
    }

    // The main hub's handlers, for the one expected sender.
    void RegisterMainHub()
    {
        for (int code : kAllUpdateCodes)
            zorevo.RegisterHandler(code, mainHub.TextHandler(zorevo, code), names::kUpdateCodesSender);
    }

    void StartReceiver(ChildProcess& child, const wchar_t* name, const std::wstring& log, bool holdPlayerMutex)
    {
        NamedEvent ready(L"ready");
        std::vector<std::wstring> args = {L"--name", name, L"--bus", bus, L"--log", log, L"--ready", ready.name(),
                                          L"--stop", stop.name()};
        for (int code : kAllUpdateCodes)
        {
            args.push_back(L"--register");
            args.push_back(Hex(code) + L":3:updatehub");
        }
        if (holdPlayerMutex)
        {
            args.push_back(L"--hold-mutex");
            args.push_back(playerMutex);
        }
        ASSERT_TRUE(child.Start(L"buspeer.exe", args.data(), args.size()));
        ASSERT_TRUE(ready.Wait(15000));
    }

    void StartHub(ChildProcess& hub, std::vector<std::wstring> actions, DWORD orderTimeoutMs = 20000)
    {
        NamedEvent ready(L"ready");
        std::vector<std::wstring> args = {L"--bus", bus, L"--order-prefix", prefix, L"--log", hubLog,
                                          L"--window-title", hubWindow, L"--main-window", mainWindow,
                                          L"--main-mutex", mainMutex, L"--player-mutex", playerMutex,
                                          L"--order-timeout", std::to_wstring(orderTimeoutMs), L"--ready",
                                          ready.name()};
        args.insert(args.end(), actions.begin(), actions.end());
        ASSERT_TRUE(hub.Start(L"updatehubpeer.exe", args.data(), args.size()));
        ASSERT_TRUE(ready.Wait(15000));
    }
};

// The expected messages in sending order: code and text.
const std::pair<int, const wchar_t*> kSequence[] = {
    {IPC_UPDATE_READY, L""},
    {IPC_SET_COUNT, L"3"},
    {IPC_SET_UPDATE_INFO, L"42|1000|2000|1.500000"},
    {IPC_FILE_COMPLETE, L""},
    {IPC_ALL_FILE_COMPLETE, L""},
    {IPC_UPDATE_SET_URL, L"http://updates.example/x"},
    {IPC_UPDATE_SET_NEWS, L"new levels"},
    {IPC_UPDATE_FINISH, L""},
    {IPC_SET_MGR_TYPE, L"1"},
    {IPC_UPDATE_QUIT, L"0"},
    {IPC_UPDATE_SET_SILENT, L"2"},
};
const std::vector<std::wstring> kSequenceActions = {
    L"ready", L"count", L"3", L"info", L"42", L"1000", L"2000", L"1.5", L"file", L"allfiles",
    L"url", L"http://updates.example/x", L"news", L"new levels", L"finish", L"mgrtype", L"1", L"quit", L"0",
    L"silent", L"2", L"exit"};

bool ToRiduvedoz(int code)
{
    return code != IPC_UPDATE_SET_URL && code != IPC_UPDATE_SET_NEWS && code != IPC_SET_MGR_TYPE &&
           code != IPC_UPDATE_SET_SILENT;
}
} // namespace

TEST_F(UpdateHubTest, SendsEveryUpdateCodeInOrderWithItsTextToEachPeersSubset)
{
    RegisterMainHub();
    common::unique_handle shell(::CreateMutexW(nullptr, FALSE, mainMutex.c_str()));
    ChildProcess player, riduvedoz, hub;
    StartReceiver(player, names::kPeerPlayer, playerLog, true);
    StartReceiver(riduvedoz, names::kPeerRiduvedoz, riduvedozLog, false);
    SetOrderEvent(names::kOrderUpdateBridgeReady);
    StartHub(hub, kSequenceActions);
    ASSERT_TRUE(hub.Wait(60000));
    EXPECT_EQ(hub.ExitCode(), 0u);

    std::vector<Message> expectedMain;
    std::vector<std::wstring> expectedPlayer, expectedRiduvedoz, expectedSent;
    for (const auto& [code, text] : kSequence)
    {
        expectedMain.push_back({code, L"updatehub", text});
        const std::wstring recv = L"recv " + Hex(code) + L" 3 updatehub " + text;
        expectedPlayer.push_back(recv);
        for (const wchar_t* peer : {L"zorevo", L"moonreel", L"riduvedoz"})
        {
            if (std::wstring(peer) == L"riduvedoz" && !ToRiduvedoz(code)) continue;
            expectedSent.push_back(L"sent " + Hex(code) + L" " + peer + L" Delivered");
        }
        if (ToRiduvedoz(code)) expectedRiduvedoz.push_back(recv);
    }
    EXPECT_EQ(mainHub.Messages(), expectedMain);
    EXPECT_EQ(LinesStartingWith(ReadLines(playerLog), L"recv "), expectedPlayer);
    EXPECT_EQ(LinesStartingWith(ReadLines(riduvedozLog), L"recv "), expectedRiduvedoz);
    EXPECT_EQ(LinesStartingWith(ReadLines(hubLog), L"sent "), expectedSent);
    EXPECT_TRUE(Contains(ReadLines(hubLog), L"wait 8192 Signalled"));
}

TEST_F(UpdateHubTest, UpdateReadyWaitsForTheBridgeAndSkipsAbsentPrograms)
{
    RegisterMainHub();
    common::unique_handle shell(::CreateMutexW(nullptr, FALSE, mainMutex.c_str()));
    ChildProcess hub;
    StartHub(hub, {L"ready", L"exit"});
    ::Sleep(1500);
    EXPECT_EQ(mainHub.Count(), 0u) << "IPC_UPDATE_READY before order event 8192";

    SetOrderEvent(names::kOrderUpdateBridgeReady);
    ASSERT_TRUE(mainHub.WaitForCount(1, 10000));
    EXPECT_EQ(mainHub.Messages()[0], (Message{IPC_UPDATE_READY, L"updatehub", L""}));
    ASSERT_TRUE(hub.Wait(20000));
    // No player runs: its wait and its send are skipped.
    const std::vector<std::wstring> lines = ReadLines(hubLog);
    EXPECT_TRUE(Contains(lines, L"skip 0x2000 moonreel"));
    EXPECT_TRUE(Contains(lines, L"sent 0x2000 riduvedoz NotPosted"));
}

TEST_F(UpdateHubTest, UpdateReadyIsNotSentToTheMainHubWithoutTheMainShell)
{
    RegisterMainHub();
    ChildProcess player, hub;
    StartReceiver(player, names::kPeerPlayer, playerLog, true);
    SetOrderEvent(names::kOrderUpdateBridgeReady);
    StartHub(hub, {L"ready", L"count", L"1", L"exit"});
    ASSERT_TRUE(hub.Wait(30000));

    EXPECT_EQ(mainHub.Messages(), (std::vector<Message>{{IPC_SET_COUNT, L"updatehub", L"1"}}));
    EXPECT_EQ(LinesStartingWith(ReadLines(playerLog), L"recv "),
              (std::vector<std::wstring>{L"recv 0x2000 3 updatehub ", L"recv 0x2001 3 updatehub 1"}));
    EXPECT_TRUE(Contains(ReadLines(hubLog), L"skip 0x2000 zorevo"));
}

TEST_F(UpdateHubTest, InitAndApplyWaitForTheirOrderEventsWithABound)
{
    common::unique_handle shell(::CreateMutexW(nullptr, FALSE, mainMutex.c_str()));
    ChildProcess hub;
    StartHub(hub, {L"init", L"apply", L"exit"}, 10000);
    ::Sleep(500);
    EXPECT_FALSE(Contains(ReadLines(hubLog), L"wait 12288 Signalled"));
    SetOrderEvent(names::kOrderMainHubReady);
    ASSERT_TRUE(WaitForLine(hubLog, L"wait 12288 Signalled", 10000));
    ::Sleep(500);
    EXPECT_FALSE(Contains(ReadLines(hubLog), L"applying"));
    SetOrderEvent(names::kOrderUpdateDownloaded);
    ASSERT_TRUE(hub.Wait(20000));
    EXPECT_EQ(LinesStartingWith(ReadLines(hubLog), L"wait "),
              (std::vector<std::wstring>{L"wait 12288 Signalled", L"wait 12292 Signalled"}));
    EXPECT_TRUE(Contains(ReadLines(hubLog), L"applying"));

    // Without the point, the bounded wait runs out and nothing is applied.
    ::DeleteFileW(hubLog.c_str());
    ChildProcess late;
    prefix = UniqueName(L"order") + L"_";
    StartHub(late, {L"apply", L"exit"}, 500);
    ASSERT_TRUE(late.Wait(20000));
    EXPECT_TRUE(Contains(ReadLines(hubLog), L"wait 12292 TimedOut"));
    EXPECT_FALSE(Contains(ReadLines(hubLog), L"applying"));
}

TEST_F(UpdateHubTest, WindowRecordsTheMainHubsMessagesAndQuitsOn1047)
{
    RegisterMainHub();
    ChildProcess hub;
    StartHub(hub, {L"wait-begin", L"count", L"5"});
    HWND window = nullptr;
    ASSERT_TRUE(WaitUntil([&] { return (window = ::FindWindowW(nullptr, hubWindow.c_str())) != nullptr; }, 10000));
    ::Sleep(300);
    EXPECT_EQ(mainHub.Count(), 0u) << "sent before WM_UPDATER_BEGIN";

    for (UINT message : {WM_UPDATER_BEGIN, WM_UPDATER_PAUSE, WM_UPDATER_CONTINUE}) ::PostMessageW(window, message, 0, 0);
    ASSERT_TRUE(mainHub.WaitForCount(1, 10000));
    EXPECT_EQ(mainHub.Messages()[0], (Message{IPC_SET_COUNT, L"updatehub", L"5"}));
    ::PostMessageW(window, WM_UPDATER_QUIT, 0, 0);
    ASSERT_TRUE(hub.Wait(10000));
    EXPECT_EQ(hub.ExitCode(), 0u);
    EXPECT_EQ(LinesStartingWith(ReadLines(hubLog), L"window "),
              (std::vector<std::wstring>{L"window 1049 0 0", L"window 1050 0 0", L"window 1051 0 0",
                                         L"window 1047 0 0"}));
}

TEST_F(UpdateHubTest, PostsQuitForUpdateAndCloseToTheMainHubsWindow)
{
    std::vector<std::pair<UINT, WPARAM>> got;
    struct Receiver
    {
        static LRESULT CALLBACK Proc(HWND w, UINT m, WPARAM wp, LPARAM lp)
        {
            if (m == WM_QUIT_FOR_UPDATE || m == WM_CLOSE_MAIN_WND)
            {
                auto* list = reinterpret_cast<std::vector<std::pair<UINT, WPARAM>>*>(::GetWindowLongPtrW(w, GWLP_USERDATA));
                list->emplace_back(m, wp);
                return 0;
            }
            return ::DefWindowProcW(w, m, wp, lp);
        }
    };
    WNDCLASSW wc = {};
    wc.lpfnWndProc = &Receiver::Proc;
    wc.hInstance = ::GetModuleHandleW(nullptr);
    wc.lpszClassName = L"UpdateHubTestMainWindow";
    ::RegisterClassW(&wc);
    HWND window = ::CreateWindowExW(0, wc.lpszClassName, mainWindow.c_str(), 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                    wc.hInstance, nullptr);
    ASSERT_NE(window, nullptr);
    ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&got));

    ChildProcess hub;
    StartHub(hub, {L"quitmain", L"closemain", L"exit"});
    EXPECT_TRUE(testsupport::PumpUntil([&] { return got.size() == 2; }, 10000));
    ::DestroyWindow(window);
    EXPECT_EQ(got, (std::vector<std::pair<UINT, WPARAM>>{{WM_QUIT_FOR_UPDATE, 1}, {WM_CLOSE_MAIN_WND, 0}}));
    ASSERT_TRUE(hub.Wait(10000));
    EXPECT_EQ(LinesStartingWith(ReadLines(hubLog), L"posted "),
              (std::vector<std::wstring>{L"posted 1046 1", L"posted 1030 1"}));
}
