// The ten check items through CHECKINFO, in the test's own process: the probes
// are recorder copies beside the host, services, memory, the .NET key and the
// MSI product list come from the common library's seams, and the registry
// fixtures live in the sandboxed prefix.
#include "probedesk_test_util.h"

#include "common/handles.h"
#include "common/msi_product.h"
#include "common/os_version.h"
#include "common/runtime_check.h"
#include "common/service_control.h"
#include "platform/hubprobe/hubhost.h"
#include "platform/tool_standins/testkit/standin_kit.h"
#include "testsupport/ProcessTempFolder.h"

#include <sddl.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>

using probedesk_test::EnvironTree;
using probedesk_test::LocalHub;
using probedesk_test::Settings;

namespace
{

// "<result>|<text>" of the item's "CheckInfoOK".
std::wstring Check(LocalHub& local, int item)
{
    const size_t before = local.Named(L"CheckInfoOK").size();
    EXPECT_EQ(local.Call(L"CHECKINFO", CComVariant(item)), S_OK);
    if (!local.WaitEvents(L"CheckInfoOK", before + 1, 60000)) return L"<no answer>";
    const probedesk_test::Event e = local.Named(L"CheckInfoOK").back();
    EXPECT_EQ(e.param1, CComVariant(item));
    EXPECT_EQ(e.thread, ::GetCurrentThreadId());
    return LocalHub::Text(e.param2);
}

Json::Value IniWrite(const char* value)
{
    Json::Value scenario(Json::objectValue);
    Json::Value entry(Json::objectValue);
    entry["file"] = "%TEMP%\\TmpConfig.ini";
    entry["section"] = "Shadeprobe";
    entry["key"] = "version";
    entry["value"] = value;
    scenario["writeIni"].append(entry);
    return scenario;
}

void MakeFile(const std::wstring& path)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(std::filesystem::path(path)) << "x";
}

// The hub and a tree of its own for the item tables below.
struct CheckFixture
{
    CheckFixture()
    {
        probedesk_test::UseTree(tree);
        Settings().shadeprobeWaitMs = 1500;
        Settings().vtprobeWaitMs = 1500;
        Settings().serviceRetryMs = 20;
    }
    void Engine(int mgrType) const
    {
        tree.Write(L"ZynConfig.ini", "[Selector]\r\nmgrtype=" + std::to_string(mgrType) + "\r\n");
    }

    common::ScopedComInit apartment;
    testsupport::ProcessTempFolder temp{L"probedesk"};
    EnvironTree tree;
};

// HKLM key of this test, removed with its subkeys at the end.
class TestKey
{
public:
    explicit TestKey(std::wstring path) : m_path(std::move(path)) { ::RegDeleteTreeW(HKEY_LOCAL_MACHINE, m_path.c_str()); }
    ~TestKey() { ::RegDeleteTreeW(HKEY_LOCAL_MACHINE, m_path.c_str()); }
    TestKey(const TestKey&) = delete;
    TestKey& operator=(const TestKey&) = delete;

    const std::wstring& Path() const { return m_path; }
    common::unique_hkey Create(const std::wstring& sub = L"") const
    {
        common::unique_hkey key;
        const std::wstring path = sub.empty() ? m_path : m_path + L"\\" + sub;
        EXPECT_EQ(::RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                    key.put(), nullptr),
                  ERROR_SUCCESS);
        return key;
    }

private:
    std::wstring m_path;
};

} // namespace

TEST(EnvironChecks, MemoryOpenGlAndVirtualisation)
{
    CheckFixture f;
    LocalHub local;
    ASSERT_EQ(local.hr, S_OK);
    standins::ToolCopy shadeprobe = standins::ToolCopy::Recorder(f.tree.Program(), L"Shadeprobe.exe");
    standins::ToolCopy vtprobe = standins::ToolCopy::Recorder(f.tree.Program(), L"Vtprobe.exe");
    const std::wstring tmpConfig = f.temp.Path() + L"TmpConfig.ini";

    struct Case
    {
        const char* name;
        int item;
        std::function<void()> setUp;
        const wchar_t* answer;
    };
    auto probe = [](standins::ToolCopy& copy, Json::Value scenario) {
        return [&copy, scenario] {
            ASSERT_TRUE(copy.Install());
            copy.WriteScenario(scenario);
        };
    };
    auto exits = [](int code) {
        Json::Value s(Json::objectValue);
        s["exit"] = code;
        return s;
    };
    Json::Value hang(Json::objectValue);
    hang["hang"] = true;
    Json::Value versionThenFail = IniWrite("3.0");
    versionThenFail["exit"] = 1;

    const Case cases[] = {
        // Exactly 1800 MiB is not enough; one byte more is.
        {"memory 1800 MiB", 0, [] { common::SetPhysicalMemoryForTest(0x70800000ull); },
         L"0|内存：1.76G不足2.0G，无法运行游戏。"},
        {"memory one byte more", 0, [] { common::SetPhysicalMemoryForTest(0x70800001ull); }, L"1|1.76G"},
        {"opengl 2.1", 1, probe(shadeprobe, IniWrite("2.1")), L"1|支持"},
        {"opengl blank 3", 1, probe(shadeprobe, IniWrite(" 3")), L"1|支持"},
        // Only the first character counts.
        {"opengl 10.1", 1, probe(shadeprobe, IniWrite("10.1")), L"0|不支持"},
        {"opengl 1.4", 1, probe(shadeprobe, IniWrite("1.4")), L"0|不支持"},
        {"opengl null", 1, probe(shadeprobe, IniWrite("null")), L"0|不支持"},
        {"opengl nothing written", 1, probe(shadeprobe, exits(0)), L"0|不支持"},
        {"opengl exit 1", 1, probe(shadeprobe, versionThenFail), L"0|不支持"},
        {"opengl hangs", 1, probe(shadeprobe, hang), L"0|不支持"},
        {"opengl missing", 1, [&] { ::DeleteFileW(shadeprobe.Path().c_str()); }, L"0|不支持"},
        {"vtx missing", 3, [] {}, L"0|Vtprobe文件不存在"},
        {"vtx 0", 3, probe(vtprobe, exits(0)), L"0|检测失败"},
        {"vtx 1", 3, probe(vtprobe, exits(1)), L"1|已开启"},
        {"vtx 2", 3, probe(vtprobe, exits(2)), L"0|不支持"},
        {"vtx 3", 3, probe(vtprobe, exits(3)), L"0|未开启"},
        {"vtx -2", 3, probe(vtprobe, exits(-2)), L"0|"},
        // Ended at the bound: nothing was detected.
        {"vtx hangs", 3, probe(vtprobe, hang), L"0|检测失败"},
        {"vtx not a program", 3, [&] { f.tree.Write(L"Vtprobe.exe", "not a program"); }, L"0|Vtprobe启动失败"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ::DeleteFileW(tmpConfig.c_str());
        c.setUp();
        const ULONGLONG start = ::GetTickCount64();
        EXPECT_EQ(Check(local, c.item), c.answer);
        EXPECT_LT(::GetTickCount64() - start, 15000u);
    }
    // A hanging probe was ended at its bound.
    for (const auto& copy : {shadeprobe, vtprobe})
        for (const Json::Value& record : copy.Records()) EXPECT_FALSE(standins::IsProcessRunning(record["pid"].asUInt()));
}

TEST(EnvironChecks, GuestMachineFilesOfBothEngines)
{
    CheckFixture f;
    LocalHub local;
    ASSERT_EQ(local.hr, S_OK);
    ASSERT_TRUE(hubhost::InSandboxedWinePrefix());
    const TestKey bst(L"SOFTWARE\\BriskoBstt");
    const std::wstring images = f.tree.Root() + L"AndroidImg\\";
    const std::wstring data = f.tree.Root() + L"BstData\\";
    const wchar_t* const vboxFiles[] = {L"android_data_disk.vdi", L"android_system_disk.vdi", L"sdcard.vdi",
                                        L"v1.vbox"};
    const wchar_t* const bstFiles[] = {L"Prebundled.fs", L"Root.fs", L"kernel.elf", L"initrd.img"};
    for (const wchar_t* file : bstFiles) MakeFile(data + L"Android\\" + file);
    auto userDataDir = [&](const std::wstring& value) {
        common::unique_hkey key = bst.Create();
        ::RegSetValueExW(key.get(), L"UserDataDir", 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                         static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    };

    // The VirtualBox engine's machine lies in the product root's AndroidImg.
    f.Engine(0);
    for (const wchar_t* file : vboxFiles) MakeFile(images + file);
    EXPECT_EQ(Check(local, 2), L"1|正常");
    ::DeleteFileW((images + L"sdcard.vdi").c_str());
    EXPECT_EQ(Check(local, 2), L"0|请尝试重新安装Tavoli");

    // The other engine's lies under UserDataDir + "Android", without a separator.
    f.Engine(1);
    EXPECT_EQ(Check(local, 2), L"0|请尝试重新安装Tavoli") << "no key";
    userDataDir(data.substr(0, data.size() - 1));
    EXPECT_EQ(Check(local, 2), L"0|请尝试重新安装Tavoli") << "no trailing backslash";
    userDataDir(data);
    EXPECT_EQ(Check(local, 2), L"1|正常");
    ::DeleteFileW((data + L"Android\\kernel.elf").c_str());
    EXPECT_EQ(Check(local, 2), L"0|请尝试重新安装Tavoli");
    MakeFile(data + L"Android\\kernel.elf");

    // A key this user may read but not change still counts.
    PSECURITY_DESCRIPTOR sd = nullptr;
    ASSERT_TRUE(::ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P(A;;KR;;;WD)(A;;SD;;;WD)", SDDL_REVISION_1,
                                                                       &sd, nullptr));
    {
        common::unique_hkey key = bst.Create();
        EXPECT_EQ(::RegSetKeySecurity(key.get(), DACL_SECURITY_INFORMATION, sd), ERROR_SUCCESS);
    }
    ::LocalFree(sd);
    common::unique_hkey writable;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, bst.Path().c_str(), 0, KEY_SET_VALUE, writable.put()) == ERROR_SUCCESS)
        GTEST_SKIP() << "this Wine does not enforce the key's access list";
    EXPECT_EQ(Check(local, 2), L"1|正常");
}

TEST(EnvironChecks, RuntimesServicesAndFlash)
{
    CheckFixture f;
    LocalHub local;
    ASSERT_EQ(local.hr, S_OK);
    ASSERT_TRUE(hubhost::InSandboxedWinePrefix());

    // .NET 2.0 SP2: the first "v2.0" subkey decides by its SP value.
    const TestKey ndp(L"SOFTWARE\\DeskshellTest\\Ndp" + std::to_wstring(::GetCurrentProcessId()));
    common::SetNdpKeyPathForTest(ATL::CStringW(ndp.Path().c_str()));
    EXPECT_EQ(Check(local, 4), L"0|未安装") << "no key";
    auto sp = [&](DWORD value) {
        common::unique_hkey key = ndp.Create(L"v2.0.50727");
        ::RegSetValueExW(key.get(), L"SP", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value));
    };
    sp(1);
    EXPECT_EQ(Check(local, 4), L"0|未安装");
    sp(2);
    EXPECT_EQ(Check(local, 4), L"1|已安装");

    // The Microsoft 2008 runtimes by the display names of installed products.
    std::vector<std::wstring>& products = probedesk_test::ListProducts();
    const std::wstring x86Code = L"{D5C0B7E1-0000-4000-8000-0000000000" + std::to_wstring(10 + ::GetCurrentProcessId() % 90) + L"}";
    const std::wstring x64Code = L"{D5C0B7E2-0000-4000-8000-0000000000" + std::to_wstring(10 + ::GetCurrentProcessId() % 90) + L"}";
    const std::wstring uninstall = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
    const TestKey x86Entry(uninstall + x86Code), x64Entry(uninstall + x64Code);
    auto product = [&](const TestKey& entry, const std::wstring& code, const std::wstring& name) {
        common::unique_hkey key = entry.Create();
        ::RegSetValueExW(key.get(), L"DisplayName", 0, REG_SZ, reinterpret_cast<const BYTE*>(name.c_str()),
                         static_cast<DWORD>((name.size() + 1) * sizeof(wchar_t)));
        products.push_back(code);
    };
    EXPECT_EQ(Check(local, 7), L"0|未安装");
    EXPECT_EQ(Check(local, 9), L"0|未安装");
    product(x86Entry, x86Code, L"Microsoft Visual C++ 2008 Redistributable - x86 9.0.30729.6161");
    EXPECT_EQ(Check(local, 7), L"1|已安装");
    EXPECT_EQ(Check(local, 9), L"0|未安装");
    product(x64Entry, x64Code, L"Microsoft Visual C++ 2008 Redistributable - x64 9.0.30729.6161");
    EXPECT_EQ(Check(local, 9), L"1|已安装");

    // Flash: its class id has a ProgID.
    const TestKey flash(L"SOFTWARE\\Classes\\CLSID\\{D27CDB6E-AE6D-11CF-96B8-444553540000}");
    EXPECT_EQ(Check(local, 8), L"0|未安装");
    {
        common::unique_hkey key = flash.Create(L"ProgID");
        const wchar_t progId[] = L"ShockwaveFlash.ShockwaveFlash.14";
        ::RegSetValueExW(key.get(), nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(progId), sizeof(progId));
    }
    EXPECT_EQ(Check(local, 8), L"1|已安装");

    // Services: the VirtualBox engine only looks; the other engine starts both first.
    const struct
    {
        int engine;
        std::map<std::wstring, common::ScriptedService> services;
        const wchar_t* answer;
        int driverStateAfter; // VBoxDrv or QVAndroidDrv
    } services[] = {
        {0, {{L"VBoxDrv", {SERVICE_RUNNING, 0, SERVICE_RUNNING}}}, L"1|服务启动成功", SERVICE_RUNNING},
        {0, {{L"VBoxDrv", {SERVICE_STOPPED, 0, SERVICE_RUNNING}}}, L"0|VBoxDrv服务未启动", SERVICE_STOPPED},
        {0, {}, L"0|VBoxDrv服务未启动", -1},
        {1,
         {{L"QVAndroidDrv", {SERVICE_STOPPED, 0, SERVICE_RUNNING}}, {L"QVAndroidSvc", {SERVICE_STOPPED, 0, SERVICE_RUNNING}}},
         L"1|服务启动成功",
         SERVICE_RUNNING},
        {1,
         {{L"QVAndroidDrv", {SERVICE_STOPPED, -1, SERVICE_STOPPED}}, {L"QVAndroidSvc", {SERVICE_STOPPED, 0, SERVICE_RUNNING}}},
         L"0|QvAndroidDrv服务未启动",
         SERVICE_STOPPED},
        {1,
         {{L"QVAndroidDrv", {SERVICE_STOPPED, 0, SERVICE_RUNNING}}, {L"QVAndroidSvc", {SERVICE_STOPPED, 2, SERVICE_START_PENDING}}},
         L"0|QvAndroidSvc服务未启动",
         SERVICE_RUNNING},
    };
    for (const auto& c : services)
    {
        SCOPED_TRACE(probedesk_test::Narrow(c.answer));
        f.Engine(c.engine);
        auto script = c.services;
        // A name the script leaves out is a service that does not exist.
        script.emplace(c.engine == 0 ? L"VBoxDrv" : L"QVAndroidDrv", common::ScriptedService{-1, -1, -1});
        common::SetServiceScriptForTest(script);
        EXPECT_EQ(Check(local, 5), c.answer);
        // The seam keys its services in upper case.
        const auto after = common::SetServiceScriptForTest({});
        EXPECT_EQ(after.at(c.engine == 0 ? L"VBOXDRV" : L"QVANDROIDDRV").state, c.driverStateAfter);
    }
}

// Item 6 waits for VBOXINITED (at most its bound) before it asks the control
// tool. The event lives as long as the process, so each order has a process.
TEST(EnvironChecks, GuestMachineAfterVboxInited)
{
    CheckFixture f;
    Settings().vmInitedWaitMs = 20000;
    Settings().is64 = 1;
    LocalHub local;
    ASSERT_EQ(local.hr, S_OK);
    ASSERT_EQ(local.Call(L"INIT"), S_OK);
    standins::ToolCopy tool = standins::ToolCopy::Guestctl(f.tree.Program(), L"GuestctlX64.exe");
    ASSERT_TRUE(tool.Install());
    ASSERT_EQ(local.Call(L"VBOXINITED"), S_OK);
    const ULONGLONG start = ::GetTickCount64();
    EXPECT_EQ(Check(local, 6), L"1|正常");
    EXPECT_LT(::GetTickCount64() - start, 15000u);
    Json::Value scenario(Json::objectValue);
    scenario["verbs"]["check"]["exit"] = -1;
    tool.WriteScenario(scenario);
    EXPECT_EQ(Check(local, 6), L"0|异常");
    const auto records = tool.Records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(standins::RecordArgs(records[0]).at(0), L"check");
}

TEST(EnvironChecks, GuestMachineWithoutVboxInitedWaitsForTheBound)
{
    CheckFixture f;
    Settings().vmInitedWaitMs = 1500;
    Settings().is64 = 1;
    LocalHub local;
    ASSERT_EQ(local.hr, S_OK);
    standins::ToolCopy tool = standins::ToolCopy::Guestctl(f.tree.Program(), L"GuestctlX64.exe");
    ASSERT_TRUE(tool.Install());
    const ULONGLONG start = ::GetTickCount64();
    EXPECT_EQ(Check(local, 6), L"1|正常");
    EXPECT_GE(::GetTickCount64() - start, 1400u);
    EXPECT_EQ(tool.Records().size(), 1u);
}
