// The installer hub in the test's own process: its command table and argument
// rules, the default folders, CHECKPATH, the small commands, the window
// messages and bus handlers, and its release (with a main-window stub, a hung
// one, and an installation still running).
#include "installdesk/installdesk_settings.h"
#include "installdesk/setup_core.h"
#include "installdesk_test_util.h"
#include "local_hub.h"

#include "atl/testing/dispatch_stub.h"
#include "common/order_event.h"
#include "common/special_folders.h"
#include "common/stat_report.h"
#include "common/sys_info.h"
#include "maindesk/shared/test_hooks.h"
#include "platform/hubprobe/hubhost.h"
#include "platform/tool_standins/testkit/standin_kit.h"
#include "platform/vbox_com/model/journal.h"
#include "testsupport/FixtureTree.h"
#include "testsupport/MessagePump.h"
#include "testsupport/StatTestServer.h"
#include "testsupport/TreeRemoval.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

using installdesk_test::CountLinesWith;
using installdesk_test::DebugLines;
using installdesk_test::LocalHub;
using installdesk_test::MainWindowStub;
using installdesk_test::Narrow;

namespace
{

// The statistics service of this process's reporter, aimed at before its
// first use.
testsupport::StatTestServer& StatServer()
{
    static testsupport::StatTestServer* server = [] {
        auto* s = new testsupport::StatTestServer();
        if (s->Start()) common::UseStatServerForTest(L"127.0.0.1:" + std::to_wstring(s->Port()));
        return s;
    }();
    return *server;
}

class SetupCoreTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        StatServer();
        m_saved = installdesk::InstalldeskTest();
        installdesk::InstalldeskTestSettings& s = installdesk::InstalldeskTest();
        s.hubTitle = bustest::UniqueName(L"installer");
        s.mainTitle = bustest::UniqueName(L"main");
        s.debugLog = bustest::TempPath(bustest::UniqueName(L"debug") + L".log");
        m_bus = bustest::UniqueName(L"bus");
        m_savedBus = common::SetDefaultIpcChannelOptionsForTest(bustest::TestBus(m_bus));
        // No thread of this process uses the order events between the tests.
        common::SetOrderEventPrefix((bustest::UniqueName(L"order") + L"_").c_str());
        // Found at the first try, so a release does not look for it ten times.
        m_main = std::make_unique<MainWindowStub>(s.mainTitle);
    }
    void TearDown() override
    {
        m_main.reset();
        ::DeleteFileW(installdesk::InstalldeskTest().debugLog.c_str());
        installdesk::InstalldeskTest() = m_saved;
        common::SetDefaultIpcChannelOptionsForTest(m_savedBus);
    }

    std::wstring DebugLog() const { return installdesk::InstalldeskTest().debugLog; }

    hubhost::ComApartment m_apartment;
    std::wstring m_bus;
    std::unique_ptr<MainWindowStub> m_main;

private:
    installdesk::InstalldeskTestSettings m_saved;
    std::optional<IpcChannelOptions> m_savedBus;
};

VARIANT Dispatch()
{
    VARIANT v;
    v.vt = VT_DISPATCH;
    v.pdispVal = nullptr;
    return v;
}

std::wstring SystemRoot()
{
    wchar_t system[MAX_PATH] = {};
    ::GetSystemDirectoryW(system, MAX_PATH);
    return std::wstring(system, 3);
}

} // namespace

TEST_F(SetupCoreTest, CommandTableWordsAndCallRules)
{
    LocalHub local;
    ASSERT_EQ(local.hr, S_OK);
    const auto& table = local.hub->Commands();
    const auto& words = installdesk_test::CommandWords();
    ASSERT_EQ(table.Size(), words.size());
    for (size_t i = 0; i < words.size(); ++i) EXPECT_EQ(table.WordAt(i), words[i]) << i;

    // An unknown word answers 1 through the vtable and leaves the result alone.
    CComVariant result(77);
    EXPECT_EQ(local.hub->call(CComBSTR(L"NOSUCHWORD"), hub::EmptyArg(), hub::EmptyArg(), &result), S_FALSE);
    EXPECT_EQ(result.vt, VT_I4);
    EXPECT_EQ(result.lVal, 77);
    EXPECT_EQ(local.hub->call(nullptr, hub::EmptyArg(), hub::EmptyArg(), &result), E_INVALIDARG);

    // "init" is INIT: the skin, then the window mode (no switch on this process's command line).
    EXPECT_EQ(local.Call(L"init"), S_OK);
    ASSERT_EQ(local.sink.Names(), (std::vector<std::wstring>{L"CustomSkin", L"ShowWnd"}));
    EXPECT_EQ(local.sink.events[1].p1.vt, VT_I4);
    EXPECT_EQ(local.sink.events[1].p1.lVal, 0);

    // STARTINSTALL and CHECKPATH take text only.
    CComVariant number(5), real(2.5), flag(true), null;
    null.vt = VT_NULL;
    const VARIANT dispatch = Dispatch();
    for (const wchar_t* word : {L"STARTINSTALL", L"CHECKPATH"})
        for (const VARIANT* arg : {&hub::EmptyArg(), static_cast<const VARIANT*>(&null),
                                   static_cast<const VARIANT*>(&number), static_cast<const VARIANT*>(&real),
                                   static_cast<const VARIANT*>(&flag), &dispatch})
        {
            CComVariant untouched(9);
            EXPECT_EQ(local.Call(word, *arg, &untouched), E_INVALIDARG) << Narrow(word) << " vt " << arg->vt;
            EXPECT_EQ(untouched.lVal, 9);
        }

    // A folder that is not "X:\..." or holds a character invalid in paths starts nothing.
    for (const wchar_t* folder : {L"", L"C:", L"C:relative", L"\\\\server\\share\\x", L"relative\\x", L"1:\\x",
                                  L"C:\\a\"b", L"C:\\a|b", L"C:\\a\r\nb", L"C:\\a:b", L"C:\\a?", L"C:\\a*", L"C:\\<a>"})
        EXPECT_EQ(local.Call(L"STARTINSTALL", CComVariant(folder)), E_INVALIDARG) << Narrow(folder);
    EXPECT_FALSE(local.hub->Running());
    EXPECT_EQ(CountLinesWith(DebugLines(DebugLog()), "install thread started"), 0u);
}

TEST_F(SetupCoreTest, DefaultFoldersFollowTheDrivesThatExist)
{
    LocalHub local;
    ASSERT_EQ(local.hr, S_OK);
    struct Case
    {
        const wchar_t* roots;
        std::wstring dir;  // GETDEFAULTDIR
        std::wstring init; // INIT without "-ps"
    };
    const Case cases[] = {
        {L"CD", L"D:\\Brisko\\", L"D:\\Brisko\\"},
        {L"d", L"D:\\Brisko\\", L"D:\\Brisko\\"},
        {L"C", L"C:\\Brisko\\", L"C:\\Brisko\\"},
        // Neither: GETDEFAULTDIR falls back on the system folder's drive, INIT
        // never does (under Wine that drive is C: too).
        {L"E", SystemRoot() + L"Brisko\\", L"C:\\Brisko\\"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(Narrow(c.roots));
        installdesk::InstalldeskTest().driveRoots = c.roots;
        CComVariant dir;
        ASSERT_EQ(local.Call(L"GETDEFAULTDIR", hub::EmptyArg(), &dir), S_OK);
        ASSERT_EQ(dir.vt, VT_BSTR);
        EXPECT_EQ(std::wstring(dir.bstrVal), c.dir);
        ASSERT_EQ(local.Call(L"INIT"), S_OK);
        EXPECT_EQ(std::wstring(local.hub->InstallRoot()), c.init);
    }
}

TEST_F(SetupCoreTest, CheckPathAnswersByDriveRootAndFreeSpace)
{
    LocalHub local;
    ASSERT_EQ(local.hr, S_OK);
    const auto previous = common::SetGetDiskFreeSpaceForTest(&installdesk::TestDiskFreeSpace);
    auto restore = common::scope_exit([previous] { common::SetGetDiskFreeSpaceForTest(previous); });
    const std::wstring base = bustest::TempPath(bustest::UniqueName(L"checkpath")) + L"\\";
    auto cleanup = common::scope_exit([base] { testsupport::RemoveTree(base); });
    installdesk::InstalldeskTest().driveRoots = std::wstring(1, base[0]);
    const std::wstring wide = L"\u5B89\u88C5\u0416\u00E9";
    struct Case
    {
        std::wstring folder;
        DWORD freeMiB;
        int answer;
        bool created;
    };
    const Case cases[] = {
        {L"Q:\\Brisko", 3072, 0, false},       // no such drive
        {base + L"low", 1536, -1, true},      // 1.5 GiB free: the folder stays made
        {base + L"edge\\", 2047, -1, true},
        {base + L"high\\deep", 3072, 1, true},
        {base + L"two", 2048, 1, true},
        {L"\\\\server\\share\\Brisko", 3072, 0, false},
        {L"relative\\Brisko", 3072, 0, false},
        {base + wide, 3072, 1, true},          // made under its exact name
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(Narrow(c.folder));
        installdesk::InstalldeskTest().diskFreeMiB = c.freeMiB;
        CComVariant answer;
        ASSERT_EQ(local.Call(L"CHECKPATH", CComVariant(c.folder.c_str()), &answer), S_OK);
        ASSERT_EQ(answer.vt, VT_I4);
        EXPECT_EQ(answer.lVal, c.answer);
        const DWORD attributes = ::GetFileAttributesW(c.folder.c_str());
        EXPECT_EQ(attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY), c.created);
    }
    WIN32_FIND_DATAW data = {};
    common::unique_hfind find(::FindFirstFileW((base + L"\u5B89*").c_str(), &data));
    ASSERT_TRUE(find.is_valid());
    EXPECT_EQ(std::wstring(data.cFileName), wide);
}

TEST_F(SetupCoreTest, CancelSignalsTheOrderEventAndQuitSendsItsStatistics)
{
    LocalHub local;
    ASSERT_EQ(local.hr, S_OK);
    ASSERT_EQ(local.Call(L"CANCEL"), S_OK);
    common::unique_handle event(::OpenEventW(SYNCHRONIZE, FALSE, common::OrderEventName(300)));
    ASSERT_TRUE(event.is_valid());
    EXPECT_EQ(::WaitForSingleObject(event.get(), 0), WAIT_OBJECT_0);
    EXPECT_FALSE(local.hub->Finished());

    // QUIT returns once the early cancel's event has gone out, within its bound.
    const size_t before = StatServer().QueriesStartingWith("bid=2002&").size();
    const ULONGLONG start = ::GetTickCount64();
    EXPECT_EQ(local.Call(L"QUIT"), S_OK);
    EXPECT_LT(::GetTickCount64() - start, installdesk::kQuitStatWaitMs + 1000);
    EXPECT_EQ(StatServer().QueriesStartingWith("bid=2002&").size(), before + 1);
    EXPECT_TRUE(local.sink.events.empty()); // QUIT fires nothing
}

TEST_F(SetupCoreTest, CheckEnvAndKillMainProcReachOnlyTheMainWindow)
{
    LocalHub local;
    ASSERT_EQ(local.hr, S_OK);
    CComVariant found;
    ASSERT_EQ(local.Call(L"CHECKENV", hub::EmptyArg(), &found), S_OK);
    EXPECT_EQ(found.vt, VT_I4);
    EXPECT_EQ(found.lVal, 1);
    EXPECT_EQ(local.Call(L"KILLMAINPROC"), S_OK);
    EXPECT_EQ(m_main->Closes(), 1);

    const std::wstring title = installdesk::InstalldeskTest().mainTitle;
    installdesk::InstalldeskTest().mainTitle = bustest::UniqueName(L"nomain");
    ASSERT_EQ(local.Call(L"CHECKENV", hub::EmptyArg(), &found), S_OK);
    EXPECT_EQ(found.lVal, 0);
    EXPECT_EQ(local.Call(L"KILLMAINPROC"), S_OK);
    EXPECT_EQ(m_main->Closes(), 1);
    installdesk::InstalldeskTest().mainTitle = title;
}

TEST_F(SetupCoreTest, RestartStartsShutdownByItsFullPathOnlyOnceTheSystemFolderIsNamed)
{
    LocalHub local;
    ASSERT_EQ(local.hr, S_OK);
    testsupport::FixtureTree folder(L"restart");
    const std::wstring launches = folder.Root() + L"shell.jsonl";
    maindesk::test::RecordShellLaunches(launches, true);
    auto restore = common::scope_exit([] {
        maindesk::test::RecordShellLaunches(L"", false);
        common::SetSystemFolderForTest(std::nullopt);
    });

    common::SetSystemFolderForTest(std::nullopt);
    EXPECT_EQ(local.Call(L"RESTART"), S_OK);
    EXPECT_TRUE(vboxcom::ReadJournal(launches).empty());

    standins::ToolCopy shutdown = standins::ToolCopy::Recorder(folder.Root(), L"shutdown.exe");
    ASSERT_TRUE(shutdown.Install());
    common::SetSystemFolderForTest(ATL::CStringW(folder.Root().c_str()));
    EXPECT_EQ(local.Call(L"RESTART"), S_OK);
    ASSERT_TRUE(testsupport::WaitUntil([&] { return !shutdown.Records().empty(); }, 20000));
    EXPECT_EQ(standins::RecordArgs(shutdown.Records()[0]), (std::vector<std::wstring>{L"-r", L"-t", L"0"}));
    const std::vector<Json::Value> shell = vboxcom::ReadJournal(launches);
    ASSERT_EQ(shell.size(), 1u);
    EXPECT_EQ(shell[0]["file"].asString(), Narrow(folder.Root() + L"shutdown.exe"));
    EXPECT_EQ(shell[0]["parameters"].asString(), "-r -t 0");
    EXPECT_TRUE(shell[0]["verb"].isNull());
    EXPECT_EQ(shell[0]["show"].asInt(), SW_HIDE);
}

TEST_F(SetupCoreTest, WindowMessagesAndBusTextsFireTheirEventsForeignDataNothing)
{
    LocalHub local;
    ASSERT_EQ(local.hr, S_OK);
    ASSERT_EQ(local.Call(L"INIT"), S_OK);
    local.sink.events.clear();
    const HWND window = local.hub->HubWindow();
    EXPECT_EQ(hub::FindHubWindow(installdesk::InstalldeskTest().hubTitle.c_str()), window);

    // Data messages that carry anything but the hub's own queue fire nothing,
    // from this process or another.
    for (UINT message : {WM_SETUP_PROGRESS, WM_SETUP_FINISHED, WM_SETUP_TEXT, WM_SETUP_PEER_TEXT})
    {
        ::SendMessageW(window, message, 0xDEADBEEF, 0x1234);
        ::PostMessageW(window, message, 0, 0);
    }
    for (const wchar_t* message : {L"1027", L"1028", L"1031", L"1032"})
    {
        const atl_testing::ProcessResult r = atl_testing::RunProcess(
            L"\"" + installdesk_test::Built(L"hubprobe.exe") + L"\" send " + installdesk::InstalldeskTest().hubTitle +
                L" " + message + L" 4660 0",
            L"", 30000);
        EXPECT_TRUE(r.finished);
        EXPECT_EQ(r.exitCode, 0u) << r.output;
    }
    testsupport::PumpFor(50);
    EXPECT_TRUE(local.sink.events.empty());

    ::SendMessageW(window, WM_ACTIVATE_MAIN_WND, 0, 0);
    ::SendMessageW(window, WM_SETUP_QUIT, 0, 0);
    EXPECT_EQ(local.sink.Names(), (std::vector<std::wstring>{L"ActiveMainWnd", L"Quit"}));

    // The bus peer's texts reach the UI through the hub's thread.
    local.sink.events.clear();
    CIpcChannel peer(L"testpeer", bustest::TestBus(m_bus));
    EXPECT_EQ(peer.SendText(L"x", names::kPeerInstaller, IPC_SETUP_TEXT), IpcSendResult::Delivered);
    EXPECT_EQ(peer.SendText(L"", names::kPeerInstaller, IPC_SETUP_NEED_RESTART), IpcSendResult::Delivered);
    ASSERT_TRUE(testsupport::PumpUntil([&] { return local.sink.events.size() >= 2; }, 10000));
    ASSERT_EQ(local.sink.Names(), (std::vector<std::wstring>{L"UpdateStr", L"NeedReStart"}));
    ASSERT_EQ(local.sink.events[0].p1.vt, VT_BSTR);
    EXPECT_EQ(std::wstring(local.sink.events[0].p1.bstrVal), L"\u6B63\u5728\u5B89\u88C5x");

    // Once the hub is gone its peer has left the bus.
    local.Release();
    EXPECT_EQ(peer.SendText(L"y", names::kPeerInstaller, IPC_SETUP_TEXT), IpcSendResult::NotPosted);
    testsupport::PumpFor(50);
    EXPECT_EQ(local.sink.events.size(), 2u);
}

TEST_F(SetupCoreTest, ReleaseWakesTheMainWindowAndAHungOneHoldsItOnlyForItsBound)
{
    {
        LocalHub local;
        ASSERT_EQ(local.hr, S_OK);
    }
    EXPECT_EQ(m_main->Activations(), 1);

    const std::wstring hungTitle = bustest::UniqueName(L"hung");
    MainWindowStub hung(hungTitle, true);
    installdesk::InstalldeskTest().mainTitle = hungTitle;
    installdesk::InstalldeskTest().releaseWakeMs = 300;
    LocalHub local;
    ASSERT_EQ(local.hr, S_OK);
    const ULONGLONG start = ::GetTickCount64();
    local.Release();
    EXPECT_LT(::GetTickCount64() - start, 1500u);
}

TEST_F(SetupCoreTest, ReleasedMidInstallTheWorkerRunsToItsEndUnseen)
{
    testsupport::FixtureTree folder(L"release");
    const std::wstring root = folder.Root() + L"Root\\";
    auto records = common::scope_exit([root] { installdesk_test::RemoveProductRecords(root); });
    installdesk::InstalldeskTest().packageWaitMs = 60000;
    LocalHub local;
    ASSERT_EQ(local.hr, S_OK);
    ASSERT_EQ(local.Call(L"INIT"), S_OK);
    ASSERT_EQ(local.Call(L"STARTINSTALL", CComVariant(root.c_str())), S_OK);
    EXPECT_TRUE(local.hub->Running());
    // One installation at a time.
    EXPECT_EQ(local.Call(L"STARTINSTALL", CComVariant(root.c_str())), S_FALSE);
    EXPECT_EQ(std::wstring(local.hub->InstallRoot()), root);

    // The thread waits for the package supplier; the hub goes meanwhile.
    ASSERT_TRUE(testsupport::WaitUntil(
        [&] { return CountLinesWith(DebugLines(DebugLog()), "install thread started") == 1; }, 10000));
    const size_t seen = local.sink.events.size();
    const ULONGLONG start = ::GetTickCount64();
    local.Release();
    ASSERT_TRUE(testsupport::WaitUntil(
        [&] { return CountLinesWith(DebugLines(DebugLog()), "install thread ended") == 1; }, 30000));
    EXPECT_LT(::GetTickCount64() - start, 30000u);
    const std::vector<std::string> lines = DebugLines(DebugLog());
    EXPECT_EQ(CountLinesWith(lines, "install thread started"), 1u);
    EXPECT_EQ(CountLinesWith(lines, "the package supplier did not signal"), 1u);
    EXPECT_EQ(local.sink.events.size(), seen);
    EXPECT_TRUE(installdesk_test::Exists(root + L"Program"));
}
