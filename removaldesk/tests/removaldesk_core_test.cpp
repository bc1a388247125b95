// The uninstall hub in the test's own process: its table and events through
// the class, and its steps (keep flag, desktop link, closing the main program,
// the uninstallation by engine, the root check and the hand-over) on product
// trees of the test's own, with the shell launches and system answers replaced.
#include "removaldesk/removaldesk_settings.h"
#include "removaldesk/uninstall_core.h"
#include "removaldesk/uninstall_steps.h"
#include "removaldesk_test_util.h"

#include "atl/testing/dispatch_stub.h"
#include "atl/testing/script_host.h"
#include "common/elevated_launch.h"
#include "common/handles.h"
#include "common/os_version.h"
#include "common/service_control.h"
#include "common/special_folders.h"
#include "common/tests/bus_test_util.h"
#include "maindesk/shared/test_hooks.h"
#include "platform/hubprobe/hubhost.h"
#include "platform/tool_standins/testkit/standin_kit.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/MessagePump.h"
#include "testsupport/Polling.h"
#include "testsupport/ProcessTempFolder.h"
#include "testsupport/TreeRemoval.h"

#include <shellapi.h>
#include <shlobj.h>
#include <shlwapi.h>

#include <gtest/gtest.h>

#include <mutex>

using namespace removaldesk_test;

namespace
{

// One hub object of this process, released at the end of the scope (or by Release()).
class LocalHub
{
public:
    LocalHub()
    {
        hr = CComObject<CUninstallCore>::CreateInstance(&hub);
        if (hub) hub->AddRef();
    }
    ~LocalHub() { Release(); }
    LocalHub(const LocalHub&) = delete;
    LocalHub& operator=(const LocalHub&) = delete;
    void Release()
    {
        if (hub) hub->Release();
        hub = nullptr;
    }

    HRESULT hr = E_FAIL;
    CComObject<CUninstallCore>* hub = nullptr;
};

// Records the events it receives.
class Sink final : public atl_testing::DispatchStub
{
public:
    Sink() : DispatchStub(DIID__IUninstallCoreEvents) {}
    STDMETHOD(Invoke)(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*) override
    {
        if (id != 1 || params->cArgs != 3) return DISP_E_BADPARAMCOUNT;
        events.push_back({params->rgvarg[2].bstrVal, params->rgvarg[1], params->rgvarg[0]});
        return S_OK;
    }
    struct Event
    {
        std::wstring name;
        CComVariant param1, param2;
    };
    std::vector<Event> events;
};

// A sink advised on a local hub for the scope.
class Advised
{
public:
    explicit Advised(CUninstallCore* hub)
    {
        CComQIPtr<IConnectionPointContainer> container(static_cast<IUninstallCore*>(hub));
        if (container) container->FindConnectionPoint(DIID__IUninstallCoreEvents, &m_point);
        if (m_point) hr = m_point->Advise(&sink, &m_cookie);
    }
    ~Advised()
    {
        if (m_point && m_cookie) m_point->Unadvise(m_cookie);
    }
    Advised(const Advised&) = delete;
    Advised& operator=(const Advised&) = delete;

    HRESULT hr = E_FAIL;
    Sink sink;

private:
    CComPtr<IConnectionPoint> m_point;
    DWORD m_cookie = 0;
};

// This process's uninstall hub test settings, changed for one test and restored.
class ScopedTestSettings
{
public:
    ScopedTestSettings() : m_saved(removaldesk::RemovaldeskTest()) {}
    ~ScopedTestSettings() { removaldesk::RemovaldeskTest() = m_saved; }
    ScopedTestSettings(const ScopedTestSettings&) = delete;
    ScopedTestSettings& operator=(const ScopedTestSettings&) = delete;
    removaldesk::RemovaldeskTestSettings* operator->() { return &removaldesk::RemovaldeskTest(); }

private:
    removaldesk::RemovaldeskTestSettings m_saved;
};

// --- Shell launches -----------------------------------------------------------

struct Launch
{
    std::wstring file, parameters, verb, folder;
    int show = 0;
    bool processAsked = false; // the caller keeps the process (to wait for it)
};

std::mutex g_launchLock;
std::vector<Launch> g_launches;

// Records every launch; only a launch whose caller waits for the process is
// really made, so programs that are merely started need not exist as programs.
BOOL WINAPI RecordingShellExecuteEx(SHELLEXECUTEINFOW* info)
{
    auto text = [](const wchar_t* s) { return s ? std::wstring(s) : std::wstring(); };
    const bool processAsked = (info->fMask & SEE_MASK_NOCLOSEPROCESS) != 0;
    {
        std::lock_guard<std::mutex> lock(g_launchLock);
        g_launches.push_back({text(info->lpFile), text(info->lpParameters), text(info->lpVerb),
                              text(info->lpDirectory), info->nShow, processAsked});
    }
    if (processAsked) return ::ShellExecuteExW(info);
    info->hProcess = nullptr;
    return TRUE;
}

std::vector<Launch> Launches()
{
    std::lock_guard<std::mutex> lock(g_launchLock);
    return g_launches;
}

// The system as the uninstallation sees it, for one test: the launches above,
// the native Program Files folder, the system folder, the Windows width and
// the msiserver service.
class ScopedSystem
{
public:
    ScopedSystem(const std::wstring& programFiles, const std::wstring& systemFolder, bool is64,
                 common::ScriptedService msiserver)
    {
        {
            std::lock_guard<std::mutex> lock(g_launchLock);
            g_launches.clear();
        }
        common::SetShellExecuteExForTest(&RecordingShellExecuteEx);
        common::SetNativeProgramFilesDirForTest(ATL::CStringW(programFiles.c_str()));
        common::SetSystemFolderForTest(ATL::CStringW(systemFolder.c_str()));
        common::SetIs64BitWindowsForTest(is64);
        common::SetServiceScriptForTest({{L"msiserver", msiserver}});
    }
    ~ScopedSystem()
    {
        common::SetShellExecuteExForTest(nullptr);
        common::SetNativeProgramFilesDirForTest(std::nullopt);
        common::SetSystemFolderForTest(std::nullopt);
        common::SetIs64BitWindowsForTest(std::nullopt);
        common::SetServiceScriptForTest({});
    }
    ScopedSystem(const ScopedSystem&) = delete;
    ScopedSystem& operator=(const ScopedSystem&) = delete;

    // The service as the uninstallation left it.
    common::ScriptedService Msiserver() const
    {
        auto script = common::SetServiceScriptForTest({});
        common::SetServiceScriptForTest(script);
        return script.size() == 1 ? script.begin()->second : common::ScriptedService{-2, 0, -2};
    }
};

std::wstring Desktop()
{
    std::wstring desktop(GetSpecialFolder(CSIDL_DESKTOPDIRECTORY).GetString());
    if (!desktop.empty() && desktop.back() != L'\\') desktop += L'\\';
    return desktop;
}

// A message-only window titled `title` on a thread of its own, which does on
// message 1030 what the test asks: close at once, close after a while, or
// nothing. The thread can be made to stop pumping.
class MainWindowStub
{
public:
    enum class On1030
    {
        Close,
        CloseLater, // a second after the message
        Ignore,
    };

    MainWindowStub(const std::wstring& title, On1030 behaviour)
    {
        m_loop.Run([this, title, behaviour] {
            WNDCLASSW cls = {};
            cls.lpfnWndProc = &Proc;
            cls.hInstance = ::GetModuleHandleW(nullptr);
            cls.lpszClassName = L"RemovaldeskTestMainWindow";
            ::RegisterClassW(&cls); // already there from an earlier stub: fine
            m_window = ::CreateWindowExW(0, cls.lpszClassName, title.c_str(), 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                         cls.hInstance, nullptr);
            ::SetWindowLongPtrW(m_window, GWLP_USERDATA, static_cast<LONG_PTR>(behaviour));
        });
    }
    ~MainWindowStub()
    {
        m_loop.Run([this] {
            if (::IsWindow(m_window)) ::DestroyWindow(m_window);
        }, 60000);
        m_loop.Stop();
    }
    MainWindowStub(const MainWindowStub&) = delete;
    MainWindowStub& operator=(const MainWindowStub&) = delete;

    HWND Window() const { return m_window; }
    // The window's thread stops pumping for `ms`.
    void Hang(DWORD ms)
    {
        m_loop.Post([ms] { ::Sleep(ms); });
    }

private:
    static LRESULT CALLBACK Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
    {
        const auto behaviour = static_cast<On1030>(::GetWindowLongPtrW(window, GWLP_USERDATA));
        if (message == WM_CLOSE_MAIN_WND && behaviour == On1030::Close) ::DestroyWindow(window);
        if (message == WM_CLOSE_MAIN_WND && behaviour == On1030::CloseLater) ::SetTimer(window, 1, 1000, nullptr);
        if (message == WM_TIMER) ::DestroyWindow(window);
        return ::DefWindowProcW(window, message, wParam, lParam);
    }

    testsupport::MessageLoopThread m_loop;
    HWND m_window = nullptr;
};

removaldesk::WorkerJob JobFor(const ProductTree& tree)
{
    removaldesk::WorkerJob job;
    job.context.hostPath = tree.Host().c_str();
    job.moduleDir = tree.Program().c_str();
    job.vistaOrLater = true;
    return job;
}

ULONGLONG Elapsed(ULONGLONG start)
{
    return ::GetTickCount64() - start;
}

} // namespace

// --- The hub object -------------------------------------------------------------

TEST(RemovaldeskCore, TableWindowAndPreTranslate)
{
    hubhost::ComApartment apartment;
    LocalHub local;
    ASSERT_EQ(local.hr, S_OK);
    const auto& table = local.hub->Commands();
    ASSERT_EQ(table.Size(), CommandWords().size());
    for (size_t i = 0; i < CommandWords().size(); ++i) EXPECT_EQ(table.WordAt(i), CommandWords()[i]) << i;

    // Its window bears its title from the start.
    wchar_t title[64] = {};
    ::GetWindowTextW(local.hub->HubWindow(), title, 64);
    EXPECT_STREQ(title, L"sdsfdsfafda");

    CComVariant result(7);
    EXPECT_EQ(local.hub->call(CComBSTR(L"nosuchword"), CComVariant(), CComVariant(), &result), S_FALSE);
    EXPECT_EQ(local.hub->call(nullptr, CComVariant(), CComVariant(), &result), E_INVALIDARG);
    MSG msg = {};
    msg.message = WM_KEYDOWN;
    EXPECT_EQ(local.hub->PreTranslateMessage(reinterpret_cast<LONG_PTR>(&msg), &result), S_OK);
    EXPECT_EQ(result, CComVariant(7));

    // The small commands and their arguments.
    const CComVariant untouched(12345);
    const struct
    {
        const wchar_t* word;
        CComVariant param1, param2;
        HRESULT hr;
    } cases[] = {
        {L"uninit", CComVariant(), CComVariant(), S_OK},
        {L"trace", CComVariant(L"line"), CComVariant(), S_OK},
        {L"feedback", CComVariant(L"a"), CComVariant(L"b"), S_OK},
        {L"feedback", CComVariant(1), CComVariant(L"b"), E_INVALIDARG},
        {L"feedback", CComVariant(L"a"), CComVariant(), E_INVALIDARG},
        {L"addstat", CComVariant(7), CComVariant(L"a|b"), S_FALSE},
        {L"getconfig", CComVariant(L"key"), CComVariant(5), E_INVALIDARG},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(Narrow(c.word));
        CComVariant answer(untouched);
        EXPECT_EQ(local.hub->call(CComBSTR(c.word), c.param1, c.param2, &answer), c.hr);
        EXPECT_EQ(answer, untouched);
    }
}

TEST(RemovaldeskCore, WorkersReportOnTheHubsThreadAndForeignMessagesFireNothing)
{
    hubhost::ComApartment apartment;
    ScopedTestSettings settings;
    settings->mainTitle = bustest::UniqueName(L"main");
    settings->uninstallRoot.clear(); // the build's own folder: nothing may go
    LocalHub local;
    ASSERT_EQ(local.hr, S_OK);
    Advised advised(local.hub);
    ASSERT_EQ(advised.hr, S_OK);
    auto& events = advised.sink.events;

    // No main window: the report comes at once.
    const ULONGLONG start = ::GetTickCount64();
    EXPECT_EQ(local.hub->call(CComBSTR(L"killdeskshellprocess"), CComVariant(), CComVariant(), nullptr), S_OK);
    ASSERT_TRUE(testsupport::PumpUntil([&] { return !events.empty(); }, 10000));
    EXPECT_LT(Elapsed(start), 3000u);
    EXPECT_EQ(events[0].name, L"KillProcessComplete");
    EXPECT_EQ(events[0].param1.vt, VT_EMPTY);
    EXPECT_EQ(events[0].param2.vt, VT_EMPTY);

    // The spared flag as an unsigned integer, whatever the refused root did.
    for (const auto& [flag, spared] : {std::pair{CComVariant(1), 1u}, std::pair{CComVariant(L"1"), 0u}})
    {
        events.clear();
        EXPECT_EQ(local.hub->call(CComBSTR(L"startuninstall"), flag, CComVariant(L"text"), nullptr), S_OK);
        ASSERT_TRUE(testsupport::PumpUntil([&] { return !events.empty(); }, 10000));
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].name, L"UninstallComplete");
        EXPECT_EQ(events[0].param1.vt, VT_UI4);
        EXPECT_EQ(events[0].param1.ulVal, spared);
        EXPECT_EQ(events[0].param2.vt, VT_EMPTY);
    }

    // 1025 and 1026 that no worker queued: nothing.
    events.clear();
    ::SendMessageW(local.hub->HubWindow(), WM_UNINSTALL_COMPLETE, 1, 0);
    ::SendMessageW(local.hub->HubWindow(), WM_KILL_PROCESS_COMPLETE, 0, 0);
    testsupport::PumpFor(100);
    EXPECT_TRUE(events.empty());
}

TEST(RemovaldeskCore, ReleasedWhileBothWorkersRun)
{
    hubhost::ComApartment apartment;
    ScopedTestSettings settings;
    settings->mainTitle = bustest::UniqueName(L"main");
    settings->uninstallRoot.clear();
    // Closes a second after it is asked: the close-main worker outlives the hub.
    MainWindowStub main(settings->mainTitle, MainWindowStub::On1030::CloseLater);
    HWND hubWindow = nullptr;
    {
        LocalHub local;
        ASSERT_EQ(local.hr, S_OK);
        hubWindow = local.hub->HubWindow();
        Advised advised(local.hub);
        ASSERT_EQ(advised.hr, S_OK);
        EXPECT_EQ(local.hub->call(CComBSTR(L"killdeskshellprocess"), CComVariant(), CComVariant(), nullptr), S_OK);
        EXPECT_EQ(local.hub->call(CComBSTR(L"startuninstall"), CComVariant(1), CComVariant(), nullptr), S_OK);
        EXPECT_TRUE(advised.sink.events.empty());
    }
    EXPECT_FALSE(::IsWindow(hubWindow)) << "the hub was not released";
    // The workers end on their own, their reports going nowhere.
    ASSERT_TRUE(testsupport::PumpUntil([&] { return !::IsWindow(main.Window()); }, 10000));
    testsupport::PumpFor(500);
}

// --- The keep flag ----------------------------------------------------------------

TEST(RemovaldeskKeepFlag, OnlyAnIntegerWhoseLowestByteIsOneKeeps)
{
    auto typed = [](VARTYPE vt, long long value) {
        CComVariant v;
        v.vt = vt;
        v.llVal = value;
        return v;
    };
    CComVariant boolTrue(true);
    const struct
    {
        const char* what;
        CComVariant flag;
        bool kept;
    } cases[] = {
        {"VT_I4 1", CComVariant(1), true},
        {"VT_I2 1", typed(VT_I2, 1), true},
        {"VT_I4 257", CComVariant(257), true},
        {"VT_UI1 1", typed(VT_UI1, 1), true},
        {"VT_I8 0x100000001", typed(VT_I8, 0x100000001LL), true},
        {"VT_UINT 1", typed(VT_UINT, 1), true},
        {"VT_I4 0", CComVariant(0), false},
        {"VT_I4 2", CComVariant(2), false},
        {"VT_I4 256", CComVariant(256), false},
        {"VT_BOOL true", boolTrue, false},
        {"VT_BSTR 1", CComVariant(L"1"), false},
        {"VT_R8 1.0", CComVariant(1.0), false},
        {"missing", CComVariant(), false},
    };
    for (const auto& c : cases) EXPECT_EQ(removaldesk::KeepFlag(c.flag), c.kept) << c.what;
}

// --- The desktop link -------------------------------------------------------------

TEST(RemovaldeskDeskLink, OnlyARegularLnkDirectlyOnTheDesktopIsDeleted)
{
    testsupport::ProcessTempFolder temp(L"desklink");
    const std::wstring desktop = Desktop();
    ASSERT_FALSE(desktop.empty());
    const std::wstring unique = bustest::UniqueName(L"link");
    const std::wstring sub = desktop + unique + L"-sub\\";
    auto cleanup = common::scope_exit([&] {
        testsupport::RemoveTree(sub);
        for (const wchar_t* name : {L".lnk", L"-upper.LNK", L"-dots.lnk", L".txt", L"-folder.lnk"})
            testsupport::RemoveTree(desktop + unique + name);
    });
    const struct
    {
        const char* what;
        std::wstring make; // a file made before; empty: none
        std::wstring link; // what desklink names
        bool folder;       // `make` is a folder
        bool deleted;
    } cases[] = {
        {"a link on the desktop", desktop + unique + L".lnk", desktop + unique + L".lnk", false, true},
        {"any case of .lnk", desktop + unique + L"-upper.LNK", desktop + unique + L"-upper.LNK", false, true},
        {"a spelling through ..", desktop + unique + L"-dots.lnk", sub + L"..\\" + unique + L"-dots.lnk", false, true},
        {"a link elsewhere", temp.Path() + L"elsewhere.lnk", temp.Path() + L"elsewhere.lnk", false, false},
        {"a link in a desktop subfolder", sub + L"deeper.lnk", sub + L"deeper.lnk", false, false},
        {"not a .lnk", desktop + unique + L".txt", desktop + unique + L".txt", false, false},
        {"a folder", desktop + unique + L"-folder.lnk", desktop + unique + L"-folder.lnk", true, false},
        {"a relative name", L"", unique + L".lnk", false, false},
    };
    std::filesystem::create_directories(sub);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        if (c.folder)
            std::filesystem::create_directories(c.make);
        else if (!c.make.empty())
            WriteText(c.make, "link");
        EXPECT_EQ(removaldesk::DeleteDesktopLink(c.link.c_str()), c.deleted);
        if (!c.make.empty()) EXPECT_EQ(Exists(c.make), !c.deleted);
    }
}

// --- Closing the main program ------------------------------------------------------

class RemovaldeskCloseMain : public ::testing::Test
{
protected:
    void SetUp() override
    {
        settings->mainTitle = bustest::UniqueName(L"main");
        settings->closeMainWaitMs = 400;
        job = JobFor(tree);
        job.context.mainTitle = settings->mainTitle.c_str();
    }

    ScopedTestSettings settings;
    ProductTree tree{L"closemain"};
    removaldesk::WorkerJob job;
};

TEST_F(RemovaldeskCloseMain, NoWindowReturnsAtOnceAndAClosingWindowIsWaitedFor)
{
    ULONGLONG start = ::GetTickCount64();
    removaldesk::CloseMainProgram(job);
    EXPECT_LT(Elapsed(start), 1000u);

    settings->closeMainWaitMs = 20000;
    for (auto behaviour : {MainWindowStub::On1030::Close, MainWindowStub::On1030::CloseLater})
    {
        MainWindowStub main(settings->mainTitle, behaviour);
        ASSERT_TRUE(::IsWindow(main.Window()));
        start = ::GetTickCount64();
        removaldesk::CloseMainProgram(job);
        EXPECT_FALSE(::IsWindow(main.Window())) << "returned before the window went";
        EXPECT_LT(Elapsed(start), 10000u);
    }
}

TEST_F(RemovaldeskCloseMain, AMainProgramThatIgnoresTheRequestIsEndedByItsPath)
{
    ASSERT_TRUE(CopyOver(atl_testing::ProgramFolder() + L"proctool.exe", tree.Program() + L"Deskshell.exe"));
    // The same program elsewhere is not the product's and keeps running.
    testsupport::ProcessTempFolder temp(L"elsewhere");
    ASSERT_TRUE(CopyOver(atl_testing::ProgramFolder() + L"proctool.exe", temp.Path() + L"Deskshell.exe"));
    const std::wstring other = bustest::UniqueName(L"other");
    const std::wstring mainArgs[] = {L"--window", settings->mainTitle, L"--sleep", L"120000"};
    const std::wstring otherArgs[] = {L"--window", other, L"--sleep", L"120000"};
    testsupport::ChildProcess main, elsewhere;
    ASSERT_TRUE(main.Start(tree.Program() + L"Deskshell.exe", mainArgs));
    ASSERT_TRUE(elsewhere.Start(temp.Path() + L"Deskshell.exe", otherArgs));
    ASSERT_TRUE(testsupport::WaitUntil([&] { return hub::FindHubWindow(settings->mainTitle.c_str()) != nullptr; }, 20000));
    ASSERT_TRUE(testsupport::WaitUntil([&] { return hub::FindHubWindow(other.c_str()) != nullptr; }, 20000));

    const ULONGLONG start = ::GetTickCount64();
    removaldesk::CloseMainProgram(job);
    EXPECT_GE(Elapsed(start), 400u) << "ended before the bound";
    EXPECT_TRUE(main.Wait(5000));
    EXPECT_EQ(hub::FindHubWindow(settings->mainTitle.c_str()), nullptr);
    EXPECT_TRUE(elsewhere.Running());
    elsewhere.Kill();
    elsewhere.Wait(5000);
}

TEST_F(RemovaldeskCloseMain, AHungWindowCostsTheSendsBoundAndNoMore)
{
    MainWindowStub main(settings->mainTitle, MainWindowStub::On1030::Close);
    main.Hang(9000);
    ::Sleep(100);
    const ULONGLONG start = ::GetTickCount64();
    removaldesk::CloseMainProgram(job);
    // 5 s for the send, the close bound, 2 s after the (fruitless) end by path.
    EXPECT_LT(Elapsed(start), 11000u);
}

// --- The uninstallation -------------------------------------------------------------

class RemovaldeskUninstall : public ::testing::Test
{
protected:
    void SetUp() override
    {
        WriteText(programFiles + L"\\Brisko\\VIDov\\vboxdrv64.msi", "msi");
        WriteText(programFiles + L"\\Brisko\\other.txt", "x");
        std::filesystem::create_directories(systemFolder);
        ASSERT_TRUE(msiexec.Install());
    }
    void TearDown() override
    {
        for (const std::wstring& path : links)
        {
            std::error_code ec;
            std::filesystem::remove(path, ec);
        }
        // A msiexec left hanging.
        for (const Json::Value& record : msiexec.Records())
            if (standins::IsProcessRunning(record["pid"].asUInt())) standins::EndProcess(record["pid"].asUInt());
    }

    // Fills a product tree as installed: the quit tool (a recorder that leaves
    // a mark in the temporary folder when it is done), the BlueStacks helpers
    // (merely started, so any file will do) and a desktop link.
    void Install(const ProductTree& tree)
    {
        links.push_back(Desktop() + bustest::UniqueName(L"product") + L".lnk");
        std::filesystem::create_directories(tree.Program() + L"Bst");
        const standins::ToolCopy quit = standins::ToolCopy::Recorder(tree.Program() + L"Bst", L"HD-Quit.exe");
        ASSERT_TRUE(quit.Install());
        Json::Value scenario;
        scenario["delayMs"] = 300;
        scenario["makeFiles"].append("%TEMP%\\quit.done");
        quit.WriteScenario(scenario);
        WriteText(tree.Program() + L"Bst\\BstInstHelperX64.exe", "MZ");
        WriteText(tree.Program() + L"Bst\\BstInstHelperX86.exe", "MZ");
        WriteText(links.back(), "link");
        tree.SetDeskLink(links.back());
    }

    std::vector<Launch> LaunchesOf(const wchar_t* name) const
    {
        std::vector<Launch> found;
        for (const Launch& launch : Launches())
            if (::lstrcmpiW(::PathFindFileNameW(launch.file.c_str()), name) == 0) found.push_back(launch);
        return found;
    }

    std::wstring QuitMark() const { return temp.Path() + L"quit.done"; }

    ScopedTestSettings settings;
    testsupport::ProcessTempFolder temp{L"uninstall"};
    const std::wstring programFiles = temp.Path() + L"ProgramFiles";
    const std::wstring systemFolder = temp.Path() + L"System32";
    standins::ToolCopy msiexec = standins::ToolCopy::Recorder(systemFolder, L"msiexec.exe");
    std::vector<std::wstring> links;
};

TEST_F(RemovaldeskUninstall, EachEngineRemovesItsOwnPartsThenTheRoot)
{
    const struct
    {
        const char* what;
        const wchar_t* engine; // empty: no INIT
        bool keep;
        bool is64;
        int msiState;           // msiserver's state before
        bool msiStarted;        // a start was asked
        const wchar_t* package; // msiexec's package; null: no msiexec
        const wchar_t* helper;  // the BlueStacks helper started; null: none
    } cases[] = {
        {"VirtualBox, kept", L"0", true, true, SERVICE_STOPPED, true, L"vboxdrv64.msi", nullptr},
        {"VirtualBox, 32-bit, service running", L"0", false, false, SERVICE_RUNNING, false, L"vboxdrv32.msi", nullptr},
        {"VirtualBox, no service manager", L"0", false, true, -1, false, L"vboxdrv64.msi", nullptr},
        {"BlueStacks, not kept", L"1", false, true, SERVICE_STOPPED, false, nullptr, L"BstInstHelperX64.exe"},
        {"BlueStacks, 32-bit, kept", L"1", true, false, SERVICE_STOPPED, false, nullptr, L"BstInstHelperX86.exe"},
        {"both engines' type", L"2", false, true, SERVICE_STOPPED, false, nullptr, nullptr},
        {"no INIT", L"", true, true, SERVICE_STOPPED, false, nullptr, nullptr},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        ProductTree tree(L"engine");
        Install(tree);
        std::filesystem::remove(QuitMark());
        WriteText(programFiles + L"\\Brisko\\VIDov\\vboxdrv64.msi", "msi");
        settings->uninstallRoot = tree.Root();
        ScopedSystem system(programFiles, systemFolder, c.is64, {c.msiState, 0, SERVICE_RUNNING});
        removaldesk::WorkerJob job = JobFor(tree);
        job.engineType = c.engine;
        job.keep = c.keep;

        removaldesk::RemoveInstallation(job);

        // The desktop link and the quit tool, whatever the engine; the quit
        // tool was waited for.
        EXPECT_FALSE(Exists(links.back()));
        const std::vector<Launch> quits = LaunchesOf(L"HD-Quit.exe");
        ASSERT_EQ(quits.size(), 1u);
        EXPECT_EQ(quits[0].show, SW_HIDE);
        EXPECT_EQ(quits[0].verb, L"runas");
        EXPECT_TRUE(Exists(QuitMark()));

        // msiexec by its full path, hidden, elevated, waited; then the
        // product's Program Files folder goes.
        const std::vector<Launch> msi = LaunchesOf(L"msiexec.exe");
        if (c.package)
        {
            ASSERT_EQ(msi.size(), 1u);
            EXPECT_EQ(msi[0].file, systemFolder + L"\\msiexec.exe");
            EXPECT_EQ(msi[0].parameters,
                      L"/x \"" + programFiles + L"\\Brisko\\VIDov\\" + c.package + L"\" /qn REBOOT=SUPPRESS");
            EXPECT_EQ(msi[0].verb, L"runas");
            EXPECT_EQ(msi[0].show, SW_HIDE);
            EXPECT_TRUE(msi[0].processAsked);
            EXPECT_FALSE(Exists(programFiles + L"\\Brisko"));
        }
        else
        {
            EXPECT_TRUE(msi.empty());
            EXPECT_TRUE(Exists(programFiles + L"\\Brisko\\VIDov\\vboxdrv64.msi"));
        }
        EXPECT_EQ(system.Msiserver().state, c.msiStarted ? SERVICE_RUNNING : c.msiState);

        // The helper with "uninstall", hidden, elevated, not waited.
        std::vector<Launch> helpers = LaunchesOf(L"BstInstHelperX64.exe");
        for (const Launch& launch : LaunchesOf(L"BstInstHelperX86.exe")) helpers.push_back(launch);
        if (c.helper)
        {
            ASSERT_EQ(helpers.size(), 1u);
            EXPECT_EQ(helpers[0].file, tree.Program() + L"Bst\\" + c.helper);
            EXPECT_EQ(helpers[0].parameters, L"uninstall");
            EXPECT_EQ(helpers[0].verb, L"runas");
            EXPECT_EQ(helpers[0].show, SW_HIDE);
            EXPECT_FALSE(helpers[0].processAsked);
        }
        else
        {
            EXPECT_TRUE(helpers.empty());
        }

        // The root: only AppData when kept, else nothing at all. (Wine keeps the
        // quit tool's folder, its current folder, a moment after it ended: an
        // empty folder may stay behind, a file may not.)
        if (c.keep)
        {
            EXPECT_TRUE(Exists(tree.AppData() + L"game.one\\game.one.ini"));
            for (const std::wstring& name : Entries(tree.Root())) EXPECT_TRUE(name == L"AppData" || name == L"Program");
            EXPECT_EQ(FilesBelow(tree.Program()), 0u) << Listing(tree.Root());
        }
        else
        {
            EXPECT_EQ(FilesBelow(tree.Root()), 0u) << Listing(tree.Root());
            EXPECT_FALSE(Exists(tree.AppData()));
        }
        EXPECT_TRUE(tree.SentinelsSurvive());
    }
}

TEST_F(RemovaldeskUninstall, AHangingMsiexecCostsItsBoundAndNoMore)
{
    ProductTree tree(L"hang");
    Install(tree);
    settings->uninstallRoot = tree.Root();
    settings->msiexecWaitMs = 500;
    Json::Value scenario;
    scenario["hang"] = true;
    msiexec.WriteScenario(scenario);
    ScopedSystem system(programFiles, systemFolder, true, {SERVICE_RUNNING, 0, SERVICE_RUNNING});
    removaldesk::WorkerJob job = JobFor(tree);
    job.engineType = L"0";

    const ULONGLONG start = ::GetTickCount64();
    removaldesk::RemoveInstallation(job);
    EXPECT_LT(Elapsed(start), 15000u);
    // It still runs, left as it is; the rest went on.
    ASSERT_TRUE(testsupport::WaitUntil([&] { return !msiexec.Records().empty(); }, 10000));
    EXPECT_TRUE(standins::IsProcessRunning(msiexec.Records()[0]["pid"].asUInt()));
    EXPECT_FALSE(Exists(programFiles + L"\\Brisko"));
    EXPECT_TRUE(Exists(QuitMark()));
    EXPECT_EQ(FilesBelow(tree.Root()), 0u) << Listing(tree.Root());
}

// --- The root check -------------------------------------------------------------------

TEST_F(RemovaldeskUninstall, ARootThatIsNotTheProductsIsNeitherDeletedNorHandedOver)
{
    // The uninstaller copied into a download folder: its "root" is the
    // downloads folder, which holds no product.
    const std::wstring downloads = temp.Path() + L"Downloads\\";
    WriteText(downloads + L"x\\Removalshell.exe", "MZ");
    WriteText(downloads + L"letter.txt", "mine");
    WriteText(downloads + L"x\\ZynConfig.ini", "[Selector]\r\nmgrtype=2\r\n");
    settings->uninstallRoot = downloads;
    ScopedSystem system(programFiles, systemFolder, true, {SERVICE_RUNNING, 0, SERVICE_RUNNING});
    removaldesk::WorkerJob job;
    job.context.hostPath = (downloads + L"x\\Removalshell.exe").c_str();
    job.moduleDir = (downloads + L"x\\").c_str();
    job.engineType = L"2";
    removaldesk::RemoveInstallation(job);
    EXPECT_TRUE(Exists(downloads + L"letter.txt"));
    EXPECT_TRUE(Exists(downloads + L"x\\ZynConfig.ini"));
    EXPECT_FALSE(removaldesk::HandOverToSecondStage(job.context.hostPath, false, true));
    EXPECT_TRUE(Launches().empty());

    // Which roots the workers may remove: the product's, and in this build only
    // the one the settings name.
    ProductTree tree(L"rootcheck");
    std::wstring profile(GetSpecialFolder(CSIDL_PROFILE).GetString());
    const struct
    {
        const char* what;
        std::wstring allowed; // uninstallRoot=
        std::wstring root;
        bool removable;
    } cases[] = {
        {"the product's markers", tree.Root(), tree.Root(), true},
        {"spelt without its backslash", tree.Root().substr(0, tree.Root().size() - 1), tree.Root(), true},
        {"no uninstallRoot", L"", tree.Root(), false},
        {"another uninstallRoot", downloads, tree.Root(), false},
        {"no markers", downloads, downloads, false},
        {"the user profile", profile, profile, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        settings->uninstallRoot = c.allowed;
        ATL::CStringW reason;
        EXPECT_EQ(removaldesk::MayRemoveRoot(c.root.c_str(), reason), c.removable) << Narrow(reason.GetString());
    }
}

// --- The hand-over ----------------------------------------------------------------------

TEST_F(RemovaldeskUninstall, TheSecondStageStartsFromAFreshPrivateCopy)
{
    for (const wchar_t* prefix : {L"handover", L"hand over"})
    {
        ProductTree tree(prefix);
        tree.tree.Copy(atl_testing::ProgramFolder() + L"proctool.exe", L"Removalshell.exe");
        settings->uninstallRoot = tree.Root();
        for (const bool keep : {false, true})
        {
            SCOPED_TRACE(Narrow(prefix) + (keep ? " kept" : " not kept"));
            ScopedSystem system(programFiles, systemFolder, true, {SERVICE_RUNNING, 0, SERVICE_RUNNING});
            ASSERT_TRUE(removaldesk::HandOverToSecondStage(tree.Host().c_str(), keep, true));
            ASSERT_TRUE(removaldesk::HandOverToSecondStage(tree.Host().c_str(), keep, false));
            const std::vector<Launch> launches = Launches();
            ASSERT_EQ(launches.size(), 2u);
            for (const Launch& launch : launches)
            {
                // A folder of its own directly in the temporary folder, the copy inside.
                const std::filesystem::path copy(launch.file);
                EXPECT_EQ(copy.filename(), L"Removalshell.exe");
                EXPECT_EQ(copy.parent_path().parent_path().wstring() + L"\\", temp.Path());
                EXPECT_TRUE(Exists(launch.file));
                EXPECT_EQ(launch.folder, copy.parent_path().wstring());
                EXPECT_EQ(launch.show, SW_HIDE);
                EXPECT_FALSE(launch.processAsked);
                EXPECT_EQ(SplitParameters(Narrow(launch.parameters)),
                          (std::vector<std::wstring>{L"-u", keep ? tree.Root() + L"\\Program" : tree.Root(),
                                                     std::to_wstring(::GetCurrentProcessId())}));
            }
            EXPECT_EQ(launches[0].verb, L"runas");
            EXPECT_EQ(launches[1].verb, L"");
            EXPECT_NE(launches[0].folder, launches[1].folder);
        }
    }
}
