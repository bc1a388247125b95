#include "probedesk/environ_checks.h"

#include <objbase.h>

#include <vector>

#include "common/com_init.h"
#include "common/file_io.h"
#include "common/format.h"
#include "common/handles.h"
#include "common/ini.h"
#include "common/module_path.h"
#include "common/msi_product.h"
#include "common/process_wait.h"
#include "common/runtime_check.h"
#include "common/service_control.h"
#include "common/shared_names.h"
#include "common/stat_report.h"
#include "common/vbox_client.h"
#include "maindesk/shared/shared_commands.h"
#include "probedesk/environ_repairs.h"

namespace probedesk
{

namespace
{

// The texts the UI shows, in its language.
constexpr wchar_t kMemoryShortPrefix[] = L"内存：";
constexpr wchar_t kMemoryShortSuffix[] = L"不足2.0G，无法运行游戏。";
constexpr wchar_t kSupported[] = L"支持";
constexpr wchar_t kNotSupported[] = L"不支持";
constexpr wchar_t kNormal[] = L"正常";
constexpr wchar_t kReinstall[] = L"请尝试重新安装Tavoli";
constexpr wchar_t kVtprobeMissing[] = L"Vtprobe文件不存在";
constexpr wchar_t kVtprobeNotStarted[] = L"Vtprobe启动失败";
constexpr wchar_t kDetectionFailed[] = L"检测失败";
constexpr wchar_t kVtxOn[] = L"已开启";
constexpr wchar_t kVtxOff[] = L"未开启";
constexpr wchar_t kInstalled[] = L"已安装";
constexpr wchar_t kNotInstalled[] = L"未安装";
constexpr wchar_t kServicesStarted[] = L"服务启动成功";
constexpr wchar_t kVBoxDriverNotStarted[] = L"VBoxDrv服务未启动";
constexpr wchar_t kBstDriverNotStarted[] = L"QvAndroidDrv服务未启动";
constexpr wchar_t kBstServiceNotStarted[] = L"QvAndroidSvc服务未启动";
constexpr wchar_t kAbnormal[] = L"异常";

// The display names of the Microsoft 2008 runtimes' products.
constexpr wchar_t kVcRedistX86Product[] = L"Microsoft Visual C++ 2008 Redistributable - x86";
constexpr wchar_t kVcRedistX64Product[] = L"Microsoft Visual C++ 2008 Redistributable - x64";

// The Flash ActiveX control's public class id.
constexpr CLSID kFlashClassId = {0xD27CDB6E, 0xAE6D, 0x11CF, {0x96, 0xB8, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};

// Each engine's guest machine files, tested in this order.
constexpr const wchar_t* kBstKeyFiles[] = {L"\\Prebundled.fs", L"\\Root.fs", L"\\kernel.elf", L"\\initrd.img"};
constexpr const wchar_t* kVBoxKeyFiles[] = {L"\\android_data_disk.vdi", L"\\android_system_disk.vdi",
                                            L"\\sdcard.vdi", L"\\v1.vbox"};
// The VirtualBox engine's machine folder from the host program (the product
// root's AndroidImg), and what follows UserDataDir, without a separator.
constexpr wchar_t kVBoxImageFolderFromHost[] = L"..\\..\\AndroidImg";
constexpr wchar_t kBstAndroidFolder[] = L"Android";

// How often item 5 looks whether the BlueStacks-based engine's service runs.
constexpr int kServiceLooks = 6;

// [Selector] mgrtype of the ZynConfig.ini beside the host program.
int HostEngineType(const ATL::CStringW& hostPath)
{
    maindesk::CommandContext context;
    context.configPath = common::CombinePath(hostPath, names::kConfigIniBesideModule);
    return maindesk::GetMgrType(context);
}

ATL::CStringW BesideHost(const ATL::CStringW& hostPath, const wchar_t* name)
{
    return common::CombinePath(hostPath, ATL::CStringW(L"..\\") + name);
}

template <size_t N>
bool AllFilesExist(const ATL::CStringW& folder, const wchar_t* const (&files)[N])
{
    for (const wchar_t* file : files)
        if (!IsFileExist(folder + file)) return false;
    return true;
}

// UserDataDir of the BlueStacks-based runtime's key, read-only. False when the
// key or a text value cannot be read.
bool ReadBstUserDataDir(ATL::CStringW& folder)
{
    common::unique_hkey key;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, names::kBstRuntimeKey, 0, KEY_READ, key.put()) != ERROR_SUCCESS)
        return false;
    DWORD bytes = 0;
    if (::RegGetValueW(key.get(), nullptr, names::kValueBstUserDataDir, RRF_RT_REG_SZ, nullptr, nullptr, &bytes) !=
        ERROR_SUCCESS)
        return false;
    std::vector<wchar_t> text(bytes / sizeof(wchar_t) + 1, L'\0');
    bytes = static_cast<DWORD>(text.size() * sizeof(wchar_t));
    if (::RegGetValueW(key.get(), nullptr, names::kValueBstUserDataDir, RRF_RT_REG_SZ, nullptr, text.data(),
                       &bytes) != ERROR_SUCCESS)
        return false;
    folder = text.data();
    return !folder.IsEmpty();
}

// The version Shadeprobe left in the temporary folder's TmpConfig.ini, "null"
// when it wrote none.
ATL::CStringW ShadeprobeVersion()
{
    wchar_t temp[MAX_PATH + 1] = {};
    const DWORD n = ::GetTempPathW(MAX_PATH + 1, temp);
    if (n == 0 || n > MAX_PATH) return ATL::CStringW();
    return common::ReadIniString(ATL::CStringW(temp) + names::kTmpConfigIni, names::kSectionShadeprobe,
                                 names::kKeyShadeprobeVersion, L"null");
}

} // namespace

int CheckOpenGl(const ATL::CStringW& hostPath, DWORD waitMs)
{
    DWORD exitCode = 0;
    if (common::RunHiddenAndWait(BesideHost(hostPath, names::kShadeprobeExe), waitMs, exitCode) !=
            common::WaitResult::Ended ||
        exitCode != 0)
        return 0;
    const ATL::CStringW version = ShadeprobeVersion();
    int at = 0;
    while (at < version.GetLength() && (version[at] == L' ' || version[at] == L'\t')) ++at;
    // Only the first character counts: "10.1" reads as 1.
    return at < version.GetLength() && version[at] >= L'2' && version[at] <= L'9' ? 1 : 0;
}

int CheckKeyFiles(const ATL::CStringW& hostPath)
{
    if (HostEngineType(hostPath) != names::kMgrTypeVirtualBox)
    {
        ATL::CStringW dataDir;
        if (!ReadBstUserDataDir(dataDir)) return 0;
        return AllFilesExist(dataDir + kBstAndroidFolder, kBstKeyFiles) ? 1 : 0;
    }
    const ATL::CStringW folder = common::CombinePath(hostPath, kVBoxImageFolderFromHost);
    return !folder.IsEmpty() && AllFilesExist(folder, kVBoxKeyFiles) ? 1 : 0;
}

int CheckVtx(const ATL::CStringW& hostPath, DWORD waitMs, ATL::CStringW& text)
{
    const ATL::CStringW probe = BesideHost(hostPath, names::kVtprobeExe);
    if (!IsFileExist(probe))
    {
        text = kVtprobeMissing;
        return 0;
    }
    DWORD exitCode = 0;
    switch (common::RunHiddenAndWait(probe, waitMs, exitCode))
    {
    case common::WaitResult::Failed:
        text = kVtprobeNotStarted;
        return 0;
    case common::WaitResult::TimedOut:
        exitCode = names::kVtxDetectionFailed; // ended at the bound: nothing was detected
        break;
    case common::WaitResult::Ended:
        break;
    }
    switch (static_cast<int>(exitCode))
    {
    case names::kVtxDetectionFailed:
        text = kDetectionFailed;
        return 0;
    case names::kVtxEnabled:
        text = kVtxOn;
        return 1;
    case names::kVtxNotSupported:
        text = kNotSupported;
        return 0;
    case names::kVtxDisabled:
        text = kVtxOff;
        return 0;
    default: // the probe's own failures
        text.Empty();
        return 0;
    }
}

int CheckServices(const ATL::CStringW& hostPath, DWORD retryMs, ATL::CStringW& text)
{
    text = kServicesStarted;
    if (HostEngineType(hostPath) == names::kMgrTypeVirtualBox)
    {
        // The check never starts the VirtualBox driver.
        if (GetServiceState(names::kVBoxDriverService) == SERVICE_RUNNING) return 1;
        text = kVBoxDriverNotStarted;
        return 0;
    }
    suplibOsStartService(names::kBstDriverService);
    if (GetServiceState(names::kBstDriverService) != SERVICE_RUNNING)
    {
        text = kBstDriverNotStarted;
        return 0;
    }
    suplibOsStartService(names::kBstService);
    for (int look = 0; look < kServiceLooks; ++look)
    {
        if (GetServiceState(names::kBstService) == SERVICE_RUNNING) return 1;
        if (look + 1 < kServiceLooks) ::Sleep(retryMs);
    }
    text = kBstServiceNotStarted;
    return 0;
}

int CheckGuestMachine(const ATL::CStringW& hostPath, DWORD vmInitedWaitMs)
{
    // Checked all the same when the UI never said the machine is initialised.
    ::WaitForSingleObject(VmInitedEvent(), vmInitedWaitMs);
    VBoxToolSetup setup;
    setup.hostProgramPath = hostPath;
    setup.toolFolder = ModuleFolder();
    return CVBox(setup).Check();
}

int CheckFlash()
{
    LPOLESTR progId = nullptr;
    if (FAILED(::ProgIDFromCLSID(kFlashClassId, &progId))) return 0;
    ::CoTaskMemFree(progId);
    return 1;
}

CheckOutcome RunCheck(const CEnvironState& state, int item, const Bounds& bounds)
{
    const ATL::CStringW& host = state.HostPath();
    CheckOutcome o;
    auto pick = [&o](int result, const wchar_t* passed, const wchar_t* failed) {
        o.result = result;
        o.text = result ? passed : failed;
    };
    switch (item)
    {
    case kItemMemory:
    {
        ATL::CStringW size;
        o.result = CheckPhysicalMemory(size);
        o.text = o.result ? size : kMemoryShortPrefix + size + kMemoryShortSuffix;
        break;
    }
    case kItemOpenGl:
        pick(CheckOpenGl(host, bounds.shadeprobeWaitMs), kSupported, kNotSupported);
        break;
    case kItemKeyFiles:
        pick(CheckKeyFiles(host), kNormal, kReinstall);
        break;
    case kItemVirtualisation:
        o.result = CheckVtx(host, bounds.vtprobeWaitMs, o.text);
        break;
    case kItemNetFx20:
        pick(IsNet20Sp2Installed(), kInstalled, kNotInstalled);
        break;
    case kItemServices:
        o.result = CheckServices(host, bounds.serviceRetryMs, o.text);
        break;
    case kItemGuestMachine:
        pick(CheckGuestMachine(host, bounds.vmInitedWaitMs), kNormal, kAbnormal);
        break;
    case kItemVcRedistX86:
        pick(IsMsiProductInstalled(kVcRedistX86Product) ? 1 : 0, kInstalled, kNotInstalled);
        break;
    case kItemFlash:
        pick(CheckFlash(), kInstalled, kNotInstalled);
        break;
    case kItemVcRedistX64:
        pick(IsMsiProductInstalled(kVcRedistX64Product) ? 1 : 0, kInstalled, kNotInstalled);
        break;
    default: // not an item: failed, no text
        break;
    }
    return o;
}

void ReportCheckFailure(int item, int result, const ATL::CStringW& text)
{
    // A negative number is no item; 5000 + it would be another event's number.
    if (result != 0 || item < 0) return;
    CStatMgrReport::GetInstance().AddStat(common::FormatW(L"%d", kCheckStatBase + item), L"0", text);
}

void ResumeRepairDownload(CEnvironState& state, int item, int result)
{
    if (result != 0) return; // a passed check never starts a repair
    const ATL::CStringW runLib = RunLibDir();
    if (runLib.IsEmpty()) return;
    for (const ATL::CStringW& name : RuntimeInstallerNames(item))
    {
        // The download engine's partial file of an unfinished download.
        if (!IsFileExist(runLib + name + L".td")) continue;
        StartRepair(state, item, L"the resumed download");
        return;
    }
}

void CheckWorker(CEnvironState& state, int item)
{
    const common::ScopedComInit com;
    const CheckOutcome outcome = RunCheck(state, item, CurrentBounds());
    ReportCheckFailure(item, outcome.result, outcome.text);
    ResumeRepairDownload(state, item, outcome.result);
    const ATL::CStringW answer = common::FormatW(L"%d|%s", outcome.result, outcome.text.GetString());
    state.FireNotifyMarshalled(L"CheckInfoOK", CComVariant(item), CComVariant(answer.GetString()));
}

} // namespace probedesk
