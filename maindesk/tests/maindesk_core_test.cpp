// The hub class in the test's own process: its command table, the members it
// starts with, the process-wide pointer, the hand-back from workers, the small
// commands and the posts to the update hub.
#include "local_hub.h"
#include "maindesk_test_util.h"

#include "common/tests/bus_test_util.h"
#include "platform/hubprobe/hubhost.h"
#include "testsupport/MessagePump.h"

#include <atlconv.h>

#include <gtest/gtest.h>

#include <thread>

using maindesk_test::LocalHub;
using maindesk_test::Missing;
#if defined(DESKSHELL_HUB_TEST_HOOKS)
using maindesk_test::ScopedTestSettings;
#endif

namespace
{

std::wstring Folder(const std::wstring& path)
{
    return path.substr(0, path.find_last_of(L'\\') + 1);
}

} // namespace

TEST(MaindeskCore, CommandTableHoldsTheWordsInTheirOrder)
{
    hubhost::ComApartment apartment;
    LocalHub local;
    ASSERT_EQ(local.hr, S_OK);
    const auto& table = local.hub->Commands();
    const auto& words = maindesk_test::CommandWords();
    ASSERT_EQ(table.Size(), 63u);
    for (size_t i = 0; i < words.size(); ++i) EXPECT_EQ(table.WordAt(i), words[i]) << i;
}

TEST(MaindeskCore, ConstructionStateAndTheProcessWidePointer)
{
    hubhost::ComApartment apartment;
    wchar_t exe[MAX_PATH] = {};
    ::GetModuleFileNameW(nullptr, exe, MAX_PATH);
    const std::wstring folder = Folder(exe);
    const std::wstring root = Folder(folder.substr(0, folder.size() - 1));
    for (int round = 0; round < 2; ++round)
    {
        {
            LocalHub local;
            ASSERT_EQ(local.hr, S_OK);
            CMaindeskCore* hub = local.hub;
            EXPECT_EQ(CMaindeskCore::Instance(), hub);
            EXPECT_EQ(hub->CreatingThread(), ::GetCurrentThreadId());
            EXPECT_EQ(hub->MainWindow(), nullptr);
            EXPECT_EQ(std::wstring(hub->HostProgramPath()), exe);
            EXPECT_EQ(std::wstring(hub->ConfigPath()), folder + L"ZynConfig.ini");
            EXPECT_EQ(std::wstring(hub->AppDataFolder()), root + L"AppData");
            EXPECT_LE(::GetTickCount() - hub->StartTick(), 60000u);
            EXPECT_TRUE(::IsWindow(hub->HubWindow()));
        }
        EXPECT_EQ(CMaindeskCore::Instance(), nullptr);
    }
}

TEST(MaindeskCore, WorkersHandEventsBackOneAtATime)
{
    hubhost::ComApartment apartment;
    LocalHub local;
    ASSERT_EQ(local.hr, S_OK);

    // On the hub's thread at once.
    ASSERT_EQ(local.hub->FireNotifyToJs(CComBSTR(L"Here"), hub::EmptyArg(), hub::EmptyArg()), S_OK);
    ASSERT_EQ(local.sink.events.size(), 1u);

    // From workers, through message 6075.
    constexpr int kWorkers = 4;
    std::atomic<int> done{0};
    for (int i = 0; i < kWorkers; ++i)
        ASSERT_EQ(local.hub->StartWorker([&done](hub::HubShared& shared) {
            hub::FireFromAnyThread(shared, CComBSTR(L"SetURL"), CComVariant(L"u"), hub::EmptyArg());
            ++done;
        }),
                  S_OK);
    ASSERT_TRUE(testsupport::PumpUntil([&] { return done == kWorkers; }, 20000));
    ASSERT_EQ(local.sink.events.size(), 1u + kWorkers);
    for (const auto& event : local.sink.events) EXPECT_EQ(event.thread, ::GetCurrentThreadId());
}

TEST(MaindeskCommands, SmallCommandsAnswerAndCheckTheirArgumentsBeforeInit)
{
    hubhost::ComApartment apartment;
    LocalHub local;
    ASSERT_EQ(local.hr, S_OK);
    const CComVariant untouched(12345);
    const struct
    {
        const wchar_t* word;
        CComVariant param1, param2;
        HRESULT hr;
        CComVariant result; // VT_UI4 0 stands for any VT_UI4
    } cases[] = {
        {L"trace", CComVariant(L"trace line"), CComVariant(), S_OK, untouched},
        {L"trace", CComVariant(5), CComVariant(), S_OK, untouched},
        {L"feedback", CComVariant(L"a"), CComVariant(L"b"), S_OK, untouched},
        {L"feedback", CComVariant(1), CComVariant(L"b"), E_INVALIDARG, untouched},
        {L"feedback", CComVariant(L"a"), CComVariant(), E_INVALIDARG, untouched},
        {L"getcurposcolor", CComVariant(), CComVariant(), S_OK, CComVariant(0u)},
        {L"iswow64", CComVariant(), CComVariant(), S_OK, CComVariant(1)},
        {L"getversion", CComVariant(), CComVariant(), S_OK, CComVariant(L"")},
        {L"getcurmodule", CComVariant(), CComVariant(), S_OK, CComVariant(0)},
        {L"getexpmodule", CComVariant(), CComVariant(), S_OK, CComVariant(0)},
        {L"addstat", CComVariant(5), CComVariant(L"a|b"), S_FALSE, untouched},
        {L"queryregvalueez", CComVariant(5), CComVariant(L"name"), S_FALSE, CComVariant(L"")},
        {L"getconfig", CComVariant(L"key"), CComVariant(5), E_INVALIDARG, untouched},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(static_cast<LPSTR>(CW2A(c.word)));
        CComVariant result(untouched);
        EXPECT_EQ(local.hub->call(CComBSTR(c.word), c.param1, c.param2, &result), c.hr);
        if (c.result.vt == VT_UI4)
            EXPECT_EQ(result.vt, VT_UI4); // whatever colour headless Wine gives
        else
            EXPECT_EQ(result, c.result);
    }
    // A configuration read wants a result.
    EXPECT_EQ(local.hub->call(CComBSTR(L"getconfig"), CComVariant(L"key"), CComVariant(L"d"), nullptr), E_INVALIDARG);
}

#if defined(DESKSHELL_HUB_TEST_HOOKS)
TEST(MaindeskUpdate, CommandsPostOnlyToTheUpdateHubsWindow)
{
    hubhost::ComApartment apartment;
    ScopedTestSettings settings;
    const std::wstring title = bustest::UniqueName(L"updatehub");
    settings->updateTitle = title;
    LocalHub local;
    ASSERT_EQ(local.hr, S_OK);
    const wchar_t* const words[] = {L"beginupdate", L"pauseupdate", L"continueupdate", L"killupdatepro"};
    auto call = [&](const wchar_t* word) {
        CComVariant result(12345);
        EXPECT_EQ(local.hub->call(CComBSTR(word), Missing(), Missing(), &result), S_OK) << static_cast<LPSTR>(CW2A(word));
        EXPECT_EQ(result, CComVariant(12345));
    };

    // No update hub: nothing is posted, neither to this thread nor to the hub's
    // own window, where 1051 would count as a start-up step.
    for (const wchar_t* word : words) call(word);
    MSG msg;
    EXPECT_FALSE(::PeekMessageW(&msg, nullptr, WM_UPDATER_QUIT, WM_UPDATER_CONTINUE, PM_REMOVE)) << msg.message;

    const std::wstring log = bustest::TempPath(bustest::UniqueName(L"updatehublog") + L".txt");
    auto removeLog = common::scope_exit([&] { ::DeleteFileW(log.c_str()); });
    bustest::NamedEvent ready(L"ready");
    const std::wstring args[] = {L"--bus",      bustest::UniqueName(L"bus"), L"--order-prefix",
                                 bustest::UniqueName(L"order"), L"--window-title", title,
                                 L"--log",      log,          L"--ready",
                                 ready.name(),  L"--lifetime", L"30000"};
    testsupport::ChildProcess peer;
    ASSERT_TRUE(peer.Start(L"updatehubpeer.exe", args));
    ASSERT_TRUE(ready.Wait(15000));
    for (const wchar_t* word : words) call(word);
    ASSERT_TRUE(peer.Wait(15000)) << "the update hub did not quit on 1047";
    EXPECT_EQ(bustest::LinesStartingWith(bustest::ReadLines(log), L"window "),
              (std::vector<std::wstring>{L"window 1049 0 0", L"window 1050 0 0", L"window 1051 0 0",
                                         L"window 1047 0 0"}));
    EXPECT_FALSE(::PeekMessageW(&msg, nullptr, WM_UPDATER_QUIT, WM_UPDATER_CONTINUE, PM_REMOVE)) << msg.message;
}
#endif
