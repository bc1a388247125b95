// The main hub's uninstall commands in the test's own process, working from a
// fixture tree (test setting hostPath): the deletes stay inside the product,
// the hand-over starts a private copy with a validated command line, and the
// uninstall progress of another component reaches the UI.
#include "local_hub.h"
#include "maindesk_test_util.h"

#include "common/elevated_launch.h"
#include "common/os_version.h"
#include "common/service_control.h"
#include "common/special_folders.h"
#include "common/tests/bus_test_util.h"
#include "maindesk/shared/test_hooks.h"
#include "platform/vbox_com/model/journal.h"
#include "testsupport/MessagePump.h"
#include "testsupport/ProcessTempFolder.h"

#include <atlconv.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

using maindesk_test::HubTree;
using maindesk_test::LocalHub;

namespace
{

const std::wstring kDeleting = L"\u6B63\u5728\u5220\u9664\u6587\u4EF6";
const std::wstring kUninstalling = L"\u6B63\u5728\u5378\u8F7D";

void Write(const std::filesystem::path& path, const std::string& bytes = "x")
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

bool Exists(const std::wstring& path)
{
    return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::string Narrow(const std::wstring& text)
{
    return std::string(CW2A(text.c_str(), CP_UTF8));
}

std::wstring Wide(const std::string& text)
{
    return std::wstring(CA2W(text.c_str(), CP_UTF8));
}

std::vector<std::wstring> Split(const std::wstring& parameters)
{
    const std::wstring line = L"x.exe " + parameters;
    int count = 0;
    LPWSTR* args = ::CommandLineToArgvW(line.c_str(), &count);
    std::vector<std::wstring> out;
    for (int i = 1; args && i < count; ++i) out.emplace_back(args[i]);
    if (args) ::LocalFree(args);
    return out;
}

// Shell launches of this process, for RUNFILE: each is recorded; a launch whose
// caller keeps the process (msiexec) starts procsleeper.exe instead, sleeping
// g_msiexecMs, so the wait for msiexec has a real process to end or outlast.
struct Launch
{
    std::wstring file, parameters, verb;
    int show = 0;
    bool processAsked = false;
    DWORD pid = 0;
};
std::mutex g_launchLock;
std::vector<Launch> g_launches;
DWORD g_msiexecMs = 0;

BOOL WINAPI RecordingShellExecuteEx(SHELLEXECUTEINFOW* info)
{
    auto text = [](const wchar_t* s) { return s ? std::wstring(s) : std::wstring(); };
    Launch launch{text(info->lpFile), text(info->lpParameters), text(info->lpVerb), info->nShow,
                  (info->fMask & SEE_MASK_NOCLOSEPROCESS) != 0};
    info->hProcess = nullptr;
    if (launch.processAsked)
    {
        std::wstring line = maindesk_test::Quote(maindesk_test::Built(L"procsleeper.exe")) + L" " +
                            std::to_wstring(g_msiexecMs);
        STARTUPINFOW startup = {sizeof(startup)};
        PROCESS_INFORMATION process = {};
        if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
            return FALSE;
        ::CloseHandle(process.hThread);
        info->hProcess = process.hProcess;
        launch.pid = process.dwProcessId;
    }
    std::lock_guard<std::mutex> lock(g_launchLock);
    g_launches.push_back(launch);
    return TRUE;
}

std::vector<Launch> Launches()
{
    std::lock_guard<std::mutex> lock(g_launchLock);
    return g_launches;
}

// The system as the driver removal sees it, for one scope.
class ScopedDriverSystem
{
public:
    ScopedDriverSystem(const std::wstring& programFiles, const std::wstring& systemFolder)
    {
        {
            std::lock_guard<std::mutex> lock(g_launchLock);
            g_launches.clear();
        }
        common::SetShellExecuteExForTest(&RecordingShellExecuteEx);
        common::SetNativeProgramFilesDirForTest(ATL::CStringW(programFiles.c_str()));
        common::SetSystemFolderForTest(ATL::CStringW(systemFolder.c_str()));
        common::SetIs64BitWindowsForTest(true);
        common::SetServiceScriptForTest({{L"msiserver", common::ScriptedService{SERVICE_RUNNING}}});
    }
    ~ScopedDriverSystem()
    {
        common::SetShellExecuteExForTest(nullptr);
        common::SetNativeProgramFilesDirForTest(std::nullopt);
        common::SetSystemFolderForTest(std::nullopt);
        common::SetIs64BitWindowsForTest(std::nullopt);
        common::SetServiceScriptForTest({});
        for (const Launch& launch : Launches()) // a sleeper that outlasted its bound
            if (launch.pid)
                if (HANDLE process = ::OpenProcess(PROCESS_TERMINATE, FALSE, launch.pid))
                {
                    ::TerminateProcess(process, 1);
                    ::CloseHandle(process);
                }
    }
    ScopedDriverSystem(const ScopedDriverSystem&) = delete;
    ScopedDriverSystem& operator=(const ScopedDriverSystem&) = delete;
};

bool Running(DWORD pid)
{
    HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, pid);
    if (!process) return false;
    const bool running = ::WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    ::CloseHandle(process);
    return running;
}

} // namespace

TEST(MaindeskUninstall, DeletesStayInsideTheProduct)
{
    hubhost::ComApartment apartment;
    testsupport::ProcessTempFolder temp(L"deletes");
    HubTree tree;
    const std::wstring root = tree.tree.Root();
    const std::wstring program = tree.tree.Program();
    const std::wstring outside = temp.Path() + L"outside.txt";
    Write(outside);
    LocalHub local;
    ASSERT_EQ(local.hr, S_OK);

    const struct
    {
        const char* what;
        const wchar_t* word;
        std::wstring name;
        std::wstring make;     // made before the call; empty: nothing
        HRESULT hr;
        bool event;            // UninstallInfo fired
        std::wstring survives; // must still exist afterwards; empty: `make` must be gone when hr is S_OK
    } cases[] = {
        // Names are combined with the host program's path: "..\\" is its folder.
        {"a missing file", L"deletezynfile", L"..\\missing.txt", L"", S_FALSE, false, L""},
        {"a file", L"deletezynfile", L"..\\a.txt", program + L"a.txt", S_OK, true, L""},
        {"a file up the tree", L"deletezynfile", L"..\\..\\Other\\b.txt", root + L"Other\\b.txt", S_OK, true, L""},
        {"an absolute path", L"deletezynfile", outside, outside, S_FALSE, false, outside},
        {"escaping the root", L"deletezynfile", L"..\\..\\..\\outside.txt", outside, S_FALSE, false, outside},
        {"a UNC path", L"deletezynfile", L"\\\\server\\share\\x.txt", L"", S_FALSE, false, L""},
        {"drive-relative", L"deletezynfile", L"C:..\\a.txt", program + L"a.txt", S_FALSE, false, program + L"a.txt"},
        {"a device", L"deletezynfile", L"..\\nul", L"", S_FALSE, false, L""},
        {"the root itself", L"deletezynfiledir", L"..\\..\\", program + L"keep.txt", S_FALSE, false,
         program + L"keep.txt"},
        {"above the root", L"deletezynfiledir", L"..\\..\\..\\", outside, S_FALSE, false, outside},
        {"a folder", L"deletezynfiledir", L"..\\..\\Other", root + L"Other\\c.txt", S_OK, false, L""},
        {"a missing folder", L"deletezynfiledir", L"..\\..\\Nothing", L"", S_FALSE, false, L""},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        if (!c.make.empty()) Write(c.make);
        const size_t before = local.sink.events.size();
        EXPECT_EQ(local.Call(c.word, CComVariant(c.name.c_str())), c.hr);
        const size_t fired = local.sink.events.size() - before;
        EXPECT_EQ(fired, c.event ? 1u : 0u);
        if (c.event && fired == 1)
        {
            const auto& e = local.sink.events.back();
            EXPECT_EQ(e.param1.vt, VT_BSTR);
            EXPECT_EQ(std::wstring(e.param1.bstrVal), kDeleting + std::filesystem::absolute(c.make).wstring());
            EXPECT_EQ(e.param2.vt, VT_EMPTY);
        }
        if (!c.survives.empty()) EXPECT_TRUE(Exists(c.survives));
        if (c.survives.empty() && c.hr == S_OK) EXPECT_FALSE(Exists(c.make));
    }
    EXPECT_TRUE(Exists(program));
    // A name that is no text.
    EXPECT_EQ(local.Call(L"deletezynfile", CComVariant(5)), E_INVALIDARG);
    EXPECT_EQ(local.Call(L"deletezynfiledir", CComVariant(5)), E_INVALIDARG);
}

TEST(MaindeskUninstall, TheFileIsStillThereWhenItsDeleteIsReported)
{
    hubhost::ComApartment apartment;
    HubTree tree;
    Write(tree.tree.Program() + L"a.txt");
    LocalHub local;
    ASSERT_EQ(local.hr, S_OK);
    // The recorder keeps the event; whether the file was there is read in the
    // sink's own call, through a second, checking sink.
    class CheckingSink final : public atl_testing::DispatchStub
    {
    public:
        CheckingSink() : DispatchStub(DIID__IMaindeskCoreEvents) {}
        STDMETHOD(Invoke)(DISPID, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*) override
        {
            const VARIANT& text = params->rgvarg[1];
            if (text.vt == VT_BSTR) existed.push_back(Exists(std::wstring(text.bstrVal).substr(kDeleting.size())));
            return S_OK;
        }
        std::vector<bool> existed;
    } checking;
    CComQIPtr<IConnectionPointContainer> container(static_cast<IMaindeskCore*>(local.hub));
    CComPtr<IConnectionPoint> point;
    ASSERT_EQ(container->FindConnectionPoint(DIID__IMaindeskCoreEvents, &point), S_OK);
    DWORD cookie = 0;
    ASSERT_EQ(point->Advise(&checking, &cookie), S_OK);
    EXPECT_EQ(local.Call(L"deletezynfile", CComVariant(L"..\\a.txt")), S_OK);
    point->Unadvise(cookie);
    EXPECT_EQ(checking.existed, std::vector<bool>{true});
    EXPECT_FALSE(Exists(tree.tree.Program() + L"a.txt"));
}

TEST(MaindeskUninstall, AppDataTakesTheDesktopLinkOnlyWhenItIsALink)
{
    hubhost::ComApartment apartment;
    testsupport::ProcessTempFolder temp(L"desklink");
    const struct
    {
        const char* what;
        const wchar_t* name;    // DELETEZYNFILEDIR's argument
        std::wstring link;      // what desklink names
        bool folder;            // the link is a folder
        bool linkDeleted;
    } cases[] = {
        {"AppData and a link", L"..\\..\\AppData", temp.Path() + L"game.lnk", false, true},
        {"appdata in lower case", L"..\\..\\appdata", temp.Path() + L"game2.lnk", false, false},
        {"a link that is no .lnk", L"..\\..\\AppData", temp.Path() + L"letter.txt", false, false},
        {"a link that is a folder", L"..\\..\\AppData", temp.Path() + L"folder.lnk", true, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        HubTree tree;
        const std::wstring appData = tree.tree.Root() + L"AppData\\";
        Write(appData + L"game\\game.ini");
        Write(appData + L"ZynLnk\\ZynLnk.ini", "[Setting]\r\ndesklink=" + Narrow(c.link) + "\r\n");
        if (c.folder)
            std::filesystem::create_directories(c.link);
        else
            Write(c.link);
        LocalHub local;
        ASSERT_EQ(local.hr, S_OK);
        EXPECT_EQ(local.Call(L"deletezynfiledir", CComVariant(c.name)), S_OK);
        EXPECT_FALSE(Exists(appData));
        EXPECT_EQ(Exists(c.link), !c.linkDeleted);
        EXPECT_TRUE(local.sink.events.empty());
    }
}

TEST(MaindeskUninstall, ReadyStartsTheSecondStageFromAPrivateCopy)
{
    hubhost::ComApartment apartment;
    testsupport::ProcessTempFolder temp(L"ready");
    const std::wstring log = temp.Path() + L"shell.jsonl";
    maindesk::test::RecordShellLaunches(log, false);
    auto restore = common::scope_exit([] { maindesk::test::RecordShellLaunches(L"", false); });
    for (const wchar_t* prefix : {L"ready", L"ready with spaces \u00E9\u4E2D"})
    {
        SCOPED_TRACE(Narrow(prefix));
        std::filesystem::remove(log);
        maindesk_test::ScopedTestSettings settings;
        testsupport::FixtureTree tree(prefix);
        tree.Write(L"Deskshell.exe", "MZ");
        settings->hostPath = tree.Program() + L"Deskshell.exe";
        settings->uninstallTitle = bustest::UniqueName(L"uninstall");
        LocalHub local;
        ASSERT_EQ(local.hr, S_OK);
        ASSERT_EQ(local.Call(L"uninstallinit"), S_OK); // the Vista flag
        EXPECT_EQ(local.Call(L"uninstallready", CComVariant(L"\" -evil \"x")), S_OK);
        const std::vector<Json::Value> launches = vboxcom::ReadJournal(log);
        ASSERT_EQ(launches.size(), 1u);
        const std::filesystem::path copy(Wide(launches[0]["file"].asString()));
        EXPECT_EQ(copy.filename(), L"Deskshell.exe");
        EXPECT_EQ(copy.parent_path().parent_path().wstring() + L"\\", temp.Path());
        EXPECT_TRUE(Exists(copy.wstring()));
        EXPECT_EQ(Wide(launches[0]["folder"].asString()), copy.parent_path().wstring());
        EXPECT_EQ(launches[0]["verb"].asString(), CMaindeskCore::VistaOrLater() ? "runas" : "");
        EXPECT_EQ(launches[0]["show"].asInt(), SW_HIDE);
        const std::wstring parameters = Wide(launches[0]["parameters"].asString());
        EXPECT_EQ(Split(parameters), (std::vector<std::wstring>{L"-u", tree.Root() + L"\\Program",
                                                               std::to_wstring(::GetCurrentProcessId())}));
        EXPECT_EQ(parameters.find(L"evil"), std::wstring::npos);
    }

    // A host outside a Program folder starts nothing.
    std::filesystem::remove(log);
    maindesk_test::ScopedTestSettings settings;
    testsupport::FixtureTree tree(L"notready");
    Write(tree.Root() + L"Other\\Deskshell.exe", "MZ");
    settings->hostPath = tree.Root() + L"Other\\Deskshell.exe";
    LocalHub local;
    ASSERT_EQ(local.hr, S_OK);
    EXPECT_EQ(local.Call(L"uninstallready", CComVariant(L"x")), S_OK);
    EXPECT_TRUE(vboxcom::ReadJournal(log).empty());
}

TEST(MaindeskUninstall, ProgressOfAComponentReachesTheUiAndAForeignMessageDoesNot)
{
    hubhost::ComApartment apartment;
    LocalHub local;
    ASSERT_EQ(local.hr, S_OK);
    std::atomic<HRESULT> sent{E_FAIL};
    std::thread component([&] { sent = SendUninstallInfo(local.hub->HubState(), L"Gamepane.exe"); });
    ASSERT_TRUE(testsupport::PumpUntil([&] { return !local.sink.events.empty(); }, 10000));
    component.join();
    EXPECT_EQ(sent.load(), S_OK);
    ASSERT_EQ(local.sink.events.size(), 1u);
    EXPECT_EQ(local.sink.events[0].name, L"UninstallInfo");
    EXPECT_EQ(std::wstring(local.sink.events[0].param1.bstrVal), kUninstalling + L"Gamepane.exe");
    EXPECT_EQ(local.sink.events[0].thread, ::GetCurrentThreadId());

    // A 0x40E that no component queued (as from another process) fires nothing.
    ::SendMessageW(local.hub->HubWindow(), WM_UNINSTALL_INFO, 0, reinterpret_cast<LPARAM>(L"forged"));
    testsupport::PumpFor(100);
    EXPECT_EQ(local.sink.events.size(), 1u);
}

TEST(MaindeskUninstall, RunFileRemovesTheDriverAndReportsTheEndToAnUninstallingHub)
{
    hubhost::ComApartment apartment;
    testsupport::ProcessTempFolder temp(L"runfile");
    const std::wstring programFiles = temp.Path() + L"ProgramFiles";
    const std::wstring systemFolder = temp.Path() + L"System32";
    const struct
    {
        const char* what;
        CComVariant param1;
        bool uninstallMode; // UNINSTALLINIT first
        DWORD msiexecMs;    // how long the fake msiexec runs
        DWORD boundMs;      // the hub's bound on it
        HRESULT hr;
        bool msiexec;       // started
        bool uninstallOk;   // fired
    } cases[] = {
        {"an integer", CComVariant(5), true, 0, 5000, E_INVALIDARG, false, false},
        {"msiexec ends", CComVariant(L"x"), true, 0, 20000, S_OK, true, true},
        {"msiexec hangs", CComVariant(L"x"), true, 30000, 600, S_OK, true, true},
        {"not in uninstall mode", CComVariant(L"x"), false, 0, 20000, S_OK, true, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        HubTree tree;
        Write(tree.tree.Program() + L"Bst\\BstInstHelperX64.exe", "MZ");
        tree.settings->uninstallTitle = bustest::UniqueName(L"uninstall");
        tree.settings->msiexecMs = c.boundMs;
        g_msiexecMs = c.msiexecMs;
        ScopedDriverSystem system(programFiles, systemFolder);
        LocalHub local;
        ASSERT_EQ(local.hr, S_OK);
        if (c.uninstallMode) ASSERT_EQ(local.Call(L"uninstallinit"), S_OK);
        const std::string verb = CMaindeskCore::VistaOrLater() ? "runas" : "";

        const ULONGLONG start = ::GetTickCount64();
        EXPECT_EQ(local.Call(L"runfile", c.param1), c.hr);
        // The BlueStacks helper's uninstall comes first, whatever the argument.
        std::vector<Launch> launches = Launches();
        ASSERT_GE(launches.size(), 1u);
        EXPECT_EQ(launches[0].file, tree.tree.Program() + L"Bst\\BstInstHelperX64.exe");
        EXPECT_EQ(launches[0].parameters, L"uninstall");
        EXPECT_EQ(launches[0].show, SW_HIDE);
        EXPECT_FALSE(launches[0].processAsked);

        if (c.uninstallOk)
        {
            ASSERT_TRUE(testsupport::PumpUntil([&] { return !local.sink.events.empty(); }, 30000));
            EXPECT_EQ(local.sink.Lines(), std::vector<std::wstring>{L"UninstallOK VT_EMPTY VT_EMPTY"});
        }
        else
        {
            // Long enough for the thread to start msiexec and report.
            testsupport::PumpUntil([&] { return Launches().size() > 1 && !Running(Launches()[1].pid); }, 10000);
            testsupport::PumpFor(300);
            EXPECT_TRUE(local.sink.events.empty());
        }
        const ULONGLONG elapsed = ::GetTickCount64() - start;
        launches = Launches();
        if (!c.msiexec)
        {
            EXPECT_EQ(launches.size(), 1u);
            continue;
        }
        ASSERT_EQ(launches.size(), 2u);
        EXPECT_EQ(launches[1].file, systemFolder + L"\\msiexec.exe");
        EXPECT_EQ(launches[1].parameters,
                  L"/x \"" + programFiles + L"\\Brisko\\VIDov\\vboxdrv64.msi\" /qn REBOOT=SUPPRESS");
        EXPECT_EQ(Narrow(launches[1].verb), verb);
        EXPECT_EQ(launches[1].show, SW_HIDE);
        EXPECT_TRUE(Exists(programFiles + L"\\Brisko\\VIDov"));
        if (c.msiexecMs > c.boundMs)
        {
            // Reported at the bound, with msiexec left running.
            EXPECT_GE(elapsed, c.boundMs);
            EXPECT_TRUE(Running(launches[1].pid));
        }
    }
}
