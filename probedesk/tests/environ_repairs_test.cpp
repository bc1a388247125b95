// The repairs through CHECKREPAIRE, in the test's own process: runtime
// installers fetched from a local runtime host through Fetchworks and the
// download SDK stand-in (network mode), verified and run (the recorder plays
// every installer); the driver and helper repairs over recorder copies of
// msiexec and the helper; the guest machine repair over the control tool's
// stand-in; and a hub released while its work still runs.
#include "probedesk_test_util.h"

#include "common/elevated_launch.h"
#include "common/handles.h"
#include "common/msi_product.h"
#include "common/os_version.h"
#include "common/service_control.h"
#include "common/sha256.h"
#include "common/stat_http.h"
#include "fetchworks/TestHooks.h"
#include "platform/download_sdk/sdk_standin.h"
#include "platform/tool_standins/testkit/standin_kit.h"
#include "testsupport/HttpTestServer.h"
#include "testsupport/ProcessTempFolder.h"
#include "testsupport/StatTestServer.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>

using probedesk_test::EnvironTree;
using probedesk_test::LocalHub;
using probedesk_test::Settings;

namespace
{

std::string ReadBytes(const std::wstring& path)
{
    std::ifstream in(std::filesystem::path(path), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool Exists(const std::wstring& path)
{
    return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Every program the shell starts: its file and show state, then the real start.
std::mutex g_startsLock;
std::vector<std::pair<std::wstring, int>> g_starts;

BOOL WINAPI RecordingShellExecute(SHELLEXECUTEINFOW* info)
{
    {
        std::lock_guard<std::mutex> lock(g_startsLock);
        g_starts.emplace_back(info->lpFile ? info->lpFile : L"", info->nShow);
    }
    return ::ShellExecuteExW(info);
}

std::vector<std::pair<std::wstring, int>> Starts()
{
    std::lock_guard<std::mutex> lock(g_startsLock);
    return g_starts;
}

// The download SDK stand-in, loaded by the test as Fetchworks will find it.
class SdkStandin
{
public:
    SdkStandin() : m_module(::LoadLibraryW(probedesk_test::Built(L"download_sdk\\download_interface.dll").c_str())) {}
    ~SdkStandin()
    {
        if (m_module) ::FreeLibrary(m_module);
    }
    SdkStandin(const SdkStandin&) = delete;
    SdkStandin& operator=(const SdkStandin&) = delete;

    bool Loaded() const { return m_module != nullptr; }
    void Reset() const { Hook<SdkStandin_Reset_t>("SdkStandin_Reset")(); }
    void NetworkMode() const { Hook<SdkStandin_SetNetworkMode_t>("SdkStandin_SetNetworkMode")(1); }
    int Count(const char* entry) const { return Hook<SdkStandin_CallCount_t>("SdkStandin_CallCount")(entry); }
    int Running() const { return Hook<SdkStandin_Running_t>("SdkStandin_Running")(); }

private:
    template <class Fn>
    Fn Hook(const char* name) const
    {
        return reinterpret_cast<Fn>(reinterpret_cast<void*>(::GetProcAddress(m_module, name)));
    }
    HMODULE m_module;
};

// The five runtime installers and where the runtime host serves them.
const struct
{
    const wchar_t* name;
    const char* path;
} kInstallers[] = {
    {L"NetFx20SP2_x86.exe", "/box/NetFx20SP2_x86.exe"},   {L"NetFx20SP2_x64.exe", "/box/NetFx20SP2_x64.exe"},
    {L"vcredist_x86.exe", "/kelvo/vcredist_x86.exe"},     {L"vcredist_x64.exe", "/kelvo/vcredist_x64.exe"},
    {L"flash_player_14.0.0.145.exe", "/box/flash_player_14.0.0.145.exe"},
};

// A hub over a tree, a runtime host that serves the recorder as every pinned
// installer, the statistics service, and the download engine on this thread.
class RepairFixture
{
public:
    // `pinned`: the installers whose digest is pinned (every one when empty).
    explicit RepairFixture(std::vector<std::wstring> pinned = {})
    {
        EXPECT_TRUE(server.Start());
        EXPECT_TRUE(stat.Start());
        EXPECT_TRUE(sdk.Loaded());
        recorder = ReadBytes(probedesk_test::Built(L"tool_standins\\recorder.exe"));
        const std::string digest = common::Sha256Hex(recorder.data(), recorder.size());
        std::wstring table;
        for (const auto& installer : kInstallers)
        {
            if (!pinned.empty() && std::find(pinned.begin(), pinned.end(), installer.name) == pinned.end()) continue;
            table += (table.empty() ? L"" : L"|") + std::wstring(installer.name) + L"=" +
                     std::wstring(digest.begin(), digest.end());
        }
        probedesk_test::UseTree(tree);
        Settings().runtimeSha256 = table;
        Settings().runtimeHost = L"127.0.0.1:" + std::to_wstring(server.Port());
        Settings().stat = L"127.0.0.1:" + std::to_wstring(stat.Port());
        Settings().is64 = 0;
        common::SetShellExecuteExForTest(&RecordingShellExecute);
    }
    ~RepairFixture()
    {
        local.reset();
        CFileDownloadManager::Uninit();
        common::SetShellExecuteExForTest(nullptr);
        server.Stop();
    }

    // The hub, INIT called, and the engine pointed at the SDK stand-in.
    LocalHub& Hub()
    {
        local = std::make_unique<LocalHub>();
        EXPECT_EQ(local->hr, S_OK);
        EXPECT_EQ(local->Call(L"INIT"), S_OK);
        sdk.Reset();
        sdk.NetworkMode();
        FetchworksTest_SetElevated(0);
        EXPECT_EQ(FetchworksTest_SetSdkFolder(probedesk_test::Built(L"download_sdk").c_str()), 0);
        local->sink.events.clear();
        return *local;
    }

    // Serves the recorder at every installer's path, `bytesPerSecond` (0: at once).
    void ServeInstallers(uint64_t bytesPerSecond = 0)
    {
        for (const auto& installer : kInstallers)
        {
            testsupport::HttpRoute route = testsupport::HttpRoute::Ok(recorder);
            route.bytesPerSecond = bytesPerSecond;
            server.SetRoute(installer.path, route);
        }
    }

    standins::ToolCopy Installer(const wchar_t* name) const
    {
        return standins::ToolCopy::Recorder(tree.RunLib(), name);
    }

    // Repairs the item and waits for its "CheckInstallEnd": "<item> <result>".
    std::wstring Repair(int item, DWORD timeoutMs = 60000)
    {
        const size_t before = local->Named(L"CheckInstallEnd").size();
        EXPECT_EQ(local->Call(L"CHECKREPAIRE", CComVariant(item)), S_OK);
        if (!local->WaitEvents(L"CheckInstallEnd", before + 1, timeoutMs)) return L"<no answer>";
        const probedesk_test::Event e = local->Named(L"CheckInstallEnd").back();
        return LocalHub::Text(e.param1) + L" " + LocalHub::Text(e.param2);
    }

    common::ScopedComInit apartment;
    testsupport::ProcessTempFolder temp{L"probedesk"};
    EnvironTree tree;
    testsupport::HttpTestServer server;
    testsupport::StatTestServer stat;
    SdkStandin sdk;
    std::string recorder;
    std::unique_ptr<LocalHub> local;
};

} // namespace

TEST(EnvironRuntimeRepairs, DownloadsVerifiesAndRunsTheInstallerHidden)
{
    RepairFixture f;
    f.ServeInstallers(3 * 1024 * 1024);
    LocalHub& local = f.Hub();
    EXPECT_EQ(f.Repair(7), L"7 1");

    // Progress in percent, then the installer, then its end.
    std::vector<std::wstring> order;
    int last = -1;
    for (const auto& e : local.sink.events)
    {
        EXPECT_EQ(e.param1, CComVariant(7)) << probedesk_test::Narrow(e.name);
        EXPECT_EQ(e.thread, ::GetCurrentThreadId());
        if (order.empty() || order.back() != e.name) order.push_back(e.name);
        if (e.name != L"CheckUpdatePro") continue;
        ASSERT_EQ(e.param2.vt, VT_I4);
        EXPECT_GE(e.param2.lVal, last);
        EXPECT_LE(e.param2.lVal, 100);
        last = e.param2.lVal;
    }
    EXPECT_EQ(order, (std::vector<std::wstring>{L"CheckUpdatePro", L"CheckUpdateProEnd", L"CheckInstallEnd"}));
    EXPECT_EQ(local.Named(L"CheckUpdateProEnd")[0].param2, CComVariant(0));

    const standins::ToolCopy installer = f.Installer(L"vcredist_x86.exe");
    auto runs = installer.Records();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(standins::RecordArgs(runs[0]), std::vector<std::wstring>{L"/q"});
    const auto starts = Starts();
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0].first, f.tree.RunLib() + L"vcredist_x86.exe");
    EXPECT_EQ(starts[0].second, SW_HIDE);
    ASSERT_TRUE(f.stat.WaitFor("bid=5107&", 1, 20000));
    EXPECT_EQ(testsupport::QueryValue(f.stat.QueriesStartingWith("bid=5107&")[0], "p[p1]"), "1");
    EXPECT_EQ(f.server.Count("/kelvo/vcredist_x86.exe"), 1);

    // A verified installer already in RunLib runs without a download.
    const int requests = static_cast<int>(f.server.Requests().size());
    local.sink.events.clear();
    EXPECT_EQ(f.Repair(7), L"7 1");
    EXPECT_EQ(static_cast<int>(f.server.Requests().size()), requests);
    EXPECT_EQ(installer.Records().size(), 2u);
    EXPECT_TRUE(local.Named(L"CheckUpdatePro").empty());

    // Another file in its place is deleted and fetched again.
    {
        std::ofstream(std::filesystem::path(f.tree.RunLib() + L"vcredist_x86.exe"), std::ios::binary) << "planted";
    }
    EXPECT_EQ(f.Repair(7), L"7 1");
    EXPECT_EQ(f.server.Count("/kelvo/vcredist_x86.exe"), 2);
    EXPECT_EQ(installer.Records().size(), 3u);
}

TEST(EnvironRuntimeRepairs, EachItemFetchesItsInstallerAndSwitches)
{
    RepairFixture f;
    f.ServeInstallers();
    f.Hub();
    const struct
    {
        int item;
        bool is64;
        const wchar_t* name;
        const wchar_t* args;
    } cases[] = {
        {4, false, L"NetFx20SP2_x86.exe", L"/Q"},
        {4, true, L"NetFx20SP2_x64.exe", L"/Q"},
        {8, false, L"flash_player_14.0.0.145.exe", L"/install"},
        {9, false, L"vcredist_x64.exe", L"/q"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(probedesk_test::Narrow(c.name));
        common::SetIs64BitWindowsForTest(c.is64);
        EXPECT_EQ(f.Repair(c.item), std::to_wstring(c.item) + L" 1");
        const auto runs = f.Installer(c.name).Records();
        ASSERT_EQ(runs.size(), 1u);
        EXPECT_EQ(standins::RecordArgs(runs[0]), std::vector<std::wstring>{c.args});
    }
    EXPECT_EQ(f.server.Count("/box/NetFx20SP2_x86.exe"), 1);
    EXPECT_EQ(f.server.Count("/box/NetFx20SP2_x64.exe"), 1);
}

TEST(EnvironRuntimeRepairs, RefusedAndMissingInstallersEndTheRepair)
{
    // Flash has no pinned digest.
    RepairFixture f({L"vcredist_x86.exe", L"vcredist_x64.exe"});
    f.server.SetRoute("/kelvo/vcredist_x86.exe", testsupport::HttpRoute::Ok("these are not the pinned bytes"));
    testsupport::HttpRoute missing = testsupport::HttpRoute::Ok("404 Not Found");
    missing.status = 404;
    missing.reason = "Not Found";
    f.server.SetRoute("/kelvo/vcredist_x64.exe", missing);
    f.server.SetRoute("/box/flash_player_14.0.0.145.exe", testsupport::HttpRoute::Ok(f.recorder));
    LocalHub& local = f.Hub();

    // Wrong bytes: deleted, never run.
    EXPECT_EQ(f.Repair(7), L"7 0");
    EXPECT_FALSE(Exists(f.tree.RunLib() + L"vcredist_x86.exe"));
    ASSERT_TRUE(f.stat.WaitFor("bid=5107&", 1, 20000));
    EXPECT_EQ(testsupport::QueryValue(f.stat.QueriesStartingWith("bid=5107&")[0], "p[p1]"), "0");
    // A missing installer.
    EXPECT_EQ(f.Repair(9), L"9 0");
    EXPECT_FALSE(Exists(f.tree.RunLib() + L"vcredist_x64.exe"));
    // No pinned digest: nothing is fetched, and a file already there goes.
    {
        std::filesystem::create_directories(std::filesystem::path(f.tree.RunLib()));
        std::ofstream(std::filesystem::path(f.tree.RunLib() + L"flash_player_14.0.0.145.exe")) << "x";
    }
    EXPECT_EQ(f.Repair(8), L"8 0");
    EXPECT_EQ(f.server.Count("/box/flash_player_14.0.0.145.exe"), 0);
    EXPECT_FALSE(Exists(f.tree.RunLib() + L"flash_player_14.0.0.145.exe"));

    EXPECT_TRUE(Starts().empty()) << "no installer ran";
    // The refused download came as far as its install; the unpinned one never did.
    std::vector<std::wstring> installs;
    for (const auto& e : local.Named(L"CheckUpdateProEnd")) installs.push_back(LocalHub::Text(e.param1));
    EXPECT_EQ(std::count(installs.begin(), installs.end(), L"7"), 1);
    EXPECT_EQ(std::count(installs.begin(), installs.end(), L"8"), 0);
}

TEST(EnvironRuntimeRepairs, OneRepairPerItemAtATime)
{
    RepairFixture f;
    f.ServeInstallers(1024 * 1024);
    LocalHub& local = f.Hub();

    // Not an integer: refused, nothing started.
    EXPECT_EQ(local.Call(L"CHECKREPAIRE", CComVariant(L"7")), E_INVALIDARG);
    EXPECT_EQ(local.Call(L"CHECKREPAIRE", CComVariant(static_cast<short>(7))), E_INVALIDARG);
    testsupport::PumpFor(1000);
    EXPECT_EQ(f.server.Requests().size(), 0u);
    EXPECT_TRUE(local.sink.events.empty());

    EXPECT_EQ(local.Call(L"CHECKREPAIRE", CComVariant(7)), S_OK);
    EXPECT_EQ(local.Call(L"CHECKREPAIRE", CComVariant(7)), S_OK);
    ASSERT_TRUE(local.WaitEvent(L"CheckInstallEnd", 60000));
    testsupport::PumpFor(1500);
    EXPECT_EQ(local.Named(L"CheckInstallEnd").size(), 1u);
    EXPECT_EQ(f.server.Count("/kelvo/vcredist_x86.exe"), 1);
    EXPECT_EQ(f.Installer(L"vcredist_x86.exe").Records().size(), 1u);
}

// A failed runtime check resumes a download that RunLib shows cut short; a
// passed one does not.
TEST(EnvironRuntimeRepairs, ResumeAfterAFailedCheck)
{
    RepairFixture f;
    f.ServeInstallers();
    // One product whose display name is the x86 runtime's.
    std::vector<std::wstring>& products = probedesk_test::ListProducts();
    const std::wstring code = L"{D5C0B7E3-0000-4000-8000-0000" + std::to_wstring(10000000 + ::GetCurrentProcessId() % 80000000) + L"}";
    const std::wstring entry = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + code;
    {
        common::unique_hkey key;
        ASSERT_EQ(::RegCreateKeyExW(HKEY_LOCAL_MACHINE, entry.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                    key.put(), nullptr),
                  ERROR_SUCCESS);
        const wchar_t name[] = L"Microsoft Visual C++ 2008 Redistributable - x86 9.0.30729";
        ::RegSetValueExW(key.get(), L"DisplayName", 0, REG_SZ, reinterpret_cast<const BYTE*>(name), sizeof(name));
    }
    auto removeEntry = common::scope_exit([&] { ::RegDeleteTreeW(HKEY_LOCAL_MACHINE, entry.c_str()); });
    Settings().ndpKey = L"SOFTWARE\\DeskshellTest\\NoSuchNdp";
    LocalHub& local = f.Hub();
    std::filesystem::create_directories(std::filesystem::path(f.tree.RunLib()));
    std::ofstream(std::filesystem::path(f.tree.RunLib() + L"vcredist_x86.exe.td")) << "partial";
    std::ofstream(std::filesystem::path(f.tree.RunLib() + L"NetFx20SP2_x64.exe.td")) << "partial";

    products = {code};
    EXPECT_EQ(local.Call(L"CHECKINFO", CComVariant(7)), S_OK);
    ASSERT_TRUE(local.WaitEvent(L"CheckInfoOK", 20000));
    EXPECT_EQ(LocalHub::Text(local.Named(L"CheckInfoOK")[0].param2), L"1|已安装");
    testsupport::PumpFor(1500);
    EXPECT_EQ(f.server.Requests().size(), 0u) << "a passed check resumes nothing";

    products.clear();
    EXPECT_EQ(local.Call(L"CHECKINFO", CComVariant(7)), S_OK);
    // The download starts on the hub's thread: the test pumps while it waits.
    EXPECT_TRUE(testsupport::PumpUntil([&] { return f.server.Count("/kelvo/vcredist_x86.exe") == 1; }, 30000));
    ASSERT_TRUE(local.WaitEvent(L"CheckInstallEnd", 60000));

    // Item 4 finds the partial file of either .NET installer and fetches the
    // one for this Windows.
    EXPECT_EQ(local.Call(L"CHECKINFO", CComVariant(4)), S_OK);
    EXPECT_TRUE(testsupport::PumpUntil([&] { return f.server.Count("/box/NetFx20SP2_x86.exe") == 1; }, 30000));
    ASSERT_TRUE(local.WaitEvents(L"CheckInstallEnd", 2, 60000));
    EXPECT_EQ(f.server.Count("/box/NetFx20SP2_x64.exe"), 0);
}

// Item 5: msiexec removes and installs the VirtualBox driver package again.
TEST(EnvironOtherRepairs, VirtualBoxDriverPackage)
{
    RepairFixture f;
    const std::wstring programFiles = f.tree.Root() + L"Program Files";
    const std::wstring system = f.tree.Root() + L"System32\\";
    Settings().programFiles = programFiles;
    Settings().systemFolder = system;
    f.tree.Write(L"ZynConfig.ini", "[Selector]\r\nmgrtype=0\r\n");
    std::filesystem::create_directories(std::filesystem::path(system));
    standins::ToolCopy msiexec = standins::ToolCopy::Recorder(system, L"msiexec.exe");
    ASSERT_TRUE(msiexec.Install());
    LocalHub& local = f.Hub();

    const struct
    {
        bool is64;
        int msiserver;  // state before; a stopped one is started
        int driver;     // VBoxDrv's state afterwards
        int result;
        const wchar_t* package;
        const wchar_t* installDir;
    } cases[] = {
        {true, SERVICE_STOPPED, SERVICE_START_PENDING, 2, L"vboxdrv64.msi", L"X64"},
        {true, SERVICE_RUNNING, SERVICE_STOP_PENDING, 2, L"vboxdrv64.msi", L"X64"},
        {false, SERVICE_STOPPED, SERVICE_RUNNING, 1, L"vboxdrv32.msi", L"X86"},
        {false, -1, SERVICE_STOPPED, 1, L"vboxdrv32.msi", L"X86"},
    };
    size_t runs = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.msiserver) + " " + std::to_string(c.driver));
        common::SetIs64BitWindowsForTest(c.is64);
        common::SetServiceScriptForTest({{L"msiserver", {c.msiserver, 0, SERVICE_RUNNING}},
                                         {L"VBoxDrv", {c.driver, 0, c.driver}}});
        local.sink.events.clear();
        EXPECT_EQ(local.Call(L"CHECKREPAIRE", CComVariant(5)), S_OK);
        ASSERT_TRUE(local.WaitEvent(L"CheckRepaireOK", 60000));
        EXPECT_EQ(local.Lines(), std::vector<std::wstring>{L"CheckRepaireOK 5 " + std::to_wstring(c.result)});
        const auto after = common::SetServiceScriptForTest({});
        EXPECT_EQ(after.at(L"MSISERVER").state, c.msiserver == SERVICE_STOPPED ? SERVICE_RUNNING : c.msiserver);

        const std::wstring folder = programFiles + L"\\Brisko\\VIDov\\";
        const std::wstring package = folder + c.package;
        const auto records = msiexec.Records();
        ASSERT_EQ(records.size(), runs + 2);
        EXPECT_EQ(standins::RecordArgs(records[runs]),
                  (std::vector<std::wstring>{L"/x", package, L"/qn", L"REBOOT=SUPPRESS"}));
        EXPECT_EQ(standins::RecordArgs(records[runs + 1]),
                  (std::vector<std::wstring>{L"/i", package, L"INSTALLDIR=" + folder + c.installDir, L"/qn",
                                             L"REBOOT=SUPPRESS"}));
        const std::wstring raw = standins::RecordText(records[runs + 1], "raw");
        EXPECT_NE(raw.find(L"/i \"" + package + L"\" INSTALLDIR=\"" + folder + c.installDir + L"\" /qn REBOOT=SUPPRESS"),
                  std::wstring::npos)
            << probedesk_test::Narrow(raw);
        EXPECT_TRUE(Exists(folder)) << "the package folder is made";
        runs += 2;
    }
    ASSERT_TRUE(f.stat.WaitFor("bid=5105&", 4, 20000));
    EXPECT_EQ(testsupport::QueryValue(f.stat.QueriesStartingWith("bid=5105&")[0], "p[p1]"), "2");
}

// Item 5 of the other engine: the install helper, waited, then both services.
TEST(EnvironOtherRepairs, BlueStacksHelperAndServices)
{
    RepairFixture f;
    Settings().is64 = 1;
    f.tree.Write(L"ZynConfig.ini", "[Selector]\r\nmgrtype=1\r\n");
    std::filesystem::create_directories(std::filesystem::path(f.tree.Program() + L"Bst"));
    standins::ToolCopy helper = standins::ToolCopy::Recorder(f.tree.Program() + L"Bst", L"BstInstHelperX64.exe");
    ASSERT_TRUE(helper.Install());
    Json::Value scenario(Json::objectValue);
    scenario["delayMs"] = 700;
    helper.WriteScenario(scenario);
    LocalHub& local = f.Hub();

    const struct
    {
        int startAnswer;
        int result;
        const char* text;
    } cases[] = {
        {0, 1, ""},
        {-1, 0, "QVAndroidDrv修复失败QVAndroidSvc修复失败"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.result);
        const int after = c.startAnswer == 0 ? SERVICE_RUNNING : SERVICE_STOPPED;
        common::SetServiceScriptForTest({{L"QVAndroidDrv", {SERVICE_STOPPED, c.startAnswer, after}},
                                         {L"QVAndroidSvc", {SERVICE_STOPPED, c.startAnswer, after}}});
        local.sink.events.clear();
        const size_t runs = helper.Records().size();
        EXPECT_EQ(local.Call(L"CHECKREPAIRE", CComVariant(5)), S_OK);
        ASSERT_TRUE(local.WaitEvent(L"CheckRepaireOK", 60000));
        EXPECT_EQ(local.Lines(), std::vector<std::wstring>{L"CheckRepaireOK 5 " + std::to_wstring(c.result)});
        // The helper had ended before the answer.
        const auto records = helper.Records();
        ASSERT_EQ(records.size(), runs + 1);
        EXPECT_TRUE(standins::RecordArgs(records.back()).empty());
        EXPECT_FALSE(standins::IsProcessRunning(records.back()["pid"].asUInt()));
        EXPECT_EQ(common::SetServiceScriptForTest({}).at(L"QVANDROIDSVC").state, after);
    }
    ASSERT_TRUE(f.stat.WaitFor("bid=5105&", 2, 20000));
    const auto queries = f.stat.QueriesStartingWith("bid=5105&");
    EXPECT_EQ(testsupport::QueryValue(queries[0], "p[p1]"), "1");
    EXPECT_EQ(testsupport::QueryValue(queries[1], "p[p1]"), "0");
    EXPECT_EQ(testsupport::QueryValue(queries[1], "p[p2]"),
              std::string(CW2A(EscapeUrlQuery(L"QVAndroidDrv修复失败QVAndroidSvc修复失败"))));
}

TEST(EnvironOtherRepairs, GuestMachineAndItemsWithoutARepair)
{
    RepairFixture f;
    Settings().is64 = 1;
    standins::ToolCopy tool = standins::ToolCopy::Guestctl(f.tree.Program(), L"GuestctlX64.exe");
    ASSERT_TRUE(tool.Install());
    LocalHub& local = f.Hub();

    const struct
    {
        int item;
        int toolExit; // for item 6
        int result;
    } cases[] = {{6, 0, 1}, {6, -1, 0}, {0, 0, 1}, {1, 0, 1}, {2, 0, 1}, {3, 0, 1}, {42, 0, 1}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.item);
        Json::Value scenario(Json::objectValue);
        scenario["verbs"]["repair"]["exit"] = c.toolExit;
        tool.WriteScenario(scenario);
        local.sink.events.clear();
        EXPECT_EQ(local.Call(L"CHECKREPAIRE", CComVariant(c.item)), S_OK);
        ASSERT_TRUE(local.WaitEvent(L"CheckRepaireOK", 60000));
        EXPECT_EQ(local.Lines(), std::vector<std::wstring>{L"CheckRepaireOK " + std::to_wstring(c.item) + L" " +
                                                           std::to_wstring(c.result)});
    }
    const auto runs = tool.Records();
    ASSERT_EQ(runs.size(), 2u);
    for (const auto& run : runs) EXPECT_EQ(standins::RecordArgs(run).at(0), L"repair");
    for (const char* bid : {"bid=5100&", "bid=5101&", "bid=5102&", "bid=5103&", "bid=5142&"})
    {
        ASSERT_TRUE(f.stat.WaitFor(bid, 1, 20000)) << bid;
        EXPECT_EQ(testsupport::QueryValue(f.stat.QueriesStartingWith(bid)[0], "p[p1]"), "1");
    }
}

// Released while a check, a download and an install wait: nothing faults, the
// download is cancelled, nothing more is delivered and no installer runs.
TEST(EnvironLifetime, ReleasedWhileChecksAndADownloadRun)
{
    RepairFixture f;
    Settings().shadeprobeWaitMs = 2000;
    f.ServeInstallers(256 * 1024);
    standins::ToolCopy shadeprobe = standins::ToolCopy::Recorder(f.tree.Program(), L"Shadeprobe.exe");
    ASSERT_TRUE(shadeprobe.Install());
    Json::Value hang(Json::objectValue);
    hang["hang"] = true;
    shadeprobe.WriteScenario(hang);
    LocalHub& local = f.Hub();

    EXPECT_EQ(local.Call(L"CHECKINFO", CComVariant(1)), S_OK);
    EXPECT_EQ(local.Call(L"CHECKREPAIRE", CComVariant(7)), S_OK);
    ASSERT_TRUE(local.WaitEvent(L"CheckUpdatePro", 30000));
    EXPECT_EQ(f.sdk.Running(), 1);
    // The sink stays advised: whatever the workers still fire must not reach it.
    local.Drop();
    const size_t delivered = local.sink.events.size();

    testsupport::PumpFor(3500);
    EXPECT_EQ(local.sink.events.size(), delivered);
    EXPECT_EQ(f.sdk.Running(), 0);
    EXPECT_GE(f.sdk.Count("delete_task"), 1);
    EXPECT_TRUE(f.Installer(L"vcredist_x86.exe").Records().empty());
    for (const Json::Value& record : shadeprobe.Records())
        EXPECT_FALSE(standins::IsProcessRunning(record["pid"].asUInt()));
}
