// The real Removalshell.exe. The second stage runs from a copy alone in a
// folder of its own, as the uninstall hub and the main hub start it, against a
// product tree, registry keys, shortcut folders and services of the test's own
// (SHELLS_TEST_SETTINGS), with its debug output read as a debugger. The first
// stage runs the uninstaller UI in the UI engine's stand-in.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "common/file_mgr.h"
#include "common/handles.h"
#include "common/product_root.h"
#include "common/shared_names.h"
#include "platform/tool_standins/testkit/standin_kit.h"
#include "shells/shell_common/shell_test_settings.h"
#include "shells/shell_common/tests/shell_test_util.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/FixtureTree.h"
#include "testsupport/Polling.h"
#include "testsupport/ScopedEnv.h"
#include "testsupport/TreeRemoval.h"

namespace fs = std::filesystem;

namespace
{

constexpr wchar_t kTestKeyRoot[] = L"SOFTWARE\\DeskshellTest\\";
// The first stage's wait as the tests shorten it.
constexpr DWORD kShortWaitMs = 1000;

struct StageRun
{
    bool finished = false;
    DWORD exitCode = 0;
    ULONGLONG ms = 0;
    std::vector<std::string> debugLines; // the program's own ("Removalshell: ...")
};

std::string Narrow(const std::wstring& text)
{
    return shell_test::Utf8(text);
}

// Runs `commandLine` as its debugger, with SHELLS_TEST_SETTINGS = `settings`,
// and collects its debug output; a run still going at `boundMs` is ended.
StageRun RunAsDebugger(const std::wstring& commandLine, const std::wstring& settings, DWORD boundMs = 60000)
{
    testsupport::ScopedEnv shellSettings(shells::kTestSettingsVariable, settings);
    StageRun run;
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info = {};
    std::wstring mutableLine = commandLine;
    const ULONGLONG start = ::GetTickCount64();
    if (!::CreateProcessW(nullptr, &mutableLine[0], nullptr, nullptr, FALSE, DEBUG_ONLY_THIS_PROCESS, nullptr, nullptr,
                          &startup, &info))
    {
        ADD_FAILURE() << "cannot start " << Narrow(commandLine) << ", error " << ::GetLastError();
        return run;
    }
    const common::unique_handle process(info.hProcess);
    const common::unique_handle thread(info.hThread);
    bool ended = false;
    bool killed = false;
    while (!ended)
    {
        const ULONGLONG elapsed = ::GetTickCount64() - start;
        if (!killed && elapsed >= boundMs)
        {
            ::TerminateProcess(process.get(), 99);
            killed = true;
        }
        DEBUG_EVENT event = {};
        if (!::WaitForDebugEvent(&event, 500)) continue;
        DWORD status = DBG_CONTINUE;
        switch (event.dwDebugEventCode)
        {
        case CREATE_PROCESS_DEBUG_EVENT:
            if (event.u.CreateProcessInfo.hFile) ::CloseHandle(event.u.CreateProcessInfo.hFile);
            break;
        case LOAD_DLL_DEBUG_EVENT:
            if (event.u.LoadDll.hFile) ::CloseHandle(event.u.LoadDll.hFile);
            break;
        case OUTPUT_DEBUG_STRING_EVENT:
        {
            const OUTPUT_DEBUG_STRING_INFO& text = event.u.DebugString;
            const size_t unit = text.fUnicode ? sizeof(wchar_t) : 1;
            std::vector<char> bytes(static_cast<size_t>(text.nDebugStringLength) * unit);
            SIZE_T read = 0;
            if (!bytes.empty() &&
                ::ReadProcessMemory(process.get(), text.lpDebugStringData, bytes.data(), bytes.size(), &read))
            {
                std::string line =
                    text.fUnicode
                        ? Narrow(std::wstring(reinterpret_cast<const wchar_t*>(bytes.data()), read / sizeof(wchar_t)))
                        : std::string(bytes.data(), read);
                line = line.c_str(); // up to the terminator
                while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
                if (line.rfind("Removalshell: ", 0) == 0) run.debugLines.push_back(line.substr(14));
            }
            break;
        }
        case EXCEPTION_DEBUG_EVENT:
            // The loader's breakpoint is the debugger's; any other exception is the program's.
            if (event.u.Exception.ExceptionRecord.ExceptionCode != EXCEPTION_BREAKPOINT)
                status = DBG_EXCEPTION_NOT_HANDLED;
            break;
        case EXIT_PROCESS_DEBUG_EVENT:
            run.exitCode = event.u.ExitProcess.dwExitCode;
            ended = true;
            break;
        default:
            break;
        }
        ::ContinueDebugEvent(event.dwProcessId, event.dwThreadId, status);
    }
    run.finished = !killed;
    run.ms = ::GetTickCount64() - start;
    return run;
}

std::string Joined(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

bool KeyExists(const std::wstring& path, REGSAM view)
{
    HKEY key = nullptr;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ | view, &key) != ERROR_SUCCESS) return false;
    ::RegCloseKey(key);
    return true;
}

void MakeKey(const std::wstring& path, REGSAM view, const std::wstring& installPath)
{
    HKEY key = nullptr;
    ASSERT_EQ(
        ::RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_WRITE | view, nullptr, &key, nullptr),
        ERROR_SUCCESS);
    if (!installPath.empty())
        ::RegSetValueExW(key, names::kValueInstallPath, 0, REG_SZ, reinterpret_cast<const BYTE*>(installPath.c_str()),
                         static_cast<DWORD>((installPath.size() + 1) * sizeof(wchar_t)));
    ::RegCloseKey(key);
}

void DeleteKeyTree(const std::wstring& path, REGSAM view)
{
    HKEY key = nullptr;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_ALL_ACCESS | view, &key) == ERROR_SUCCESS)
    {
        ::RegDeleteTreeW(key, nullptr);
        ::RegCloseKey(key);
    }
    ::RegDeleteKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), view, 0);
}

// A service that is never started: only its existence matters here.
class TestServices
{
public:
    TestServices()
    {
        m_manager.reset(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
        EXPECT_TRUE(m_manager) << "cannot open the service manager, error " << ::GetLastError();
        const std::wstring base = L"DeskshellRemovalTest_" + std::to_wstring(::GetCurrentProcessId()) + L"_";
        m_names = {base + L"Drv", base + L"Svc"};
        for (const std::wstring& name : m_names)
        {
            Remove(name);
            common::unique_schandle service(
                ::CreateServiceW(m_manager.get(), name.c_str(), name.c_str(), SERVICE_ALL_ACCESS,
                                 SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_IGNORE,
                                 L"C:\\windows\\system32\\notthere.exe", nullptr, nullptr, nullptr, nullptr, nullptr));
            EXPECT_TRUE(service) << "cannot install a test service, error " << ::GetLastError();
        }
    }
    ~TestServices()
    {
        for (const std::wstring& name : m_names) Remove(name);
    }
    std::wstring Setting() const { return m_names[0] + L"," + m_names[1]; }
    int Count() const
    {
        int count = 0;
        for (const std::wstring& name : m_names)
        {
            common::unique_schandle service(::OpenServiceW(m_manager.get(), name.c_str(), SERVICE_QUERY_STATUS));
            if (service) ++count;
        }
        return count;
    }

private:
    void Remove(const std::wstring& name)
    {
        common::unique_schandle service(::OpenServiceW(m_manager.get(), name.c_str(), DELETE));
        if (service) ::DeleteService(service.get());
    }
    common::unique_schandle m_manager;
    std::vector<std::wstring> m_names;
};

// One case's world, below <temp>\removal-<pid>-<n>\:
//   Prod X\Program\   Deskshell.exe, ZynConfig.ini, sub\app.exe (a sleeper);
//   Prod X\AppData\x.txt;
//   Other\keep.txt    a sibling of the root;
//   Desktop\, Programs\Tavoli\, Programs\CaspaTavoli\   the product's shortcuts
//                     (plain files) and one that is not the product's;
//   Stage\Removalshell.exe   the second stage's copy, alone in its folder;
// the product key and the uninstall entry in HKLM's 32-bit view, each with a
// decoy of the same name in the 64-bit view, and two test services.
class RemovalWorld
{
public:
    // With `productKey`, the product key is the product's own (the uninstall
    // hub reads it); the caller holds the registry lock.
    explicit RemovalWorld(bool productKey = false) : m_ownProductKey(productKey)
    {
        static int counter = 0;
        wchar_t temp[MAX_PATH] = {};
        ::GetTempPathW(MAX_PATH, temp);
        const std::wstring unique =
            L"removal-" + std::to_wstring(::GetCurrentProcessId()) + L"-" + std::to_wstring(++counter);
        m_container = std::wstring(temp) + unique + L"\\";
        m_keyBase = kTestKeyRoot + unique;
        m_productKey = productKey ? std::wstring(names::kProductKey) : m_keyBase + L"\\Product";
        m_uninstallKey = m_keyBase + L"\\Uninstall";
        testsupport::RemoveTree(m_container);
        for (const wchar_t* folder : {L"Prod X\\Program\\sub", L"Prod X\\AppData", L"Other", L"Desktop",
                                      L"Programs\\Tavoli", L"Programs\\CaspaTavoli", L"Stage", L"Outside"})
            fs::create_directories(m_container + folder);
        Write(Program() + L"Deskshell.exe", "MZ");
        Write(Program() + names::kConfigIniName, "[Setting]\r\n");
        Write(Root() + L"AppData\\x.txt", "data");
        Write(m_container + L"Other\\keep.txt", "keep");
        const std::wstring uninstallLink = std::wstring(L"\u5378\u8f7d");
        for (const wchar_t* link : {L"Tavoli.lnk", L"CaspaTavoli.lnk", L"Deskshell.exe.lnk", L"Other.lnk"})
            Write(m_container + L"Desktop\\" + link, "lnk");
        for (const std::wstring product : {L"Tavoli", L"CaspaTavoli"})
        {
            Write(m_container + L"Programs\\" + product + L"\\" + product + L".lnk", "lnk");
            Write(m_container + L"Programs\\" + product + L"\\" + uninstallLink + product + L".lnk", "lnk");
        }
        EXPECT_TRUE(::CopyFileW((shell_test::Binaries() + L"Removalshell.exe").c_str(), Stage().c_str(), FALSE));
        MakeKey(m_productKey, KEY_WOW64_32KEY, Root());
        MakeKey(m_productKey, KEY_WOW64_64KEY, L"");
        MakeKey(m_uninstallKey, KEY_WOW64_32KEY, L"");
        MakeKey(m_uninstallKey, KEY_WOW64_64KEY, L"");
    }
    ~RemovalWorld()
    {
        for (auto& process : m_sleepers) process->Kill();
        for (REGSAM view : {KEY_WOW64_32KEY, KEY_WOW64_64KEY})
        {
            DeleteKeyTree(m_keyBase, view);
            if (m_ownProductKey) DeleteKeyTree(m_productKey, view);
        }
        testsupport::RemoveTree(m_container);
    }

    // The product root, ending in a backslash as the senders give it.
    std::wstring Root() const { return m_container + L"Prod X\\"; }
    std::wstring Program() const { return Root() + L"Program\\"; }
    std::wstring Container() const { return m_container; }
    std::wstring Stage() const { return m_container + L"Stage\\Removalshell.exe"; }

    std::wstring Settings(const std::wstring& extra = L"") const
    {
        return (m_ownProductKey ? L"" : L"productKey=" + m_productKey + L";") + L"uninstallKey=" + m_uninstallKey +
               L";desktopFolder=" + m_container +
               L"Desktop;programsFolder=" + m_container + L"Programs\\;services=" + m_services.Setting() +
               (extra.empty() ? L"" : L";" + extra);
    }

    StageRun Run(const std::wstring& arguments, const std::wstring& extra = L"") const
    {
        return RunAsDebugger(shell_test::CommandLine(Stage(), arguments), Settings(extra));
    }

    testsupport::ChildProcess& Sleep(const std::wstring& folder, const std::wstring& name, DWORD ms)
    {
        m_sleepers.push_back(shell_test::StartSleeper(folder, name, ms));
        EXPECT_TRUE(m_sleepers.back()->Running()) << Narrow(name) << " did not start";
        return *m_sleepers.back();
    }

    // The first stage as the product lays it out: the program, the UI engine,
    // the uninstaller skin and the uninstall hub, which reads the engine type 2.
    void InstallFirstStage() const
    {
        for (const wchar_t* file : {L"Removalshell.exe", names::kVellumDll, L"Uninstall.vlp", L"Removaldesk.dll"})
            EXPECT_TRUE(::CopyFileW((shell_test::Binaries() + file).c_str(), (Program() + file).c_str(), FALSE));
        Write(Program() + names::kConfigIniName, "[Selector]\r\nmgrtype=2\r\n");
    }

    void DropProductKey() const { DeleteKeyTree(m_productKey, KEY_WOW64_32KEY); }
    void DropMarkers() const { ::DeleteFileW((Program() + L"Deskshell.exe").c_str()); }

    // Every file and folder of the world, relative to it, and which keys and services exist.
    std::set<std::wstring> State() const
    {
        std::set<std::wstring> state;
        for (const auto& entry : fs::recursive_directory_iterator(m_container))
        {
            const std::wstring path = entry.path().wstring();
            // The sleepers' records grow while they run.
            if (path.size() > 6 && path.compare(path.size() - 6, 6, L".jsonl") == 0) continue;
            state.insert(path.substr(m_container.size()));
        }
        if (KeyExists(m_productKey, KEY_WOW64_32KEY)) state.insert(L"key product");
        if (KeyExists(m_productKey, KEY_WOW64_64KEY)) state.insert(L"key product decoy");
        if (KeyExists(m_uninstallKey, KEY_WOW64_32KEY)) state.insert(L"key uninstall");
        if (KeyExists(m_uninstallKey, KEY_WOW64_64KEY)) state.insert(L"key uninstall decoy");
        state.insert(L"services " + std::to_wstring(m_services.Count()));
        return state;
    }

private:
    static void Write(const std::wstring& path, const std::string& bytes)
    {
        std::ofstream(path.c_str(), std::ios::binary) << bytes;
    }

    bool m_ownProductKey = false;
    std::wstring m_container, m_keyBase, m_productKey, m_uninstallKey;
    TestServices m_services;
    std::vector<std::unique_ptr<testsupport::ChildProcess>> m_sleepers;
};

// "-u", the folder as one argument and the process id, as the senders write them.
std::wstring StageArguments(const std::wstring& folder, DWORD pid)
{
    return common::BuildUninstallerStageParams(folder.c_str(), false, pid).GetString();
}

bool Has(const std::set<std::wstring>& state, const std::wstring& item)
{
    return state.count(item) != 0;
}

// What a whole removal leaves: nothing of the product, the decoys and what is not the product's.
void ExpectRootRemoved(const RemovalWorld& world)
{
    const std::set<std::wstring> state = world.State();
    EXPECT_FALSE(Has(state, L"Prod X"));
    EXPECT_FALSE(Has(state, L"key product"));
    EXPECT_TRUE(Has(state, L"key product decoy"));
    EXPECT_FALSE(Has(state, L"key uninstall"));
    EXPECT_TRUE(Has(state, L"key uninstall decoy"));
    EXPECT_TRUE(Has(state, L"services 0"));
    EXPECT_TRUE(Has(state, L"Other\\keep.txt"));
    const std::set<std::wstring> desktop = {L"Desktop", L"Desktop\\Other.lnk"};
    for (const std::wstring& item : state)
    {
        if (item.rfind(L"Desktop", 0) == 0)
        {
            EXPECT_TRUE(desktop.count(item)) << Narrow(item) << " was left";
        }
        if (item.rfind(L"Programs\\", 0) == 0) ADD_FAILURE() << Narrow(item) << " was left";
    }
}

} // namespace

TEST(SecondStage, RemovesTheProductAndEndsWhatRunsFromItsProgramFolder)
{
    RemovalWorld world;
    testsupport::ChildProcess& first = world.Sleep(world.Program(), L"Removalshell.exe", 60000);
    testsupport::ChildProcess& app = world.Sleep(world.Program() + L"sub", L"app.exe", 60000);
    testsupport::ChildProcess& player = world.Sleep(world.Container() + L"Outside", L"Gamepane.exe", 60000);
    testsupport::ChildProcess& adb = world.Sleep(world.Container() + L"Outside", L"adb.exe", 60000);
    testsupport::ChildProcess& installer = world.Sleep(world.Container() + L"Outside", L"Installshell.exe", 60000);

    const StageRun run = world.Run(StageArguments(world.Root(), first.Id()), L"processWaitMs=1000");
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0u) << Joined(run.debugLines);
    EXPECT_GE(run.ms, 900u) << "the first stage got its time";
    ASSERT_TRUE(first.Wait(5000));
    EXPECT_EQ(first.ExitCode(), 0u);
    ASSERT_TRUE(app.Wait(5000));
    EXPECT_EQ(app.ExitCode(), static_cast<DWORD>(names::kExitCodeEndedByPath));
    for (testsupport::ChildProcess* byName : {&player, &adb, &installer}) EXPECT_TRUE(byName->Wait(5000));
    ExpectRootRemoved(world);
    EXPECT_EQ(Joined(run.debugLines).find("refused"), std::string::npos) << Joined(run.debugLines);
}

TEST(SecondStage, TheKeepFormRemovesOnlyTheProgramFolder)
{
    RemovalWorld world;
    // Not the product's: the folder stays with it.
    std::ofstream((world.Container() + L"Programs\\CaspaTavoli\\Readme.txt").c_str()) << "mine";
    // As the uninstall hub and the main hub write it: the root's backslash, then "\Program".
    const std::wstring arguments = common::BuildUninstallerStageParams(world.Root().c_str(), true, 0).GetString();
    ASSERT_NE(arguments.find(L"\\\\Program"), std::wstring::npos);

    const StageRun run = world.Run(arguments);
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0u) << Joined(run.debugLines);
    const std::set<std::wstring> state = world.State();
    EXPECT_FALSE(Has(state, L"Prod X\\Program"));
    EXPECT_TRUE(Has(state, L"Prod X\\AppData\\x.txt"));
    EXPECT_FALSE(Has(state, L"key product"));
    EXPECT_FALSE(Has(state, L"key uninstall"));
    EXPECT_TRUE(Has(state, L"services 0"));
    EXPECT_FALSE(Has(state, L"Programs\\Tavoli"));
    EXPECT_TRUE(Has(state, L"Programs\\CaspaTavoli\\Readme.txt"));
    EXPECT_FALSE(Has(state, L"Programs\\CaspaTavoli\\CaspaTavoli.lnk"));
}

TEST(SecondStage, AcceptsARootByTheProductKeyOrByItsMarkers)
{
    for (const bool byKey : {true, false})
    {
        SCOPED_TRACE(byKey ? "the product key's InstallPath, no marker files" : "the marker files, no product key");
        RemovalWorld world;
        if (byKey)
            world.DropMarkers();
        else
            world.DropProductKey();
        const StageRun run = world.Run(StageArguments(world.Root(), 0));
        ASSERT_TRUE(run.finished);
        EXPECT_EQ(run.exitCode, 0u) << Joined(run.debugLines);
        ExpectRootRemoved(world);
    }
}

TEST(SecondStage, RefusesWhatIsNotTheProductAndChangesNothing)
{
    wchar_t windows[MAX_PATH] = {};
    ::GetWindowsDirectoryW(windows, MAX_PATH);
    wchar_t temp[MAX_PATH] = {};
    ::GetTempPathW(MAX_PATH, temp);
    wchar_t profile[MAX_PATH] = {};
    ::GetEnvironmentVariableW(L"USERPROFILE", profile, MAX_PATH);
    const struct
    {
        const char* what;
        bool bare;           // no product key and no marker files
        std::wstring folder; // "<root>" and "<container>" stand for the world's; empty: no folder argument
        bool withPid;
    } cases[] = {
        {"a root with neither key nor markers", true, L"<root>", true},
        {"the root's parent", false, L"<container>", true},
        {"a sibling of the root", false, L"<container>Other", true},
        {"a drive root", false, L"C:\\", true},
        {"the Windows folder", false, windows, true},
        {"the user profile", false, profile, true},
        {"the temporary folder", false, temp, true},
        {"\"-u\" alone", false, L"", false},
        {"\"-u\" and a folder only", false, L"<root>", false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        RemovalWorld world;
        if (c.bare)
        {
            world.DropProductKey();
            world.DropMarkers();
        }
        testsupport::ChildProcess& first = world.Sleep(world.Program(), L"Removalshell.exe", 10000);
        std::wstring folder = c.folder;
        if (folder == L"<root>") folder = world.Root();
        if (folder.rfind(L"<container>", 0) == 0) folder = world.Container() + folder.substr(11);
        std::wstring arguments = L"-u";
        if (!folder.empty())
            arguments = common::BuildUninstallerStageParams(folder.c_str(), false, first.Id()).GetString();
        if (!c.withPid) arguments = arguments.substr(0, arguments.rfind(L' '));
        const std::set<std::wstring> before = world.State();

        const StageRun run = world.Run(arguments, L"processWaitMs=1000");
        ASSERT_TRUE(run.finished);
        EXPECT_EQ(run.exitCode, 2u);
        ASSERT_EQ(run.debugLines.size(), 1u) << Joined(run.debugLines);
        EXPECT_EQ(run.debugLines[0].rfind("refused", 0), 0u) << run.debugLines[0];
        EXPECT_TRUE(first.Running());
        EXPECT_EQ(world.State(), before);
    }
}

TEST(SecondStage, StartsAtOnceWithoutAFirstStageToWaitFor)
{
    testsupport::ChildProcess ended;
    const std::wstring noArgs[] = {L"/c", L"exit"};
    ASSERT_TRUE(ended.Start(L"C:\\windows\\system32\\cmd.exe", noArgs));
    ASSERT_TRUE(ended.Wait(15000));
    for (const DWORD pid : {DWORD{0}, ended.Id()})
    {
        SCOPED_TRACE(pid);
        RemovalWorld world;
        // Nothing runs from the Program folder, so the first deletion takes it
        // and nothing is ended by name afterwards.
        testsupport::ChildProcess& installer = world.Sleep(world.Container() + L"Outside", L"Installshell.exe", 30000);
        // Without a shorter bound: a wait would show as 20 s.
        const StageRun run = world.Run(StageArguments(world.Root(), pid));
        ASSERT_TRUE(run.finished);
        EXPECT_EQ(run.exitCode, 0u) << Joined(run.debugLines);
        EXPECT_LT(run.ms, 10000u);
        ExpectRootRemoved(world);
        EXPECT_TRUE(installer.Running()) << "the Program folder was gone: nothing ended by name";
    }
}

TEST(SecondStage, WaitsForButLeavesAProcessThatIsNotTheProducts)
{
    RemovalWorld world;
    testsupport::ChildProcess& foreign = world.Sleep(world.Container() + L"Outside", L"first.exe", 10000);
    const StageRun run = world.Run(StageArguments(world.Root(), foreign.Id()), L"processWaitMs=1000");
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0u);
    EXPECT_GE(run.ms, 900u) << "it was waited for";
    EXPECT_TRUE(foreign.Running());
    EXPECT_NE(Joined(run.debugLines).find("left running"), std::string::npos) << Joined(run.debugLines);
    ExpectRootRemoved(world);
}

TEST(FirstStage, ASecondStartTellsNobodyAndShowsNothing)
{
    testsupport::FixtureTree tree(L"removalshell");
    tree.Copy(shell_test::Binaries() + L"Removalshell.exe");
    tree.Copy(shell_test::Binaries() + names::kVellumDll);
    tree.Copy(shell_test::Binaries() + L"Uninstall.vlp");
    const std::wstring transcript = tree.Root() + L"transcript.txt";
    const std::wstring mutex = shell_test::UniqueName(L"mutex");
    const common::unique_handle running(::CreateMutexW(nullptr, TRUE, mutex.c_str()));
    testsupport::ScopedEnv log(L"VELLUM_LOG", transcript);
    const shell_test::RunResult run =
        shell_test::RunProgram(shell_test::CommandLine(tree.Program() + L"Removalshell.exe", L""), L"mutex=" + mutex);
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 1u);
    EXPECT_FALSE(std::filesystem::exists(transcript));
}

// The whole uninstallation: the first stage's UI drives the uninstall hub,
// whose hand-over starts the second stage from a private copy; it waits for the
// first stage to end and removes what the first stage could not. The hub has
// removed the marker files by then: both stages know the root by the product
// key's InstallPath.
TEST(EndToEnd, TheUninstallerUiHandsOverToTheSecondStage)
{
    for (const bool keep : {true, false})
    {
        SCOPED_TRACE(keep ? "the user's data kept" : "everything removed");
        RemovalWorld world(true);
        world.InstallFirstStage();
        const std::wstring transcript = world.Container() + L"transcript.txt";
        testsupport::ScopedEnv log(L"VELLUM_LOG", transcript);
        testsupport::ScopedEnv watchdog(L"VELLUM_TIMEOUT_MS", L"60000");
        testsupport::ScopedEnv keepFlag(L"UNINSTALL_KEEP_APPDATA", keep ? L"1" : L"0");
        // The uninstall hub removes only this root and looks for a main window of the test's own.
        testsupport::ScopedEnv hub(L"REMOVALDESK_TEST_SETTINGS",
                                   L"uninstallRoot=" + world.Root() + L";mainTitle=" + shell_test::UniqueName(L"main"));

        const shell_test::RunResult run = shell_test::RunProgram(
            shell_test::CommandLine(world.Program() + L"Removalshell.exe", L""),
            world.Settings(L"mutex=" + shell_test::UniqueName(L"mutex")), 120000);
        ASSERT_TRUE(run.finished);
        EXPECT_EQ(run.exitCode, 0u);
        const std::vector<std::string> lines = shell_test::ReadLines(transcript);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.front(), "open " + Narrow(world.Program()) + "Uninstall.vlp Uninstall.xml");
        const std::string all = Joined(lines);
        EXPECT_NE(all.find("event uninstall KillProcessComplete"), std::string::npos) << all;
        EXPECT_NE(all.find(std::string("event uninstall UninstallComplete p1=VT_UI4:") + (keep ? "1" : "0")),
                  std::string::npos)
            << all;
        EXPECT_EQ(lines.back(), "end quit 0");

        // The second stage runs on by itself once the first stage has ended.
        const bool done = testsupport::WaitUntil(
            [&] {
                return keep ? !fs::exists(world.Program()) : !fs::exists(world.Root());
            },
            60000);
        EXPECT_TRUE(done) << "the second stage did not finish";
        if (keep)
        {
            std::set<std::wstring> left;
            for (const auto& entry : fs::recursive_directory_iterator(world.Root()))
                left.insert(entry.path().wstring().substr(world.Root().size()));
            EXPECT_EQ(left, (std::set<std::wstring>{L"AppData", L"AppData\\x.txt"}));
        }
        else
        {
            ExpectRootRemoved(world);
        }
    }
}
