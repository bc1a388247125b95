// The install thread's engine, runtime and shortcut steps, and the bundling
// edition's desktop step, in the test's own process: each step is called on an
// install thread object whose job names a test root, over a hub of this
// process (so its texts and progress fire here). Outside programs are recorder
// copies or only written to the shell-launch log; the system folder, Program
// Files, bitness, services and installed products are the test's own. The
// desktop, programs and drop folders are the prefix's (resource lock
// user_shell_folders); VirtualBox's registry key is the prefix's (vbox_standin).
#include "installdesk/bundle_list.h"
#include "installdesk/install_thread.h"
#include "installdesk/installdesk_settings.h"
#include "installdesk/shortcut_steps.h"
#include "installdesk_test_util.h"
#include "local_hub.h"

#include "common/drop_folder.h"
#include "common/msi_product.h"
#include "common/order_event.h"
#include "common/os_version.h"
#include "common/service_control.h"
#include "common/service_hosts.h"
#include "common/special_folders.h"
#include "common/vbox_names.h"
#include "maindesk/shared/test_hooks.h"
#include "platform/hubprobe/hubhost.h"
#include "platform/tool_standins/testkit/standin_kit.h"
#include "platform/vbox_com/model/journal.h"
#include "testsupport/FixtureTree.h"
#include "testsupport/HttpTestServer.h"
#include "testsupport/Polling.h"
#include "testsupport/ShellLink.h"
#include "testsupport/TreeRemoval.h"
#include "testsupport/ZipWriter.h"

#include <shlobj.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>

using installdesk_test::CountLinesWith;
using installdesk_test::Desktop;
using installdesk_test::DebugLines;
using installdesk_test::Exists;
using installdesk_test::FileHolds;
using installdesk_test::Narrow;
using installdesk_test::WriteFile;
using installdesk_test::ZipBytes;
using installdesk_test::ReadFileBytes;
using LinkFields = testsupport::ShellLinkFields;
using testsupport::ReadShellLink;

namespace
{

const wchar_t kUnpackingHelper[] = L"\u6B63\u5728\u89E3\u538B\u6587\u4EF6:";
const wchar_t kRegistering[] = L"\u6B63\u5728\u5B89\u88C5\u6CE8\u518C\u8BF7\u8010\u5FC3\u7B49\u5F85...";

// The recorder's bytes, for copies that come out of an archive.
const std::string& RecorderBytes()
{
    static const std::string bytes = [] {
        testsupport::FixtureTree tree(L"recorder");
        standins::ToolCopy copy = standins::ToolCopy::Recorder(tree.Root(), L"r.exe");
        EXPECT_TRUE(copy.Install());
        return ReadFileBytes(copy.Path());
    }();
    return bytes;
}

UINT WINAPI NoProducts(DWORD, LPWSTR)
{
    return ERROR_NO_MORE_ITEMS;
}

// One line of the shell-launch log.
struct Launch
{
    std::string file, parameters, verb, folder;
    int show = -1;
    bool operator==(const Launch& o) const
    {
        return file == o.file && parameters == o.parameters && verb == o.verb && folder == o.folder &&
               show == o.show;
    }
};
void PrintTo(const Launch& l, std::ostream* os)
{
    *os << "{" << l.file << " | " << l.parameters << " | " << l.verb << " | " << l.folder << " | " << l.show << "}";
}

std::string Field(const Json::Value& line, const char* key)
{
    return line[key].isNull() ? "<null>" : line[key].asString();
}

std::vector<Launch> ReadLaunches(const std::wstring& log)
{
    std::vector<Launch> out;
    for (const Json::Value& line : vboxcom::ReadJournal(log))
        out.push_back({Field(line, "file"), Field(line, "parameters"), Field(line, "verb"), Field(line, "folder"),
                       line["show"].asInt()});
    return out;
}

// VersionExt of VirtualBox's key in the native view, put back as it was.
class VirtualBoxVersion
{
public:
    VirtualBoxVersion()
    {
        common::unique_hkey key;
        m_keyExisted = ::RegOpenKeyExW(HKEY_LOCAL_MACHINE, vboxcom::kInstallKey, 0, KEY_READ | KEY_WOW64_64KEY,
                                       key.put()) == ERROR_SUCCESS;
    }
    ~VirtualBoxVersion() { Remove(); }
    VirtualBoxVersion(const VirtualBoxVersion&) = delete;
    VirtualBoxVersion& operator=(const VirtualBoxVersion&) = delete;

    void Set(DWORD type, const void* data, DWORD bytes)
    {
        common::unique_hkey key;
        ASSERT_EQ(::RegCreateKeyExW(HKEY_LOCAL_MACHINE, vboxcom::kInstallKey, 0, nullptr, 0,
                                    KEY_SET_VALUE | KEY_WOW64_64KEY, nullptr, key.put(), nullptr),
                  ERROR_SUCCESS);
        ASSERT_EQ(::RegSetValueExW(key.get(), L"VersionExt", 0, type, static_cast<const BYTE*>(data), bytes),
                  ERROR_SUCCESS);
    }
    void SetText(const std::wstring& text)
    {
        Set(REG_SZ, text.c_str(), static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
    }
    // Leaves the key as it was before the test: only the value goes, and the
    // key too when the test made it.
    void Remove()
    {
        ::RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, vboxcom::kInstallKey, L"VersionExt");
        if (!m_keyExisted) ::RegDeleteKeyExW(HKEY_LOCAL_MACHINE, vboxcom::kInstallKey, KEY_WOW64_64KEY, 0);
    }
    bool KeyExisted() const { return m_keyExisted; }

private:
    bool m_keyExisted = false;
};

class StepsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_saved = installdesk::InstalldeskTest();
        installdesk::InstalldeskTestSettings& s = installdesk::InstalldeskTest();
        s.hubTitle = bustest::UniqueName(L"installer");
        s.mainTitle = bustest::UniqueName(L"main");
        s.debugLog = m_tree.Root() + L"debug.log";
        m_bus = bustest::UniqueName(L"bus");
        m_savedBus = common::SetDefaultIpcChannelOptionsForTest(bustest::TestBus(m_bus));
        common::SetOrderEventPrefix((bustest::UniqueName(L"order") + L"_").c_str());
        std::filesystem::create_directories(System());
        std::filesystem::create_directories(ProgramFiles());
        // Started only through the launch log (or as a recorder where a test says so).
        WriteFile(System() + L"\\regsvr32.exe", "regsvr32");
        maindesk::test::RecordShellLaunches(ShellLog(), false);
        common::SetSystemFolderForTest(ATL::CStringW(System().c_str()));
        common::SetNativeProgramFilesDirForTest(ATL::CStringW(ProgramFiles().c_str()));
        common::SetIs64BitWindowsForTest(true);
        common::SetServiceScriptForTest({{names::kMsiService, {SERVICE_RUNNING}},
                                         {names::kVBoxDriverService, {SERVICE_STOPPED}}});
        common::SetMsiEnumProductsForTest(&NoProducts);
        m_hub = std::make_unique<installdesk_test::LocalHub>();
        ASSERT_EQ(m_hub->hr, S_OK);
        m_channel = std::make_unique<CIpcChannel>(L"steps", bustest::TestBus(m_bus));
    }
    void TearDown() override
    {
        m_channel.reset();
        m_hub.reset();
        maindesk::test::RecordShellLaunches(L"", false);
        common::SetSystemFolderForTest(std::nullopt);
        common::SetNativeProgramFilesDirForTest(std::nullopt);
        common::SetIs64BitWindowsForTest(std::nullopt);
        common::SetServiceScriptForTest({});
        common::SetMsiEnumProductsForTest(nullptr);
        common::SetServiceEndpointForTest(common::ServiceHost::Bundle, std::nullopt);
        installdesk::InstalldeskTest() = m_saved;
        common::SetDefaultIpcChannelOptionsForTest(m_savedBus);
    }

    std::wstring Root() const { return m_tree.Root() + L"Root\\"; }
    std::wstring System() const { return m_tree.Root() + L"System"; }
    std::wstring ProgramFiles() const { return m_tree.Root() + L"Program Files"; }
    std::wstring ShellLog() const { return m_tree.Root() + L"shell.jsonl"; }
    std::vector<std::string> Debug() const { return DebugLines(installdesk::InstalldeskTest().debugLog); }
    installdesk::CSetupState& State() { return m_hub->hub->HubState(); }
    installdesk_test::Sink& Sink() { return m_hub->sink; }

    // An install thread object whose job installs into Root().
    std::unique_ptr<installdesk::CInstallThread> Thread(int mgrtype, const wchar_t* customize = L"null")
    {
        installdesk::InstallJob job;
        job.strInstallRoot = Root().c_str();
        job.strProgramDir = job.strInstallRoot + L"\\Program\\";
        job.strAppDataDir = job.strInstallRoot + L"\\AppData";
        job.strHostDir = m_tree.Program().c_str();
        job.mgrtype = mgrtype;
        job.strCustomize = customize;
        job.strProductName = names::kProductShortcutName;
        return std::make_unique<installdesk::CInstallThread>(job, State(), *m_channel);
    }

    // The package files the engine steps look for below the root.
    void EnginePackage() const
    {
        for (const wchar_t* msi : {L"VIDov\\vboxdrv64.msi", L"VIDov\\vboxdrv32.msi"}) WriteFile(Root() + msi, "msi");
        for (const wchar_t* tool : {L"SignTool.exe", L"BstInstHelperX64.exe", L"BstInstHelperX86.exe"})
            WriteFile(Root() + L"Program\\Bst\\" + tool, "tool");
        WriteFile(Root() + L"Program\\vs_x86.zip", ZipBytes({{"vs_x86/vc_red.exe", RecorderBytes()}}));
        WriteFile(Root() + L"Program\\vs_x64.zip", ZipBytes({{"vs_x64/vc_red.exe", RecorderBytes()}}));
        WriteFile(Root() + L"Program\\Pagectl.dll", "plug-in");
    }

    std::vector<int> Progress() const
    {
        std::vector<int> values;
        for (const installdesk_test::Event& e : m_hub->sink.events)
            if (e.name == L"UpdateProcess") values.push_back(e.p1.lVal);
        return values;
    }
    std::vector<std::wstring> Texts() const
    {
        std::vector<std::wstring> texts;
        for (const installdesk_test::Event& e : m_hub->sink.events)
            if (e.name == L"UpdateStr") texts.push_back(e.p1.bstrVal);
        return texts;
    }

    testsupport::FixtureTree m_tree{L"steps"};
    std::unique_ptr<installdesk_test::LocalHub> m_hub;
    std::unique_ptr<CIpcChannel> m_channel;

private:
    hubhost::ComApartment m_apartment;
    std::wstring m_bus;
    installdesk::InstalldeskTestSettings m_saved;
    std::optional<IpcChannelOptions> m_savedBus;
};

// Links of the desktop or a folder that a test makes, deleted afterwards.
class MadeFiles
{
public:
    ~MadeFiles()
    {
        for (const std::wstring& path : m_paths) testsupport::RemoveTree(path);
    }
    const std::wstring& Add(const std::wstring& path)
    {
        m_paths.push_back(path);
        return m_paths.back();
    }

private:
    std::vector<std::wstring> m_paths;
};

} // namespace

TEST_F(StepsTest, VirtualBox43IsTheVersionTextHoldingOneOfItsReleases)
{
    VirtualBoxVersion version;
    struct Case
    {
        const wchar_t* text; // null: no value
        int answer;
    };
    const Case cases[] = {
        {L"4.3.6_OSE", 1}, {L"4.3.12", 1}, {L"4.3.20", 1}, {L"4.3.0r93012", 1},
        {L"4.3.1", 0},     {L"4.3.14", 0}, {L"4.2.18", 0}, {L"5.0.2", 0},
        {nullptr, 0},
    };
    auto thread = Thread(0);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text ? Narrow(c.text) : "no value");
        version.Remove();
        if (c.text) version.SetText(c.text);
        if (!c.text && version.KeyExisted()) continue; // the key stays; only the value is missing
        EXPECT_EQ(thread->IsVirtualBox43Installed(), c.answer);
    }

    // Only text: a number is no version.
    const DWORD number = 43;
    version.Set(REG_DWORD, &number, sizeof(number));
    EXPECT_EQ(thread->IsVirtualBox43Installed(), 0);
    // An expandable text counts like a plain one.
    const std::wstring expand = L"4.3.8";
    version.Set(REG_EXPAND_SZ, expand.c_str(), static_cast<DWORD>((expand.size() + 1) * sizeof(wchar_t)));
    EXPECT_EQ(thread->IsVirtualBox43Installed(), 1);
    // 512 bytes without a terminator, the version at their very end: read
    // whole and terminated, nothing beyond.
    std::wstring full(256 - 6, L'x');
    full += L"4.3.12";
    version.Set(REG_SZ, full.data(), 512);
    EXPECT_EQ(thread->IsVirtualBox43Installed(), 1);
    // Longer than that: no version.
    std::wstring longer(300, L'y');
    version.Set(REG_SZ, longer.data(), 600);
    EXPECT_EQ(thread->IsVirtualBox43Installed(), 0);
}

TEST_F(StepsTest, EngineStepsFollowTheEngineTypeAndTheBitness)
{
    VirtualBoxVersion version;
    EnginePackage();
    const std::string root = Narrow(Root());
    const std::string system = Narrow(System());
    const std::string driver = Narrow(ProgramFiles()) + "\\Brisko\\VIDov\\";
    const std::string runas = IsVistaOrLater() ? "runas" : "<null>";
    auto expected = [&](const std::string& kind, bool is64) -> Launch {
        const std::string bits = is64 ? "64" : "32";
        if (kind == "msi-x")
            return {system + "\\msiexec.exe", "/x \"" + root + "VIDov\\vboxdrv" + bits + ".msi\" /qn REBOOT=SUPPRESS",
                    runas, "<null>", SW_HIDE};
        if (kind == "msi-i")
            return {system + "\\msiexec.exe",
                    "/i \"" + driver + "vboxdrv" + bits + ".msi\" INSTALLDIR=\"" + driver + (is64 ? "x64" : "x86") +
                        "\" /qn REBOOT=SUPPRESS",
                    runas, "<null>", SW_HIDE};
        if (kind == "sign")
            return {root + "Program\\Bst\\SignTool.exe", "catdb -v hd-hypervisor-amd64.cat", "<null>",
                    root + "Program\\Bst\\", SW_HIDE};
        if (kind == "helper")
            return {root + "Program\\Bst\\BstInstHelperX" + (is64 ? "64" : "86") + ".exe", "<null>", runas, "<null>",
                    SW_HIDE};
        if (kind == "vc86" || kind == "vc64")
        {
            const std::string folder = root + "Program\\vs_x" + kind.substr(2);
            return {folder + "\\vc_red.exe", "/q", runas, folder, SW_HIDE};
        }
        return {system + "\\regsvr32.exe", "/s \"" + system + "\\Pagectl.dll\"", runas, system, SW_SHOW};
    };
    struct Case
    {
        int mgrtype;
        bool is64;
        const wchar_t* version; // VersionExt, null: none
        std::vector<std::string> launches;
    };
    const Case cases[] = {
        {0, true, nullptr, {"msi-x", "msi-i", "vc86", "vc64", "regsvr"}},
        {0, false, nullptr, {"msi-x", "msi-i", "vc86", "regsvr"}},
        {0, true, L"4.3.12", {"vc86", "vc64", "regsvr"}},
        {1, true, nullptr, {"sign", "helper", "vc86", "regsvr"}},
        {1, false, nullptr, {"helper", "vc86", "regsvr"}},
        {2, true, nullptr, {"msi-x", "msi-i", "sign", "helper", "vc86", "regsvr"}},
        {2, false, L"4.3.6_OSE", {"helper", "vc86", "regsvr"}},
        {3, true, nullptr, {"vc86", "regsvr"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE("mgrtype " + std::to_string(c.mgrtype) + (c.is64 ? " 64-bit" : " 32-bit"));
        ::DeleteFileW(ShellLog().c_str());
        version.Remove();
        if (c.version) version.SetText(c.version);
        common::SetIs64BitWindowsForTest(c.is64);
        auto thread = Thread(c.mgrtype);
        thread->RunEngineSteps(thread->EngineReady());
        std::vector<Launch> wanted;
        for (const std::string& kind : c.launches) wanted.push_back(expected(kind, c.is64));
        EXPECT_EQ(ReadLaunches(ShellLog()), wanted);
    }
    // The BlueStacks engine never asks for VirtualBox.
    version.SetText(L"4.3.12");
    EXPECT_TRUE(Thread(1)->EngineReady());
    version.Remove();
    EXPECT_TRUE(Thread(1)->EngineReady());
    EXPECT_FALSE(Thread(2)->EngineReady());
}

TEST_F(StepsTest, DriverStepInstallsThePackageWithinItsBounds)
{
    std::filesystem::create_directories(Root());
    WriteFile(Root() + L"VIDov\\vboxdrv64.msi", "package");
    WriteFile(Root() + L"VIDov\\VIDovHelper.zip", ZipBytes({{"helper/readme.txt", "h"}}));
    standins::ToolCopy msiexec = standins::ToolCopy::Recorder(System(), L"msiexec.exe");
    ASSERT_TRUE(msiexec.Install());
    maindesk::test::RecordShellLaunches(ShellLog(), true);
    const std::wstring driver = ProgramFiles() + L"\\Brisko\\VIDov\\";
    const std::wstring helper = Root() + L"VIDov\\VIDovHelper.zip";

    struct Case
    {
        const char* name;
        int msiserver;    // its state before
        int msiAfter;     // its state after: 4 when the step started it
        int vboxdrv;      // VBoxDrv's state at the end
        bool hang;        // msiexec never ends
    };
    const Case cases[] = {
        {"msiserver stopped", SERVICE_STOPPED, SERVICE_RUNNING, SERVICE_RUNNING, false},
        {"msiserver running", SERVICE_RUNNING, SERVICE_RUNNING, SERVICE_RUNNING, false},
        {"msiserver missing", -1, -1, SERVICE_RUNNING, false},
        {"VBoxDrv start-pending", SERVICE_RUNNING, SERVICE_RUNNING, SERVICE_START_PENDING, false},
        {"msiexec hangs", SERVICE_RUNNING, SERVICE_RUNNING, SERVICE_STOP_PENDING, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Sink().events.clear();
        ::DeleteFileW(installdesk::InstalldeskTest().debugLog.c_str());
        ASSERT_TRUE(testsupport::RemoveTree(driver));
        ASSERT_TRUE(testsupport::RemoveTree(Root() + L"VIDov\\helper"));
        Json::Value scenario(Json::objectValue);
        if (c.hang) scenario["hang"] = true;
        msiexec.WriteScenario(scenario);
        installdesk::InstalldeskTest().msiexecWaitMs = c.hang ? 500 : 60000;
        common::SetServiceScriptForTest(
            {{names::kMsiService, {c.msiserver}}, {names::kVBoxDriverService, {c.vboxdrv}}});
        State().install.nProgress = 950;
        const size_t before = msiexec.Records().size();

        const ULONGLONG start = ::GetTickCount64();
        Thread(0)->InstallVBoxDriver();
        const ULONGLONG took = ::GetTickCount64() - start;

        EXPECT_TRUE(FileHolds(driver + L"vboxdrv64.msi", "package"));
        EXPECT_TRUE(FileHolds(Root() + L"VIDov\\helper\\readme.txt", "h"));
        EXPECT_EQ(Texts(), (std::vector<std::wstring>{kUnpackingHelper + helper, kRegistering}));
        // From 950 the two steps reach 1000 and stay there.
        const std::vector<int> progress = Progress();
        ASSERT_EQ(progress.size(), 10u);
        EXPECT_EQ(progress[4], 1000);
        EXPECT_EQ(progress.back(), 1000);
        EXPECT_LE(*std::max_element(progress.begin(), progress.end()), 1000);
        EXPECT_EQ(State().install.nProgress.load(), 1000);

        int msiAfter = 0;
        for (const auto& [name, service] : common::SetServiceScriptForTest({}))
            if (::_wcsicmp(name.c_str(), names::kMsiService) == 0) msiAfter = service.state;
        EXPECT_EQ(msiAfter, c.msiAfter);
        const std::vector<std::string> lines = Debug();
        EXPECT_EQ(CountLinesWith(lines, "vbox must be started!"), c.vboxdrv == SERVICE_RUNNING ? 0u : 1u);

        // Both msiexec runs, removal first, each waited for (or its bound).
        ASSERT_TRUE(testsupport::WaitUntil([&] { return msiexec.Records().size() >= before + 2; }, 20000));
        const std::vector<Json::Value> records = msiexec.Records();
        ASSERT_EQ(records.size(), before + 2);
        EXPECT_EQ(standins::RecordArgs(records[before]),
                  (std::vector<std::wstring>{L"/x", Root() + L"VIDov\\vboxdrv64.msi", L"/qn", L"REBOOT=SUPPRESS"}));
        EXPECT_EQ(standins::RecordArgs(records[before + 1]),
                  (std::vector<std::wstring>{L"/i", driver + L"vboxdrv64.msi", L"INSTALLDIR=" + driver + L"x64",
                                             L"/qn", L"REBOOT=SUPPRESS"}));
        if (c.hang)
        {
            EXPECT_LT(took, 10000u);
            EXPECT_EQ(CountLinesWith(lines, "did not end within 500 ms"), 2u);
            for (const Json::Value& record : records) standins::EndProcess(record["pid"].asUInt());
        }
        else
        {
            EXPECT_EQ(CountLinesWith(lines, "did not end within"), 0u);
        }
    }

    // Without the package the driver step copies nothing and runs nothing.
    Sink().events.clear();
    ::DeleteFileW((Root() + L"VIDov\\vboxdrv64.msi").c_str());
    const size_t before = msiexec.Records().size();
    Thread(0)->InstallVBoxDriver();
    EXPECT_TRUE(Progress().empty());
    EXPECT_EQ(msiexec.Records().size(), before);
}

TEST_F(StepsTest, RuntimeRunsOnlyWhenMissingAndThePlugInIsRegistered)
{
    EnginePackage();
    maindesk::test::RecordShellLaunches(ShellLog(), true);
    standins::ToolCopy vc86 = standins::ToolCopy::Recorder(Root() + L"Program\\vs_x86", L"vc_red.exe");
    standins::ToolCopy vc64 = standins::ToolCopy::Recorder(Root() + L"Program\\vs_x64", L"vc_red.exe");

    // The x86 runtime is installed: only the x64 one is unpacked and run,
    // hidden, and waited for.
    static std::wstring s_product;
    wchar_t code[39] = {};
    ::_snwprintf(code, 38, L"{%08lX-0000-4000-8000-000000000086}", ::GetCurrentProcessId());
    s_product = code;
    const std::wstring entry = std::wstring(L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\") + s_product;
    {
        common::unique_hkey key;
        ASSERT_EQ(::RegCreateKeyExW(HKEY_LOCAL_MACHINE, entry.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, key.put(),
                                    nullptr),
                  ERROR_SUCCESS);
        const std::wstring name = std::wstring(names::kVcRedist2008X86Name) + L" - 9.0.30729.4148";
        ::RegSetValueExW(key.get(), L"DisplayName", 0, REG_SZ, reinterpret_cast<const BYTE*>(name.c_str()),
                         static_cast<DWORD>((name.size() + 1) * sizeof(wchar_t)));
    }
    auto removeEntry = common::scope_exit([&] { ::RegDeleteKeyExW(HKEY_LOCAL_MACHINE, entry.c_str(), 0, 0); });
    common::SetMsiEnumProductsForTest([](DWORD index, LPWSTR productCode) -> UINT {
        if (index > 0) return ERROR_NO_MORE_ITEMS;
        ::lstrcpynW(productCode, s_product.c_str(), 39);
        return ERROR_SUCCESS;
    });
    Thread(0)->InstallVcRedist();
    EXPECT_FALSE(Exists(Root() + L"Program\\vs_x86"));
    EXPECT_TRUE(vc86.Records().empty());
    // Waited for: its record is there as soon as the step returns.
    ASSERT_EQ(vc64.Records().size(), 1u);
    EXPECT_EQ(standins::RecordArgs(vc64.Records()[0]), (std::vector<std::wstring>{L"/q"}));

    // Nothing installed, the BlueStacks engine on 64-bit Windows: x86 only.
    common::SetMsiEnumProductsForTest(&NoProducts);
    Thread(1)->InstallVcRedist();
    ASSERT_EQ(vc86.Records().size(), 1u);
    EXPECT_EQ(standins::RecordArgs(vc86.Records()[0]), (std::vector<std::wstring>{L"/q"}));
    EXPECT_EQ(vc64.Records().size(), 1u);
    for (const Launch& l : ReadLaunches(ShellLog())) EXPECT_EQ(l.show, SW_HIDE) << l.file;

    // The plug-in: copied into the system folder, registered from there,
    // shown and not waited for.
    ::DeleteFileW(ShellLog().c_str());
    maindesk::test::RecordShellLaunches(ShellLog(), false);
    Thread(0)->RegisterPagectl();
    EXPECT_TRUE(FileHolds(System() + L"\\Pagectl.dll", "plug-in"));
    const std::vector<Launch> launches = ReadLaunches(ShellLog());
    ASSERT_EQ(launches.size(), 1u);
    EXPECT_EQ(launches[0].file, Narrow(System()) + "\\regsvr32.exe");
    EXPECT_EQ(launches[0].parameters, "/s \"" + Narrow(System()) + "\\Pagectl.dll\"");
    EXPECT_EQ(launches[0].show, SW_SHOW);

    // No system folder: nothing copied or run, and said so.
    ::DeleteFileW(ShellLog().c_str());
    common::SetSystemFolderForTest(std::nullopt);
    Thread(0)->RegisterPagectl();
    EXPECT_TRUE(ReadLaunches(ShellLog()).empty());
    EXPECT_EQ(CountLinesWith(Debug(), "the system folder is unknown"), 1u);
    // No plug-in in the package: nothing.
    common::SetSystemFolderForTest(ATL::CStringW(System().c_str()));
    ::DeleteFileW((Root() + L"Program\\Pagectl.dll").c_str());
    Thread(0)->RegisterPagectl();
    EXPECT_TRUE(ReadLaunches(ShellLog()).empty());
}

TEST_F(StepsTest, DesktopAndProgramMenuShortcuts)
{
    MadeFiles made;
    const std::wstring product = L"TavoliTest" + std::to_wstring(::GetCurrentProcessId());
    const std::wstring link = made.Add(Desktop() + L"\\" + product + L".lnk");
    const std::wstring programs = std::wstring(GetSpecialFolder(CSIDL_PROGRAMS)) + L"\\" + product;
    made.Add(programs);

    // No main program: nothing.
    EXPECT_FALSE(installdesk::CreateDesktopLink(Root().c_str(), product.c_str()));
    installdesk::CreateProgramsLinks(Root().c_str(), product.c_str());
    EXPECT_FALSE(Exists(link));
    EXPECT_FALSE(Exists(programs + L"\\" + product + L".lnk"));

    WriteFile(Root() + L"Program\\Deskshell.exe", "main");
    WriteFile(link, "an old link"); // replaced
    EXPECT_TRUE(installdesk::CreateDesktopLink(Root().c_str(), product.c_str()));
    const LinkFields desktop = ReadShellLink(link);
    ASSERT_TRUE(desktop.read);
    EXPECT_EQ(desktop.target, Root() + L"Program\\Deskshell.exe");
    EXPECT_EQ(desktop.arguments, L"-starttype desktop");
    EXPECT_EQ(desktop.folder, Root() + L"Program");

    WriteFile(Root() + L"Program\\Removalshell.exe", "uninstaller");
    installdesk::CreateProgramsLinks(Root().c_str(), product.c_str());
    const LinkFields main = ReadShellLink(programs + L"\\" + product + L".lnk");
    const LinkFields remove = ReadShellLink(programs + L"\\\u5378\u8F7D" + product + L".lnk");
    ASSERT_TRUE(main.read && remove.read);
    EXPECT_EQ(main.target, Root() + L"Program\\Deskshell.exe");
    EXPECT_EQ(main.arguments, L"-starttype desktop");
    EXPECT_EQ(remove.target, Root() + L"Program\\Removalshell.exe");
    EXPECT_EQ(remove.folder, Root() + L"Program");
}

TEST_F(StepsTest, DropFolderIconsBecomeDesktopShortcuts)
{
    const std::wstring drop = std::wstring(common::DropFolderPath());
    ASSERT_FALSE(drop.empty());
    std::filesystem::create_directories(drop);
    MadeFiles made;
    const std::wstring sub = made.Add(drop + L"installdesk-sub");
    struct Case
    {
        std::wstring file;  // below the drop folder
        std::wstring link;  // the desktop link it gives; empty: none, and the file stays
        std::wstring id;
    };
    const Case cases[] = {
        {L"12345-----Some Game.ico", L"Some Game", L"12345"},
        {L"com.example.game-----Caps Game.ICO", L"Caps Game", L"com.example.game"},
        {L"installdesk-sub\\777-----Deep Game.ico", L"Deep Game", L"777"},
        {L"55-----Picture.png", L"", L""},
        {L"NoSeparator.ico", L"", L""},
        {L"1 2-----Blank Id.ico", L"", L""},
        {L"9-----...ico", L"", L""},
        {L"9-----CON.ico", L"", L""},
    };
    for (const Case& c : cases)
    {
        WriteFile(drop + c.file, "icon " + Narrow(c.file));
        made.Add(drop + c.file);
        if (!c.link.empty()) made.Add(Desktop() + L"\\" + c.link + L".lnk");
    }
    WriteFile(Desktop() + L"\\Some Game.lnk", "an old link");

    // A link inside the drop folder to a folder outside it (made from the host
    // side by the test's fixture) is not entered.
    const char* linkTree = std::getenv("INSTALLDESK_LINK_TREE");
    ::DeleteFileW(made.Add(Desktop() + L"\\Behind.lnk").c_str());

    Thread(1)->CreateDropFolderLinks();

    for (const Case& c : cases)
    {
        SCOPED_TRACE(Narrow(c.file));
        if (c.link.empty())
        {
            EXPECT_TRUE(Exists(drop + c.file));
            continue;
        }
        EXPECT_FALSE(Exists(drop + c.file));
        const LinkFields link = ReadShellLink(Desktop() + L"\\" + c.link + L".lnk");
        ASSERT_TRUE(link.read);
        EXPECT_EQ(link.target, Root() + L"Program\\Deskshell.exe");
        EXPECT_EQ(link.arguments, L"-starttype desktop -h -rapk \"" + c.id + L"\"");
        EXPECT_EQ(link.icon, Root() + L"AppData\\ZynLnk\\" + c.id + L".ico");
        EXPECT_EQ(link.iconIndex, 0);
        EXPECT_TRUE(FileHolds(Root() + L"AppData\\ZynLnk\\" + c.id + L".ico", "icon " + Narrow(c.file)));
    }
    EXPECT_EQ(CountLinesWith(Debug(), "left in the drop folder"), 4u);
    if (linkTree)
    {
        const std::wstring behind = std::wstring(ATL::CStringW(linkTree)) + L"\\8-----Behind.ico";
        EXPECT_TRUE(Exists(behind));
        EXPECT_FALSE(Exists(Desktop() + L"\\Behind.lnk"));
    }
}

TEST_F(StepsTest, EditionCleanUpOnlyInThePartnerStoreEdition)
{
    MadeFiles made;
    for (const wchar_t* edition : {L"null", names::kEditionPartnerStore})
    {
        SCOPED_TRACE(Narrow(edition));
        const std::wstring program = Root() + L"Program\\deskshell.exe";
        WriteFile(program, "main");
        for (const wchar_t* name : {L"\\Tavoli.lnk", L"\\Deskshell.exe.lnk"}) WriteFile(made.Add(Desktop() + name), "l");
        Thread(1, edition)->RemoveEditionLinks();
        const bool kept = std::wstring(edition) == L"null";
        EXPECT_EQ(Exists(program), kept);
        EXPECT_EQ(Exists(Desktop() + L"\\Tavoli.lnk"), kept);
        EXPECT_EQ(Exists(Desktop() + L"\\Deskshell.exe.lnk"), kept);
    }
}

namespace
{

std::string BundleList(const std::string& icon, int games = 3)
{
    std::string xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<resInfo><gameList>";
    for (int i = 0; i < games; ++i) xml += "<game><gameId>" + std::to_string(1000 + i) + "</gameId></game>";
    xml += "</gameList>" + icon + "</resInfo>";
    return xml;
}

std::string Icon(const std::string& name, const std::string& url, const std::string& id)
{
    return "<iconList><icon><iconName>" + name + "</iconName><iconUrl>" + url + "</iconUrl><iconId>" + id +
           "</iconId></icon></iconList>";
}

std::wstring Ini(const std::wstring& file, const wchar_t* section, const wchar_t* key)
{
    wchar_t value[512] = {};
    ::GetPrivateProfileStringW(section, key, L"<none>", value, 512, file.c_str());
    return value;
}

// Every file below `folder`, relative to it.
std::set<std::wstring> FilesBelow(const std::wstring& folder)
{
    std::set<std::wstring> files;
    std::error_code ec;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder, ec))
        if (entry.is_regular_file()) files.insert(entry.path().wstring().substr(folder.size()));
    return files;
}

} // namespace

TEST_F(StepsTest, BundleListGivesTheGamesAndOneDesktopIcon)
{
    testsupport::HttpTestServer server;
    ASSERT_TRUE(server.Start());
    common::SetServiceEndpointForTest(common::ServiceHost::Bundle,
                                      common::ServiceEndpoint{L"127.0.0.1", server.Port()});
    installdesk::InstalldeskTest().bundleDownloadMs = 1500;
    server.SetRoute("/icon.ico", testsupport::HttpRoute::Ok("ICON"));
    testsupport::HttpRoute missing;
    missing.status = 404;
    missing.reason = "Not Found";
    missing.body = "<html>not found</html>";
    server.SetRoute("/missing.ico", missing);

    const std::wstring config = m_tree.Program() + L"ZynConfig.ini";
    WriteFile(config, "[Setting]\r\nCustomize=DZ_VERIT\r\n");
    WriteFile(Root() + L"Program\\Deskshell.exe", "main");
    const std::wstring installed = Root() + L"Program\\ZynConfig.ini";
    const std::wstring zyn = Root() + L"AppData\\ZynLnk\\";
    const std::wstring ini = zyn + L"ZynLnk.ini";
    const std::wstring product = L"TavoliBundle" + std::to_wstring(::GetCurrentProcessId());
    const std::wstring fallback = Desktop() + L"\\" + product + L".lnk";
    MadeFiles made;
    made.Add(fallback);

    const std::string good = BundleList(Icon("Bundle Game", server.Url("/icon.ico"), "321"));
    struct Case
    {
        const char* name;
        std::function<void(testsupport::HttpRoute&)> list;
        bool linked;   // the bundle's link, else the fallback
        bool apps;     // the Apps keys were written
        bool deskIcon = false; // the icon's keys were written (and its download failed)
    };
    auto body = [](const std::string& text) { return [text](testsupport::HttpRoute& r) { r.body = text; }; };
    const Case cases[] = {
        {"a good list", body(good), true, true},
        {"no iconList", body(BundleList("")), false, true},
        {"an empty icon", body(BundleList(Icon("", server.Url("/icon.ico"), "321"))), false, true},
        {"the icon is missing", body(BundleList(Icon("Bundle Game", server.Url("/missing.ico"), "321"))), false, true,
         true},
        {"not XML", body("<html><body>busy"), false, false},
        {"no resInfo", body("<?xml version=\"1.0\"?><other><gameList/></other>"), false, false},
        {"a name that climbs", body(BundleList(Icon("..\\..\\Start Menu\\x", server.Url("/icon.ico"), "321"))), false,
         true},
        {"a name with a colon", body(BundleList(Icon("a:b", server.Url("/icon.ico"), "321"))), false, true},
        {"a device name", body(BundleList(Icon("CON", server.Url("/icon.ico"), "321"))), false, true},
        {"an id with arguments", body(BundleList(Icon("Bundle Game", server.Url("/icon.ico"), "1 -uninstallapp x"))),
         false, true},
        {"an address that is no web address",
         body(BundleList(Icon("Bundle Game", "file:///C:/windows/win.ini", "321"))), false, true},
        {"the list is 404", [](testsupport::HttpRoute& r) { r.status = 404; r.reason = "Not Found"; r.body = "x"; },
         false, false},
        {"a silent server", [](testsupport::HttpRoute& r) { r.silent = true; }, false, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(testsupport::RemoveTree(zyn));
        ::DeleteFileW(installed.c_str());
        // The earlier case's link must be gone before the desktop is listed:
        // a delete is only done once the last handle to it closes.
        ASSERT_TRUE(testsupport::RemoveTree(fallback));
        made.Add(Desktop() + L"\\Bundle Game.lnk");
        testsupport::HttpRoute route;
        c.list(route);
        server.SetRoute("/dunri_game_init.php", route);
        const std::set<std::wstring> desktopBefore = FilesBelow(Desktop());
        const std::set<std::wstring> rootBefore = FilesBelow(Root());

        const ULONGLONG start = ::GetTickCount64();
        installdesk::CreateBundleLinks(config.c_str(), Root().c_str(), product.c_str());
        EXPECT_LT(::GetTickCount64() - start, 10000u);

        EXPECT_EQ(Ini(installed, L"FileDownLoad", L"IsFirstBindRun"), L"1");
        EXPECT_EQ(Ini(ini, L"Apps", L"gameId2"), c.apps ? L"1002" : L"<none>");
        if (c.linked)
        {
            EXPECT_EQ(Ini(installed, L"Setting", L"DezEzedCreateDeskFailure"), L"<none>");
            EXPECT_EQ(Ini(ini, L"DeskIcon", L"iconName"), L"Bundle Game");
            EXPECT_EQ(Ini(ini, L"DeskIcon", L"iconUrl"), std::wstring(ATL::CStringW(server.Url("/icon.ico").c_str())));
            EXPECT_EQ(Ini(ini, L"DeskIcon", L"iconId"), L"321");
            EXPECT_EQ(Ini(ini, L"Setting", L"desklink"), Desktop() + L"\\Bundle Game.lnk");
            EXPECT_TRUE(FileHolds(zyn + L"Bundle Game.ico", "ICON"));
            const LinkFields link = ReadShellLink(Desktop() + L"\\Bundle Game.lnk");
            ASSERT_TRUE(link.read);
            EXPECT_EQ(link.target, Root() + L"Program\\Deskshell.exe");
            EXPECT_EQ(link.arguments, L"-starttype desktop  -apk 321");
            EXPECT_EQ(link.icon, zyn + L"Bundle Game.ico");
            EXPECT_FALSE(Exists(fallback));
            continue;
        }
        EXPECT_EQ(Ini(installed, L"Setting", L"DezEzedCreateDeskFailure"), L"1");
        EXPECT_EQ(Ini(ini, L"DeskIcon", L"iconName"), c.deskIcon ? L"Bundle Game" : L"<none>");
        EXPECT_FALSE(Exists(zyn + L"Bundle Game.ico"));
        const LinkFields link = ReadShellLink(fallback);
        ASSERT_TRUE(link.read);
        EXPECT_EQ(link.target, Root() + L"Program\\Deskshell.exe");
        EXPECT_EQ(link.arguments, L"-starttype desktop  -apk");
        // Nothing new but the fallback on the desktop; below the root only
        // ZynLnk and the installed configuration.
        std::set<std::wstring> desktopAfter = FilesBelow(Desktop());
        desktopAfter.erase(fallback.substr(Desktop().size()));
        EXPECT_EQ(desktopAfter, desktopBefore);
        for (const std::wstring& file : FilesBelow(Root()))
            if (!rootBefore.count(file))
                EXPECT_TRUE(file.rfind(L"AppData\\ZynLnk\\", 0) == 0 || file == L"Program\\ZynConfig.ini")
                    << Narrow(file);
    }
    server.Stop();
}

TEST_F(StepsTest, BundleListReplacesOnlyItsOwnEarlierDesktopLink)
{
    testsupport::HttpTestServer server;
    ASSERT_TRUE(server.Start());
    common::SetServiceEndpointForTest(common::ServiceHost::Bundle,
                                      common::ServiceEndpoint{L"127.0.0.1", server.Port()});
    server.SetRoute("/icon.ico", testsupport::HttpRoute::Ok("ICON"));
    WriteFile(Root() + L"Program\\Deskshell.exe", "main");
    const std::wstring ini = Root() + L"AppData\\ZynLnk\\ZynLnk.ini";
    MadeFiles made;
    const std::wstring first = made.Add(Desktop() + L"\\First Bundle.lnk");
    const std::wstring second = made.Add(Desktop() + L"\\Second Bundle.lnk");
    const std::wstring text = made.Add(Desktop() + L"\\notes-installdesk.txt");
    const std::wstring outside = m_tree.Root() + L"outside.lnk";
    auto install = [&](const std::string& name) {
        server.SetRoute("/dunri_game_init.php",
                        testsupport::HttpRoute::Ok(BundleList(Icon(name, server.Url("/icon.ico"), "7"))));
        return installdesk::DownloadBundleList(Root().c_str());
    };

    EXPECT_EQ(install("First Bundle"), 1);
    EXPECT_TRUE(Exists(first));
    // A second installation deletes the link the first one made.
    EXPECT_EQ(install("Second Bundle"), 1);
    EXPECT_FALSE(Exists(first));
    EXPECT_TRUE(Exists(second));

    // A desklink that is not one of the desktop's shortcuts stays.
    WriteFile(text, "mine");
    WriteFile(outside, "mine");
    for (const std::wstring& named : {text, outside})
    {
        SCOPED_TRACE(Narrow(named));
        ::WritePrivateProfileStringW(L"Setting", L"desklink", named.c_str(), ini.c_str());
        EXPECT_EQ(install("Second Bundle"), 1);
        EXPECT_TRUE(FileHolds(named, "mine"));
    }
    // The other editions ask for no list.
    const std::wstring config = m_tree.Program() + L"ZynConfig.ini";
    WriteFile(config, "[Setting]\r\nCustomize=DZ_SOLEN\r\n");
    const int requests = server.Count("/dunri_game_init.php");
    installdesk::CreateBundleLinks(config.c_str(), Root().c_str(), L"Tavoli");
    EXPECT_EQ(server.Count("/dunri_game_init.php"), requests);
    EXPECT_EQ(Ini(Root() + L"Program\\ZynConfig.ini", L"FileDownLoad", L"IsFirstBindRun"), L"<none>");
    server.Stop();
}
