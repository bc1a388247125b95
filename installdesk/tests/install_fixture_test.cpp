// The installer hub as the installer shell hosts it: a hubprobe copy named
// Installshell.exe in a fixture tree (<tree>\Program\ plays the installer's
// folder, with Installdesk.dll, ZynConfig.ini, the runtime files and
// Package.zip), its switches after "--", installing into <tree>\Root\. The
// test process plays the bus peers zynbander and riduvedoz and the statistics
// service; the hub's debug lines go to a log the test reads.
#include "installdesk/installdesk_settings.h"
#include "installdesk_test_util.h"

#include "common/elevated_launch.h"
#include "common/hub/hub_window.h"
#include "common/order_event.h"
#include "platform/tool_standins/testkit/standin_kit.h"
#include "platform/vbox_com/model/journal.h"
#include "testsupport/FixtureTree.h"
#include "testsupport/StatTestServer.h"
#include "testsupport/ZipWriter.h"

#include <shellapi.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <set>

using installdesk_test::CountLinesWith;
using installdesk_test::DebugLines;
using installdesk_test::Exists;
using installdesk_test::FileHolds;
using installdesk_test::MainWindowStub;
using installdesk_test::Narrow;
using installdesk_test::WriteFile;
using installdesk_test::ZipBytes;
using installdesk_test::ReadFileBytes;

namespace
{

const wchar_t* const kRuntimeFiles[] = {L"Vellum.dll",  L"minizip.dll", L"zlib1.dll",
                                        L"msvcp90.dll", L"msvcr90.dll", L"ATL90.dll",
                                        L"Microsoft.VC90.ATL.manifest", L"Microsoft.VC90.CRT.manifest"};
const int kRuntimeSteps[] = {180, 160, 140, 100, 80, 60, 40, 20};

const wchar_t kUnpacking[] = L"\u6B63\u5728\u89E3\u538B\u6587\u4EF6...";
const wchar_t kRegistering[] = L"\u6B63\u5728\u5B89\u88C5\u6CE8\u518C\u8BF7\u8010\u5FC3\u7B49\u5F85...";

// One line of hubprobe's output per event.
struct ProbeEvent
{
    std::string name;
    std::string p1;
};

std::vector<ProbeEvent> Events(const std::string& output)
{
    std::vector<ProbeEvent> events;
    size_t start = 0;
    while (start < output.size())
    {
        size_t end = output.find('\n', start);
        if (end == std::string::npos) end = output.size();
        std::string line = output.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        start = end + 1;
        if (line.rfind("event ", 0) != 0) continue;
        const size_t p1 = line.find(" p1=");
        const size_t p2 = line.rfind(" p2=");
        if (p1 == std::string::npos || p2 == std::string::npos || p2 < p1) continue;
        events.push_back({line.substr(6, p1 - 6), line.substr(p1 + 4, p2 - p1 - 4)});
    }
    return events;
}

std::vector<std::string> EventNames(const std::vector<ProbeEvent>& events)
{
    std::vector<std::string> names;
    for (const ProbeEvent& e : events) names.push_back(e.name);
    return names;
}

std::vector<int> ProgressValues(const std::vector<ProbeEvent>& events)
{
    std::vector<int> values;
    for (const ProbeEvent& e : events)
        if (e.name == "UpdateProcess" && e.p1.rfind("VT_I4:", 0) == 0) values.push_back(std::stoi(e.p1.substr(6)));
    return values;
}

std::vector<std::wstring> Texts(const std::vector<ProbeEvent>& events)
{
    std::vector<std::wstring> texts;
    for (const ProbeEvent& e : events)
        if (e.name == "UpdateStr" && e.p1.rfind("VT_BSTR:", 0) == 0)
            texts.push_back(std::wstring(CA2W(e.p1.substr(8).c_str(), CP_UTF8)));
    return texts;
}

// The progress the UI sees for these targets: from the previous value, four
// even steps and then the target itself.
std::vector<int> Animated(const std::vector<int>& targets)
{
    std::vector<int> values;
    int old = 0;
    for (int target : targets)
    {
        const int step = (target - old) / 4;
        for (int k = 0; k < 4; ++k) values.push_back(old + k * step);
        values.push_back(target);
        old = target;
    }
    return values;
}

// The progress targets of one installation: the archive, each of `entries`
// package entries, the runtime files, the ProgramEx move, the driver step's
// two, the end, and again after SetupFinish.
std::vector<int> Targets(bool archive, int entries, int budget, bool driverStep = false)
{
    std::vector<int> targets;
    if (archive) targets.push_back(50);
    for (int i = 1; i <= entries; ++i) targets.push_back((budget - 200) * i / entries);
    for (int k : kRuntimeSteps) targets.push_back(budget - k);
    targets.push_back(budget);
    if (driverStep)
    {
        targets.push_back(std::min(budget + 100, 1000));
        targets.push_back(std::min(budget + 150, 1000));
    }
    targets.push_back(1000);
    targets.push_back(1000);
    return targets;
}

// The order of events in the statistics service's log.
ptrdiff_t StatIndex(const std::vector<std::string>& queries, const std::string& id)
{
    for (size_t i = 0; i < queries.size(); ++i)
        if (queries[i].rfind("bid=" + id + "&", 0) == 0) return static_cast<ptrdiff_t>(i);
    return -1;
}

// A fixture tree with the installer's folder and an install root, the test's
// own titles, bus and order events, the bus peers and the statistics service.
class InstallTree
{
public:
    explicit InstallTree(const std::string& config = "[Selector]\r\nmgrtype=1\r\n")
        : m_tree(L"install"), m_hubTitle(bustest::UniqueName(L"installer")),
          m_mainTitle(bustest::UniqueName(L"main")), m_bus(bustest::UniqueName(L"bus")),
          m_order(bustest::UniqueName(L"order") + L"_")
    {
        m_tree.Copy(installdesk_test::Built(L"hubprobe.exe"), L"Installshell.exe");
        m_tree.Copy(installdesk_test::Built(L"Installdesk.dll"));
        m_tree.Write(L"ZynConfig.ini", config);
        for (const wchar_t* name : kRuntimeFiles)
            if (std::wstring(name) != L"zlib1.dll") m_tree.Write(name, "runtime " + Narrow(name));
        // Wine's own modules load zlib1.dll from the program's folder first: a
        // real one stands in for the installer's.
        wchar_t system[MAX_PATH] = {};
        ::GetSystemDirectoryW(system, MAX_PATH);
        m_tree.Copy(std::wstring(system) + L"\\zlib1.dll");
        EXPECT_TRUE(m_stat.Start());
        common::SetOrderEventPrefix(m_order.c_str());
        m_zynbander = std::make_unique<CIpcChannel>(names::kPeerZynbander, bustest::TestBus(m_bus));
        m_riduvedoz = std::make_unique<CIpcChannel>(names::kPeerRiduvedoz, bustest::TestBus(m_bus));
        m_zynbander->RegisterHandler(IPC_SETUP_TEXT, m_folders.TextHandler(*m_zynbander, IPC_SETUP_TEXT));
        m_riduvedoz->RegisterHandler(IPC_PLUGIN_STATUS, m_status.TextHandler(*m_riduvedoz, IPC_PLUGIN_STATUS));
        // Found at once, so the release does not look for it ten times.
        m_main = std::make_unique<MainWindowStub>(m_mainTitle);
    }
    ~InstallTree()
    {
        ::SetEnvironmentVariableW(installdesk::kTestSettingsVariable, nullptr);
        installdesk_test::RemoveProductRecords(Root());
    }
    InstallTree(const InstallTree&) = delete;
    InstallTree& operator=(const InstallTree&) = delete;

    std::wstring Setup() const { return m_tree.Program(); }
    std::wstring Root() const { return m_tree.Root() + L"Root\\"; }
    std::wstring DebugLog() const { return Setup() + L"debug.log"; }
    // The system folder the hub starts its tools from, and its shell-launch log.
    std::wstring System() const { return m_tree.Root() + L"System"; }
    std::wstring ShellLog() const { return Setup() + L"shell.jsonl"; }
    const std::wstring& HubTitle() const { return m_hubTitle; }
    testsupport::StatTestServer& Stat() { return m_stat; }
    MainWindowStub& Main() { return *m_main; }
    std::vector<std::string> Debug() const { return DebugLines(DebugLog()); }

    void Package(const std::vector<testsupport::ZipEntry>& entries) const
    {
        ASSERT_TRUE(testsupport::MakeZip(Setup() + L"Package.zip", entries));
    }

    // Runs the host with hubprobe's `steps` and the host's `switches`; `extra`
    // adds test settings. With `quitAtEnd`, the test sends the hub the quit
    // message once the install thread has ended, as the installer's outside
    // caller would.
    atl_testing::ProcessResult Run(const std::vector<std::wstring>& steps, const std::vector<std::wstring>& switches,
                                   const std::wstring& extra = L"", bool quitAtEnd = false,
                                   const std::function<void()>& during = nullptr)
    {
        const std::wstring settings = L"stat=127.0.0.1:" + std::to_wstring(m_stat.Port()) + L";orderPrefix=" +
                                      m_order + L";bus=" + m_bus + L";hubTitle=" + m_hubTitle + L";mainTitle=" +
                                      m_mainTitle + L";debugLog=" + DebugLog() + L";driveRoots=C" +
                                      L";systemFolder=" + System() + L";programFiles=" + m_tree.Root() +
                                      L"Program Files;is64=1;services=msiserver:4,VBoxDrv:1" + extra;
        ::SetEnvironmentVariableW(installdesk::kTestSettingsVariable, settings.c_str());
        m_commandLine = common::QuoteArg((Setup() + L"Installshell.exe").c_str()).GetString();
        for (const std::wstring& arg : std::vector<std::wstring>{Setup() + L"Installdesk.dll",
                                                                 installdesk_test::kClsidText, L"--timeout", L"60000"})
            m_commandLine += L" " + std::wstring(common::QuoteArg(arg.c_str()));
        for (const std::wstring& step : steps) m_commandLine += L" " + std::wstring(common::QuoteArg(step.c_str()));
        m_commandLine += L" --";
        for (const std::wstring& s : switches) m_commandLine += L" " + std::wstring(common::QuoteArg(s.c_str()));

        std::atomic<bool> done{false};
        std::thread helper([&] {
            if (during) during();
            if (!quitAtEnd) return;
            testsupport::WaitUntil(
                [&] { return done.load() || CountLinesWith(Debug(), "install thread ended") > 0; }, 60000);
            if (HWND window = hub::FindHubWindow(m_hubTitle.c_str())) ::PostMessageW(window, WM_SETUP_QUIT, 0, 0);
        });
        atl_testing::ProcessResult r = atl_testing::RunProcess(m_commandLine, Setup(), 90000);
        done = true;
        helper.join();
        return r;
    }

    // The host's arguments as its hub reads them.
    std::vector<std::wstring> HostArguments() const
    {
        int count = 0;
        LPWSTR* args = ::CommandLineToArgvW(m_commandLine.c_str(), &count);
        std::vector<std::wstring> out(args, args + count);
        ::LocalFree(args);
        return out;
    }

    // One installation into Root() through STARTINSTALL, without waiting for
    // the package supplier, ended by the quit message.
    atl_testing::ProcessResult Install(const std::wstring& extra = L"", std::vector<std::wstring> more = {})
    {
        std::vector<std::wstring> steps = {L"call", L"init", L"call", L"startinstall", L"s:" + Root(),
                                           L"wait", L"SetupFinish", L"wait", L"Quit"};
        steps.insert(steps.end(), more.begin(), more.end());
        steps.insert(steps.end(), {L"call", L"quit"});
        return Run(steps, {L"-d"}, extra, true);
    }

    std::vector<bustest::Message> Folders() { return m_folders.Messages(); }
    std::vector<std::wstring> Statuses()
    {
        std::vector<std::wstring> out;
        for (const bustest::Message& m : m_status.Messages()) out.push_back(m.text);
        return out;
    }

private:
    testsupport::FixtureTree m_tree;
    std::wstring m_hubTitle, m_mainTitle, m_bus, m_order, m_commandLine;
    testsupport::StatTestServer m_stat;
    bustest::Recorder m_folders, m_status;
    std::unique_ptr<CIpcChannel> m_zynbander, m_riduvedoz;
    std::unique_ptr<MainWindowStub> m_main;
};

bool HasCall(const atl_testing::ProcessResult& r, const std::string& line)
{
    return r.output.find("call " + line + "\n") != std::string::npos ||
           r.output.find("call " + line + "\r\n") != std::string::npos;
}

// The file names of the programs the hub started, in order.
std::vector<std::string> Started(const std::wstring& shellLog)
{
    std::vector<std::string> names;
    for (const Json::Value& line : vboxcom::ReadJournal(shellLog))
    {
        const std::string file = line["file"].asString();
        names.push_back(file.substr(file.find_last_of('\\') + 1));
    }
    return names;
}

// Checks one installation's reports: progress, texts, bus, statistics, the
// events' order (SetupFinish, the last progress, then Quit).
void ExpectReports(InstallTree& t, const atl_testing::ProcessResult& r, bool archive,
                   const std::set<std::wstring>& entries, int budget, bool driverStep = false)
{
    ASSERT_TRUE(r.finished) << r.output;
    EXPECT_EQ(r.exitCode, 0u) << r.output;
    const std::vector<ProbeEvent> events = Events(r.output);
    const std::vector<int> targets = Targets(archive, static_cast<int>(entries.size()), budget, driverStep);
    EXPECT_EQ(ProgressValues(events), Animated(targets));

    const std::vector<std::wstring> texts = Texts(events);
    std::vector<std::wstring> expected;
    if (archive) expected.push_back(kUnpacking);
    for (const wchar_t* name : kRuntimeFiles) expected.push_back(t.Root() + L"Program\\" + name);
    if (driverStep) expected.push_back(kRegistering);
    const size_t skip = archive ? 1 : 0;
    ASSERT_EQ(texts.size(), expected.size() + entries.size()) << r.output;
    EXPECT_EQ(std::set<std::wstring>(texts.begin() + skip, texts.begin() + skip + entries.size()), entries);
    std::vector<std::wstring> rest(texts.begin(), texts.begin() + skip);
    rest.insert(rest.end(), texts.begin() + skip + entries.size(), texts.end());
    EXPECT_EQ(rest, expected);

    const std::vector<std::string> names = EventNames(events);
    const auto finish = std::find(names.begin(), names.end(), "SetupFinish");
    ASSERT_NE(finish, names.end()) << r.output;
    EXPECT_EQ(std::vector<std::string>(finish, names.end()),
              (std::vector<std::string>{"SetupFinish", "UpdateProcess", "UpdateProcess", "UpdateProcess",
                                        "UpdateProcess", "UpdateProcess", "Quit"}));

    ASSERT_TRUE(bustest::WaitUntil([&] { return !t.Statuses().empty() && t.Statuses().back() == L"3|100"; }, 5000));
    std::vector<std::wstring> statuses = {L"2|0"};
    for (int target : targets) statuses.push_back(L"2|" + std::to_wstring(target / 10));
    statuses.push_back(L"3|100");
    EXPECT_EQ(t.Statuses(), statuses);
    EXPECT_EQ(t.Folders(), (std::vector<bustest::Message>{{IPC_SETUP_TEXT, names::kPeerInstaller, t.Root()}}));

    ASSERT_TRUE(t.Stat().WaitFor("bid=2101&", 1, 20000));
    const std::vector<std::string> queries = t.Stat().Queries();
    EXPECT_LT(StatIndex(queries, "2000"), StatIndex(queries, "2001"));
    EXPECT_LT(StatIndex(queries, "2001"), StatIndex(queries, "2101"));
    EXPECT_GE(StatIndex(queries, "2000"), 0);
    EXPECT_EQ(t.Stat().QueriesStartingWith("bid=2002&").size(), 0u);
}

} // namespace

TEST(InstallProcedure, PackagesEndInTheirTreesWithTheirReports)
{
    struct Case
    {
        const char* name;
        std::function<std::vector<testsupport::ZipEntry>()> package; // null: no archive
        std::set<std::wstring> entries;                             // top-level package entries
        std::function<void(const std::wstring& root)> check;
        const wchar_t* replacedRuntime = L""; // a runtime file that ProgramEx replaces
    };
    const Case cases[] = {
        {"folders only",
         [] {
             return std::vector<testsupport::ZipEntry>{{"Package/AppData/a.txt", "a"}, {"Package/Program/p.txt", "p"}};
         },
         {L"AppData", L"Program"},
         [](const std::wstring& root) {
             EXPECT_TRUE(FileHolds(root + L"AppData\\a.txt", "a"));
             EXPECT_TRUE(FileHolds(root + L"Program\\p.txt", "p"));
         }},
        {"archives at the top",
         [] {
             return std::vector<testsupport::ZipEntry>{
                 {"Package/data.zip", ZipBytes({{"Data/d.txt", "d"}})},
                 {"Package/CAPS.ZIP", ZipBytes({{"caps.txt", "c"}})},
                 {"Package/readme.txt", "r"}};
         },
         {L"data.zip", L"CAPS.ZIP", L"readme.txt"},
         [](const std::wstring& root) {
             EXPECT_TRUE(FileHolds(root + L"Data\\d.txt", "d"));
             EXPECT_FALSE(Exists(root + L"data.zip"));
             // Only ".zip" as written is unpacked; the capitals are copied.
             EXPECT_TRUE(Exists(root + L"CAPS.ZIP"));
             EXPECT_FALSE(Exists(root + L"caps.txt"));
             EXPECT_TRUE(FileHolds(root + L"readme.txt", "r"));
         }},
        {"the product's own archives and folders",
         [] {
             return std::vector<testsupport::ZipEntry>{
                 {"Package/Program/Bst.zip", ZipBytes({{"b.txt", "b"}})},
                 {"Package/Program/DefaultLoadPage.zip", ZipBytes({{"page/index.html", "i"}})},
                 {"Package/Program/UpdateFileList.xml", "<list/>"},
                 {"Package/BstRunData/BstRunData.zip", ZipBytes({{"r.txt", "r"}})},
                 {"Package/ProgramEx/e.txt", "e"},
                 {"Package/ProgramEx/Vellum.dll", "newer vellum"}};
         },
         {L"Program", L"BstRunData", L"ProgramEx"},
         [](const std::wstring& root) {
             EXPECT_TRUE(FileHolds(root + L"Program\\b.txt", "b"));
             EXPECT_FALSE(Exists(root + L"Program\\Bst.zip"));
             EXPECT_TRUE(FileHolds(root + L"BstRunData\\r.txt", "r"));
             EXPECT_FALSE(Exists(root + L"BstRunData\\BstRunData.zip"));
             EXPECT_TRUE(FileHolds(root + L"Program\\page\\index.html", "i"));
             EXPECT_TRUE(Exists(root + L"Program\\DefaultLoadPage.zip"));
             EXPECT_TRUE(FileHolds(root + L"TempUpdate\\UpdateFileList.xml", "<list/>"));
             EXPECT_FALSE(Exists(root + L"Program\\UpdateFileList.xml"));
             const DWORD attributes = ::GetFileAttributesW((root + L"TempUpdate").c_str());
             EXPECT_TRUE(attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_HIDDEN));
             // ProgramEx goes over Program after the runtime files.
             EXPECT_TRUE(FileHolds(root + L"Program\\e.txt", "e"));
             EXPECT_TRUE(FileHolds(root + L"Program\\Vellum.dll", "newer vellum"));
             EXPECT_FALSE(Exists(root + L"ProgramEx"));
         },
         L"Vellum.dll"},
        {"no package", nullptr, {}, [](const std::wstring&) {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        InstallTree t;
        if (c.package) t.Package(c.package());
        std::set<std::wstring> entries;
        for (const std::wstring& e : c.entries) entries.insert(t.Root() + e);
        const atl_testing::ProcessResult r = t.Install();
        ExpectReports(t, r, c.package != nullptr, entries, 1000);
        c.check(t.Root());
        for (const wchar_t* name : kRuntimeFiles)
        {
            if (std::wstring(name) == c.replacedRuntime) continue;
            EXPECT_TRUE(FileHolds(t.Root() + L"Program\\" + name, ReadFileBytes(t.Setup() + name))) << Narrow(name);
        }
    }
}

TEST(InstallProcedure, BudgetEngineStepsAndRegistryFollowTheSettings)
{
    struct Case
    {
        std::string config;
        int budget;
        bool driverPackage;                 // the package holds the driver package
        std::vector<std::string> started;   // the programs started (64-bit Windows), in order
        bool compatLayer;
        const wchar_t* productName;
    };
    const Case cases[] = {
        // The BlueStacks-based engine: no VirtualBox test, the whole budget.
        {"[Selector]\r\nmgrtype=1\r\n", 1000, false, {"SignTool.exe"}, false, L"Tavoli"},
        // VirtualBox without 4.3: half the budget and the driver step (here
        // without its package); a custom skin without game texts keeps the
        // default uninstall entry.
        {"[Selector]\r\nmgrtype=0\r\nSkinType=2\r\n[Setting]\r\nCustomize=DZ_SOLEN\r\n", 500, false, {}, true,
         L"CaspaTavoli"},
        // The express edition copies with the whole budget all the same, and
        // the driver step's progress stays at 1000.
        {"[Selector]\r\nmgrtype=0\r\nExpress=1\r\n", 1000, true, {"msiexec.exe", "msiexec.exe"}, true, L"Tavoli"},
        // Both engines: 500, then 600 and 650 from the driver step, then 1000.
        {"[Selector]\r\nmgrtype=2\r\n", 500, true, {"msiexec.exe", "msiexec.exe", "SignTool.exe"}, false,
         L"Tavoli"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.config);
        InstallTree t(c.config);
        std::vector<testsupport::ZipEntry> package = {{"Package/Program/p.txt", "p"},
                                                      {"Package/Program/Deskshell.exe", "main"},
                                                      {"Package/Program/Bst/SignTool.exe", "tool"}};
        if (c.driverPackage) package.push_back({"Package/VIDov/vboxdrv64.msi", "driver"});
        t.Package(package);
        const std::wstring link = installdesk_test::Desktop() + L"\\" + c.productName + L".lnk";
        ::DeleteFileW(link.c_str());
        const atl_testing::ProcessResult r =
            t.Install(L";shellLog=" + t.ShellLog(), {L"call", L"createshelllink"});
        std::set<std::wstring> entries = {t.Root() + L"Program"};
        if (c.driverPackage) entries.insert(t.Root() + L"VIDov");
        ExpectReports(t, r, true, entries, c.budget, c.driverPackage);
        EXPECT_EQ(Started(t.ShellLog()), c.started);
        // CREATESHELLLINK names the desktop link after the edition's product.
        EXPECT_TRUE(Exists(link));
        ::DeleteFileW(link.c_str());

        const std::wstring program = t.Root() + L"Program\\Deskshell.exe";
        const REGSAM view = names::kProductRegistryView;
        using installdesk_test::ReadText;
        EXPECT_EQ(ReadText(HKEY_LOCAL_MACHINE, names::kProductKey, names::kValueInstallPath, view), t.Root());
        EXPECT_EQ(ReadText(HKEY_LOCAL_MACHINE, names::kProductKey, names::kValueLastProPath, view), program);
        EXPECT_EQ(ReadText(HKEY_LOCAL_MACHINE, names::kUrlProtocolKey, names::kValueUrlProtocol, view), program);
        EXPECT_EQ(ReadText(HKEY_LOCAL_MACHINE, names::kUrlProtocolKey, nullptr, view), L"brisko protocol");
        EXPECT_EQ(ReadText(HKEY_LOCAL_MACHINE, names::kUninstallKey, names::kValueDisplayName, view), L"Tavoli");
        EXPECT_EQ(ReadText(HKEY_LOCAL_MACHINE, names::kUninstallKey, names::kValueDisplayIcon, view), program);
        EXPECT_EQ(ReadText(HKEY_LOCAL_MACHINE, names::kUninstallKey, names::kValueUninstallString, view),
                  L"\"" + t.Root() + L"Program\\Removalshell.exe\"");
        EXPECT_EQ(ReadText(HKEY_LOCAL_MACHINE, installdesk_test::EnvironmentKey(), names::kAdbServerPortVariable),
                  L"8038");
        const std::wstring layer = ReadText(HKEY_CURRENT_USER, names::kCompatLayersKey, program.c_str());
        if (c.compatLayer)
            EXPECT_EQ(layer, L"WINSRV08SP1");
        else
            EXPECT_NE(layer, L"WINSRV08SP1");
    }
}

TEST(InstallProcedure, DiskImagesAndTheMachineListSurviveByEdition)
{
    const std::string tev = "[Selector]\r\nmgrtype=1\r\n[Setting]\r\nCustomize=DZ_TEV\r\n";
    const std::string main = "[Selector]\r\nmgrtype=1\r\n";
    const std::vector<testsupport::ZipEntry> images = {{"Package/Program/vboxvms.xml", "package list"},
                                                       {"Package/AndroidImg/sdcard.vdi", "package sd"},
                                                       {"Package/AndroidImg/android_data_disk.vdi", "package data"}};
    struct Case
    {
        const char* name;
        std::string config;
        std::vector<testsupport::ZipEntry> package;
        bool userFiles;   // the user's list and images are there before
        bool staleBackup; // and an old "_bak" of the sd card
        std::string list, sd, data;
    };
    const Case cases[] = {
        {"DZ_TEV keeps the list, takes the images", tev, images, true, false, "user list", "package sd",
         "package data"},
        {"folders", main, images, true, false, "package list", "user sd", "user data"},
        {"one zip", main,
         {{"Package/Program/vboxvms.xml", "package list"},
          {"Package/img.zip",
           ZipBytes({{"AndroidImg/sdcard.vdi", "zip sd"}, {"AndroidImg/android_data_disk.vdi", "zip data"}})}},
         true, false, "package list", "user sd", "user data"},
        {"two zips", main,
         {{"Package/img1.zip", ZipBytes({{"AndroidImg/sdcard.vdi", "zip sd"}})},
          {"Package/img2.zip", ZipBytes({{"AndroidImg/android_data_disk.vdi", "zip data"}})}},
         true, false, "user list", "user sd", "user data"},
        {"an old backup", main, images, true, true, "package list", "user sd", "user data"},
        {"a first installation", main, images, false, false, "package list", "package sd", "package data"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        InstallTree t(c.config);
        t.Package(c.package);
        const std::wstring root = t.Root();
        if (c.userFiles)
        {
            WriteFile(root + L"Program\\vboxvms.xml", "user list");
            WriteFile(root + L"AndroidImg\\sdcard.vdi", "user sd");
            WriteFile(root + L"AndroidImg\\android_data_disk.vdi", "user data");
        }
        if (c.staleBackup) WriteFile(root + L"AndroidImg\\sdcard.vdi_bak", "stale sd");
        const atl_testing::ProcessResult r = t.Install();
        ASSERT_TRUE(r.finished);
        EXPECT_TRUE(HasCall(r, "quit -> 0x00000000  result=VT_EMPTY")) << r.output;
        EXPECT_TRUE(FileHolds(root + L"Program\\vboxvms.xml", c.list)) << ReadFileBytes(root + L"Program\\vboxvms.xml");
        EXPECT_TRUE(FileHolds(root + L"AndroidImg\\sdcard.vdi", c.sd)) << ReadFileBytes(root + L"AndroidImg\\sdcard.vdi");
        EXPECT_TRUE(FileHolds(root + L"AndroidImg\\android_data_disk.vdi", c.data));
        for (const wchar_t* backup : {L"Program\\vboxvms.xml_bak", L"AndroidImg\\sdcard.vdi_bak",
                                      L"AndroidImg\\android_data_disk.vdi_bak"})
            EXPECT_FALSE(Exists(root + backup)) << Narrow(backup);
    }
}

TEST(InstallProcedure, ThePackageWaitsForItsSupplierWithinItsBound)
{
    const std::vector<testsupport::ZipEntry> package = {{"Package/Program/p.txt", "p"}};
    const std::vector<std::wstring> steps = {L"call", L"init", L"call", L"quit"};

    {
        SCOPED_TRACE("the supplier signals");
        InstallTree t;
        t.Package(package);
        bool early = true;
        const atl_testing::ProcessResult r = t.Run(
            {L"call", L"init", L"wait", L"SetupFinish", L"wait", L"Quit"},
            {L"-hs", L"-ps", t.Root()}, L";packageWaitMs=60000", false, [&] {
                testsupport::WaitUntil([&] { return CountLinesWith(t.Debug(), "install thread started") > 0; }, 30000);
                ::Sleep(800);
                early = CountLinesWith(t.Debug(), "unpacking") > 0;
                SetOrderEvent(names::kOrderInstallerMayUnpack);
            });
        ASSERT_TRUE(r.finished) << r.output;
        EXPECT_FALSE(early);
        EXPECT_EQ(CountLinesWith(t.Debug(), "unpacking"), 1u);
        EXPECT_EQ(CountLinesWith(t.Debug(), "did not signal"), 0u);
        EXPECT_TRUE(FileHolds(t.Root() + L"Program\\p.txt", "p"));
    }
    {
        SCOPED_TRACE("nobody signals");
        InstallTree t;
        t.Package(package);
        const ULONGLONG start = ::GetTickCount64();
        const atl_testing::ProcessResult r =
            t.Run({L"call", L"init", L"wait", L"SetupFinish", L"wait", L"Quit"}, {L"-hs", L"-ps", t.Root()},
                  L";packageWaitMs=1500");
        ASSERT_TRUE(r.finished) << r.output;
        EXPECT_GE(::GetTickCount64() - start, 1500u);
        EXPECT_EQ(CountLinesWith(t.Debug(), "did not signal"), 1u);
        EXPECT_EQ(CountLinesWith(t.Debug(), "unpacking"), 1u);
        EXPECT_TRUE(FileHolds(t.Root() + L"Program\\p.txt", "p"));
    }
    {
        SCOPED_TRACE("the archive is still being written");
        InstallTree t;
        t.Package(package);
        common::unique_hfile writer(::CreateFileW((t.Setup() + L"Package.zip").c_str(), GENERIC_WRITE,
                                                  FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
        ASSERT_TRUE(writer.is_valid());
        const atl_testing::ProcessResult r = t.Install();
        writer.reset();
        ASSERT_TRUE(r.finished) << r.output;
        EXPECT_EQ(CountLinesWith(t.Debug(), "still being written"), 1u);
        const std::vector<int> values = ProgressValues(Events(r.output));
        EXPECT_EQ(values, Animated(Targets(false, 0, 1000)));
        EXPECT_TRUE(Texts(Events(r.output)).size() == std::size(kRuntimeFiles));
        EXPECT_FALSE(Exists(t.Setup() + L"Package"));
        EXPECT_FALSE(Exists(t.Root() + L"Program\\p.txt"));
    }
}

TEST(InstallProcedure, OneInstallationAtATimeAndCancelAfterTheEndCountsNothing)
{
    InstallTree t;
    t.Package({{"Package/Program/p.txt", "p"}});
    const atl_testing::ProcessResult r =
        t.Run({L"call", L"init", L"call", L"startinstall", L"s:" + t.Root(), L"call", L"startinstall",
               L"s:" + t.Root(), L"wait", L"SetupFinish", L"call", L"cancel", L"wait", L"Quit", L"call", L"quit"},
              {L"-d"}, L"", true);
    ASSERT_TRUE(r.finished) << r.output;
    // The second call's S_FALSE reaches a script as success (IDispatch); the
    // class answers it through the vtable (SetupCoreTest).
    EXPECT_TRUE(HasCall(r, "startinstall -> 0x00000000  result=VT_EMPTY")) << r.output;
    EXPECT_TRUE(HasCall(r, "cancel -> 0x00000000  result=VT_EMPTY")) << r.output;
    const std::vector<std::string> lines = t.Debug();
    EXPECT_EQ(CountLinesWith(lines, "install thread started"), 1u);
    EXPECT_EQ(CountLinesWith(lines, "unpacking"), 1u);
    EXPECT_EQ(CountLinesWith(lines, "STARTINSTALL while an installation runs"), 1u);
    ASSERT_TRUE(t.Stat().WaitFor("bid=2101&", 1, 20000));
    EXPECT_EQ(t.Stat().QueriesStartingWith("bid=2001&").size(), 1u);
    EXPECT_EQ(t.Stat().QueriesStartingWith("bid=2002&").size(), 0u);
    // The release woke the main program.
    EXPECT_EQ(t.Main().Activations(), 1);
}

TEST(InstallInit, SwitchesOfTheHostCommandLine)
{
    {
        SCOPED_TRACE("no switch");
        InstallTree t("[Selector]\r\nSkinType=3\r\n");
        const atl_testing::ProcessResult r = t.Run({L"call", L"init", L"call", L"quit"}, {});
        ASSERT_TRUE(r.finished) << r.output;
        ASSERT_EQ(EventNames(Events(r.output)), (std::vector<std::string>{"CustomSkin", "ShowWnd"})) << r.output;
        EXPECT_EQ(Events(r.output)[0].p1, "VT_I4:3");
        EXPECT_EQ(Events(r.output)[1].p1, "VT_I4:0");
        EXPECT_EQ(t.Stat().QueriesStartingWith("bid=2000&").size(), 1u);
        EXPECT_EQ(CountLinesWith(t.Debug(), "install thread started"), 0u);
    }
    {
        SCOPED_TRACE("-HS is no switch");
        InstallTree t;
        const atl_testing::ProcessResult r = t.Run({L"call", L"init", L"call", L"quit"}, {L"-HS", L"-ps", t.Root(), L"-d"});
        ASSERT_TRUE(r.finished) << r.output;
        ASSERT_GE(Events(r.output).size(), 2u) << r.output;
        EXPECT_EQ(Events(r.output)[1].p1, "VT_I4:0");
        EXPECT_EQ(CountLinesWith(t.Debug(), "install thread started"), 0u);
    }
    {
        SCOPED_TRACE("-hs -ps X -d");
        InstallTree t;
        t.Package({{"Package/Program/p.txt", "p"}});
        const std::wstring folder = t.Root().substr(0, t.Root().size() - 1); // the hub adds the backslash
        const atl_testing::ProcessResult r = t.Run(
            {L"call", L"init", L"wait", L"SetupFinish", L"wait", L"Quit"}, {L"-hs", L"-ps", folder, L"-d"}, L"", false,
            [&] {
                // A second installer shell asks the silent one to come to the front.
                testsupport::WaitUntil([&] { return CountLinesWith(t.Debug(), "install thread started") > 0; }, 30000);
                DWORD_PTR answer = 0;
                ::SendMessageTimeoutW(hub::FindHubWindow(t.HubTitle().c_str()), WM_ACTIVATE_MAIN_WND, 0, 0,
                                      SMTO_NORMAL, 10000, &answer);
            });
        ASSERT_TRUE(r.finished) << r.output;
        const std::vector<std::string> names = EventNames(Events(r.output));
        ASSERT_GE(names.size(), 3u) << r.output;
        EXPECT_EQ(Events(r.output)[1].p1, "VT_I4:1");
        EXPECT_EQ(names.back(), "Quit");
        EXPECT_EQ(std::count(names.begin(), names.end(), "ActiveMainWnd"), 0);
        EXPECT_EQ(CountLinesWith(t.Debug(), "install thread started for " + Narrow(t.Root())), 1u);
        // The installation ran though the script never asked for it.
        EXPECT_EQ(r.output.find("call startinstall"), std::string::npos);
        EXPECT_TRUE(FileHolds(t.Root() + L"Program\\p.txt", "p"));
    }
}

TEST(InstallInit, StartAfterTheInstallPassesTheHostCommandLine)
{
    for (const wchar_t* flag : {L"-a", L"-ha"})
    {
        SCOPED_TRACE(Narrow(flag));
        InstallTree t;
        std::filesystem::create_directories(t.Root() + L"Program");
        standins::ToolCopy deskshell = standins::ToolCopy::Recorder(t.Root() + L"Program", L"Deskshell.exe");
        ASSERT_TRUE(deskshell.Install());
        const atl_testing::ProcessResult r = t.Run({L"call", L"init", L"wait", L"SetupFinish", L"wait", L"Quit"},
                                                   {L"-hs", L"-ps", t.Root(), L"-d", flag},
                                                   L";shellRun=1;shellLog=" + t.Setup() + L"shell.jsonl");
        ASSERT_TRUE(r.finished) << r.output;
        ASSERT_TRUE(testsupport::WaitUntil([&] { return !deskshell.Records().empty(); }, 20000));
        EXPECT_EQ(standins::RecordArgs(deskshell.Records()[0]), t.HostArguments());
    }
}

TEST(InstallInit, StartProAndTheDefaultFolderWithoutAFolderArgument)
{
    {
        SCOPED_TRACE("STARTPRO");
        InstallTree t;
        std::filesystem::create_directories(t.Root() + L"Program");
        standins::ToolCopy deskshell = standins::ToolCopy::Recorder(t.Root() + L"Program", L"Deskshell.exe");
        ASSERT_TRUE(deskshell.Install());
        const std::wstring launches = t.Setup() + L"shell.jsonl";
        const atl_testing::ProcessResult r = t.Run({L"call", L"init", L"call", L"startpro"}, {L"-ps", t.Root()},
                                                   L";shellRun=1;shellLog=" + launches);
        ASSERT_TRUE(r.finished) << r.output;
        const std::vector<Json::Value> shell = vboxcom::ReadJournal(launches);
        ASSERT_EQ(shell.size(), 1u);
        EXPECT_EQ(shell[0]["file"].asString(), Narrow(t.Root() + L"Program\\Deskshell.exe"));
        EXPECT_EQ(shell[0]["verb"].asString(), "runas");
        EXPECT_EQ(shell[0]["show"].asInt(), SW_SHOW);
        EXPECT_EQ(shell[0]["folder"].asString(), Narrow(t.Root() + L"Program"));
        ASSERT_TRUE(testsupport::WaitUntil([&] { return !deskshell.Records().empty(); }, 20000));
        EXPECT_EQ(::lstrcmpiW(standins::RecordText(deskshell.Records()[0], "cwd").c_str(),
                              (t.Root() + L"Program").c_str()),
                  0);
    }
    // "-ps" as the last argument names nothing: the default folder, never the
    // system folder's drive.
    for (const auto& [roots, folder] : {std::pair<std::wstring, std::string>{L"CD", "D:\\Brisko\\"},
                                        std::pair<std::wstring, std::string>{L"E", "C:\\Brisko\\"}})
    {
        SCOPED_TRACE(Narrow(roots));
        InstallTree t;
        const std::wstring launches = t.Setup() + L"shell.jsonl";
        const atl_testing::ProcessResult r = t.Run({L"call", L"init", L"call", L"startpro"}, {L"-ps"},
                                                   L";shellLog=" + launches + L";driveRoots=" + roots);
        ASSERT_TRUE(r.finished) << r.output;
        const std::vector<Json::Value> shell = vboxcom::ReadJournal(launches);
        ASSERT_EQ(shell.size(), 1u);
        EXPECT_EQ(shell[0]["file"].asString(), folder + "Program\\Deskshell.exe");
    }
}
