#include "probedesk/environ_repairs.h"

#include <atlconv.h>

#include <string>

#include "common/com_init.h"
#include "common/elevated_launch.h"
#include "common/file_io.h"
#include "common/file_mgr.h"
#include "common/format.h"
#include "common/handles.h"
#include "common/logging.h"
#include "common/com_result.h"
#include "common/module_path.h"
#include "common/os_version.h"
#include "common/process_wait.h"
#include "common/service_control.h"
#include "common/service_hosts.h"
#include "common/shared_names.h"
#include "common/special_folders.h"
#include "common/stat_report.h"
#include "common/vbox_client.h"
#include "common/verified_file.h"

namespace probedesk
{

namespace
{

// Texts of the statistics events and of the BlueStacks repair's answer.
constexpr wchar_t kInstallFileMissing[] = L"安装文件不存在";
constexpr wchar_t kNotFoundStat[] = L"404NotFound";
constexpr wchar_t kBstDriverRepairFailed[] = L"QVAndroidDrv修复失败";
constexpr wchar_t kBstServiceRepairFailed[] = L"QVAndroidSvc修复失败";
// An HTTP download's body that says so is an error page, not an installer.
constexpr char kNotFoundBody[] = "404 Not Found";

constexpr wchar_t kMsiexec[] = L"msiexec.exe";
constexpr wchar_t kDriverInstallX64[] = L"X64";
constexpr wchar_t kDriverInstallX86[] = L"X86";
// After a failed service repair the UI gets its answer a little later.
constexpr DWORD kFailedServiceRepairPauseMs = 500;

struct RuntimeInstaller
{
    int item;
    const wchar_t* folder; // on the runtime host
    const wchar_t* name;   // also the file name in RunLib
    const wchar_t* params;
};

// Item 4's x86 installer comes first: RuntimeInstallerFor picks by the width.
constexpr RuntimeInstaller kRuntimeInstallers[] = {
    {kItemNetFx20, common::kRuntimeNetFxPath, common::kNetFx20Sp2X86, L"/Q"},
    {kItemNetFx20, common::kRuntimeNetFxPath, common::kNetFx20Sp2X64, L"/Q"},
    {kItemVcRedistX86, common::kRuntimeVcRedistPath, common::kVcRedistX86, L"/q"},
    {kItemFlash, common::kRuntimeNetFxPath, common::kFlashPlayerInstaller, L"/install"},
    {kItemVcRedistX64, common::kRuntimeVcRedistPath, common::kVcRedistX64, L"/q"},
};

const RuntimeInstaller* RuntimeInstallerFor(int item)
{
    const bool x64 = Is64BitWindows();
    for (const RuntimeInstaller& installer : kRuntimeInstallers)
    {
        if (installer.item != item) continue;
        if (item == kItemNetFx20 && (::wcscmp(installer.name, common::kNetFx20Sp2X64) == 0) != x64) continue;
        return &installer;
    }
    return nullptr;
}

// Ends the item's repair when it goes, unless the repair was passed on (to the
// download engine's receiver or the install worker).
class RepairHold
{
public:
    RepairHold(CEnvironState& state, int item) noexcept : m_state(state), m_item(item) {}
    ~RepairHold() { End(); }
    RepairHold(const RepairHold&) = delete;
    RepairHold& operator=(const RepairHold&) = delete;

    void End() noexcept
    {
        if (m_held) m_state.EndRepair(m_item);
        m_held = false;
    }
    void PassOn() noexcept { m_held = false; }

private:
    CEnvironState& m_state;
    const int m_item;
    bool m_held = true;
};

// The installer was not run: the statistics event, the repair ends, the UI is
// told.
void InstallFailed(CEnvironState& state, int item, RepairHold& hold)
{
    ReportRepair(item, 0, L"");
    hold.End();
    state.FireNotifyMarshalled(L"CheckInstallEnd", item, 0);
}

// The text in the thread's ANSI code page, which the download engine takes,
// only when every character has its own form there (a best-fit character would
// name another file or address).
bool ToAnsiExactly(const ATL::CStringW& text, std::string& out)
{
    out.clear();
    if (text.IsEmpty()) return true;
    const bool utf8 = ::GetACP() == CP_UTF8;
    const DWORD flags = utf8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS;
    BOOL lossy = FALSE;
    int n = ::WideCharToMultiByte(CP_ACP, flags, text, text.GetLength(), nullptr, 0, nullptr,
                                  utf8 ? nullptr : &lossy);
    if (n <= 0 || lossy) return false;
    out.resize(static_cast<size_t>(n));
    n = ::WideCharToMultiByte(CP_ACP, flags, text, text.GetLength(), &out[0], n, nullptr, utf8 ? nullptr : &lossy);
    return n > 0 && !lossy;
}

log4cplus::Logger& RepairLogger()
{
    static log4cplus::Logger logger = common::GetClassLogger(L"CEnvironMgr");
    return logger;
}

// msiexec from the system folder, hidden, elevated from Vista on, waited
// within its bound (left running and logged after it).
void RunMsiexec(const ATL::CStringW& params, DWORD waitMs)
{
    const ATL::CStringW msiexec = common::SystemToolPath(kMsiexec);
    if (msiexec.IsEmpty())
    {
        LOG4CPLUS_ERROR(RepairLogger(), L"[RepairVBoxDriver] msiexec has no path; not run: " << params.GetString());
        return;
    }
    common::unique_handle process;
    if (!common::ShellStart(msiexec, params, IsVistaOrLater() ? L"runas" : nullptr, SW_HIDE, nullptr, nullptr,
                            &process))
    {
        LOG4CPLUS_ERROR(RepairLogger(), L"[RepairVBoxDriver] msiexec not started, error " << ::GetLastError());
        return;
    }
    DWORD exitCode = 0;
    if (process && common::WaitProcess(process.get(), waitMs, exitCode) == common::WaitResult::TimedOut)
        LOG4CPLUS_WARN(RepairLogger(),
                       L"[RepairVBoxDriver] msiexec still runs after " << waitMs << L" ms; left running");
}

} // namespace

ATL::CStringW FileNameOfUrl(const ATL::CStringW& url)
{
    return url.Mid(url.ReverseFind(L'/') + 1);
}

ATL::CStringW RuntimeInstallerUrl(int item)
{
    const RuntimeInstaller* installer = RuntimeInstallerFor(item);
    if (!installer) return ATL::CStringW();
    return common::ServiceUrl(common::ServiceHost::Runtime, ATL::CStringW(installer->folder) + installer->name);
}

const wchar_t* RuntimeInstallerParams(int item)
{
    const RuntimeInstaller* installer = RuntimeInstallerFor(item);
    return installer ? installer->params : L"";
}

std::vector<ATL::CStringW> RuntimeInstallerNames(int item)
{
    std::vector<ATL::CStringW> names;
    for (const RuntimeInstaller& installer : kRuntimeInstallers)
        if (installer.item == item) names.emplace_back(installer.name);
    return names;
}

bool StartRepair(CEnvironState& state, int item, const wchar_t* why)
{
    if (!state.BeginRepair(item, why)) return false;
    state.repairItem = item;
    const HRESULT hr = state.StartWorker([item](CEnvironState& s) { RepairWorker(s, item); });
    if (SUCCEEDED(hr)) return true;
    state.EndRepair(item);
    state.Log(hub::LogLevel::Error, L"StartRepair",
              L"no worker for item " + std::to_wstring(item) + L", " +
                  std::wstring(common::FormatW(L"0x%08lX", hr)));
    return false;
}

void RepairWorker(CEnvironState& state, int item)
{
    RepairHold hold(state, item);
    const common::ScopedComInit com;
    const ATL::CStringW url = RuntimeInstallerUrl(item);
    if (!url.IsEmpty())
    {
        // The download's and the installer's events follow.
        hold.PassOn();
        StartRuntimeDownload(state, item, url);
        return;
    }
    int result = 1;
    ATL::CStringW text;
    if (item == kItemServices)
    {
        const Bounds bounds = CurrentBounds();
        if (state.Config().mgrType != names::kMgrTypeVirtualBox)
            result = RepairBstServices(state.HostPath(), bounds, text);
        else
            result = RepairVBoxDriver(bounds);
        if (result == 0) ::Sleep(kFailedServiceRepairPauseMs);
    }
    else if (item == kItemGuestMachine)
    {
        result = RepairGuestMachine(state.HostPath());
    }
    hold.End();
    state.FireNotifyMarshalled(L"CheckRepaireOK", item, result);
    ReportRepair(item, result, text);
}

void StartRuntimeDownload(CEnvironState& state, int item, const ATL::CStringW& url)
{
    RepairHold hold(state, item);
    const ATL::CStringW name = FileNameOfUrl(url);
    const ATL::CStringW runLib = RunLibDir();
    const ATL::CStringW local = runLib + name;
    const std::vector<std::string> digests = common::RuntimeInstallerDigests(name);
    if (runLib.IsEmpty() || digests.empty())
    {
        // Nothing could ever be run: no download, and no file left to run.
        state.Log(hub::LogLevel::Warn, L"StartRuntimeDownload",
                  runLib.IsEmpty() ? std::wstring(L"no RunLib folder before INIT")
                                   : L"no pinned SHA-256 for " + std::wstring(name.GetString()));
        if (!runLib.IsEmpty() && IsFileExist(local)) ::DeleteFileW(local);
        InstallFailed(state, item, hold);
        return;
    }
    state.AddUrl(url.GetString(), item);
    if (!common::CreateFolderPath(runLib))
        state.Log(hub::LogLevel::Warn, L"StartRuntimeDownload",
                  L"RunLib cannot be made: " + std::wstring(runLib.GetString()));

    if (IsFileExist(local))
    {
        bool accepted = false;
        {
            const common::VerifiedFile existing(local, digests);
            accepted = existing.Accepted();
        }
        if (accepted)
        {
            hold.PassOn();
            InstallWorker(state, item);
            return;
        }
        // Not the installer we pinned: fetched again.
        if (!::DeleteFileW(local))
        {
            state.Log(hub::LogLevel::Error, L"StartRuntimeDownload",
                      L"a refused installer cannot be deleted: " + std::wstring(local.GetString()));
            InstallFailed(state, item, hold);
            return;
        }
    }

    std::string address;
    std::string target;
    if (!ToAnsiExactly(url, address) || !ToAnsiExactly(local, target))
    {
        state.Log(hub::LogLevel::Error, L"StartRuntimeDownload",
                  L"the address or RunLib has no ANSI form: " + std::wstring(local.GetString()));
        InstallFailed(state, item, hold);
        return;
    }
    FileDownloadSetting setting = FileDownloadSetting::Sdk(std::move(address), std::move(target));
    int answer = -1;
    // On the hub's thread, so the task is either added before the hub goes (and
    // then cancelled with the others) or never.
    const bool ran = state.RunUnlessClosed(
        [&] { answer = CFileDownloadManager::DownloadFile(&state.Receiver(), &setting); });
    if (!ran && state.Closed()) return;
    if (answer != 0)
    {
        state.Log(hub::LogLevel::Error, L"StartRuntimeDownload",
                  L"the download was not taken: " + std::wstring(url.GetString()));
        InstallFailed(state, item, hold);
        return;
    }
    hold.PassOn(); // the receiver ends it
}

int RuntimeDownloadReceiver::OnDownloadStatusChanged(const FileDownloadStatus* status)
{
    try
    {
        if (!status || m_owner.Closed()) return 0;
        const std::wstring url(ATL::CA2W(status->strUrl.c_str()));
        const int item = m_owner.FindItemByUrl(url);
        if (item < 0)
        {
            m_owner.Log(hub::LogLevel::Warn, L"OnDownloadStatusChanged", L"a report of an unknown address: " + url);
            return 0;
        }
        switch (status->nState)
        {
        case DOWNLOAD_RUNNING:
            if (status->nFileSize != 0)
            {
                const int hundredth = status->nFileSize / 100;
                m_owner.FireNotifyMarshalled(L"CheckUpdatePro", item,
                                             hundredth ? status->nCompeteSize / hundredth : 0);
            }
            break;
        case DOWNLOAD_COMPLETED:
            if (status->strContent.find(kNotFoundBody) != std::string::npos)
            {
                ReportRepair(item, 0, kNotFoundStat);
                m_owner.EndRepair(item);
                m_owner.FireNotifyMarshalled(L"CheckInstallEnd", item, 0);
                break;
            }
            if (FAILED(m_owner.StartWorker([item](CEnvironState& s) { InstallWorker(s, item); })))
            {
                m_owner.Log(hub::LogLevel::Error, L"OnDownloadStatusChanged", L"no install worker");
                m_owner.EndRepair(item);
            }
            break;
        case DOWNLOAD_FAILED:
        case DOWNLOAD_CANCELLED:
            // The repair ends here; the UI is told, not left waiting.
            m_owner.Log(hub::LogLevel::Warn, L"OnDownloadStatusChanged",
                        L"the download ended in state " + std::to_wstring(status->nState) + L": " + url);
            m_owner.EndRepair(item);
            m_owner.FireNotifyMarshalled(L"CheckInstallEnd", item, 0);
            break;
        default:
            break;
        }
    }
    catch (...)
    {
        common::LogCaughtException(L"OnDownloadStatusChanged", [this](const std::wstring& line) {
            m_owner.Log(hub::LogLevel::Error, L"OnDownloadStatusChanged", line);
        });
    }
    return 0;
}

void InstallWorker(CEnvironState& state, int item)
{
    RepairHold hold(state, item);
    const common::ScopedComInit com;
    state.installItem = item;
    const ATL::CStringW url(state.FindUrlByItem(item).c_str());
    const ATL::CStringW name = FileNameOfUrl(url);
    const ATL::CStringW runLib = RunLibDir();
    const ATL::CStringW path = runLib + name;
    state.FireNotifyMarshalled(L"CheckUpdateProEnd", item, 0);
    if (url.IsEmpty() || runLib.IsEmpty() || !IsFileExist(path))
    {
        ReportRepair(item, 0, kInstallFileMissing);
        return;
    }
    // Held, so nobody can put another file in its place before it runs. A
    // refused file ends as an installer that could not be started.
    common::VerifiedFile installer(path, common::RuntimeInstallerDigests(name));
    if (!installer.Accepted())
    {
        if (!::DeleteFileW(path))
            state.Log(hub::LogLevel::Error, L"InstallWorker",
                      L"a refused installer cannot be deleted: " + std::wstring(path.GetString()));
        InstallFailed(state, item, hold);
        return;
    }
    const HANDLE started = ExecuteAsAdminEx(path, RuntimeInstallerParams(item), FALSE);
    installer.Release();
    const int result = started != INVALID_HANDLE_VALUE ? 1 : 0;
    if (result)
    {
        const common::unique_handle process(started);
        DWORD exitCode = 0;
        if (common::WaitProcess(process.get(), kExecuteAsAdminDefaultWaitMs, exitCode) ==
            common::WaitResult::TimedOut)
            state.Log(hub::LogLevel::Warn, L"InstallWorker",
                      std::wstring(name.GetString()) + L" still runs after its bound; left running");
    }
    ReportRepair(item, result, L"");
    hold.End();
    state.FireNotifyMarshalled(L"CheckInstallEnd", item, result);
}

int RepairVBoxDriver(const Bounds& bounds)
{
    // The installer hub puts the package under the native Program Files folder,
    // whatever this process's width.
    const ATL::CStringW programFiles = common::GetNativeProgramFilesDir();
    const ATL::CStringW folder = programFiles + names::kVBoxDriverPackageFolder;
    const bool x64 = Is64BitWindows();
    const ATL::CStringW package = folder + (x64 ? names::kVBoxDriverPackage64 : names::kVBoxDriverPackage32);
    const ATL::CStringW installDir = folder + (x64 ? kDriverInstallX64 : kDriverInstallX86);
    if (programFiles.IsEmpty())
        LOG4CPLUS_ERROR(RepairLogger(), L"[RepairVBoxDriver] no Program Files folder; the package is not run");
    else
        common::CreateFolderPath(folder.Left(folder.GetLength() - 1));

    const int msiServer = GetServiceState(names::kMsiService);
    if (msiServer != -1 && msiServer != SERVICE_RUNNING) suplibOsStartService(names::kMsiService);

    if (!programFiles.IsEmpty()) RunMsiexec(L"/x " + common::QuoteArg(package) + L" /qn REBOOT=SUPPRESS", bounds.msiexecWaitMs);
    if (!programFiles.IsEmpty())
        RunMsiexec(L"/i " + common::QuoteArg(package) + L" INSTALLDIR=" + common::QuoteArg(installDir) +
                       L" /qn REBOOT=SUPPRESS",
                   bounds.msiexecWaitMs);

    // Only a pending driver counts as not repaired yet.
    const int driver = GetServiceState(names::kVBoxDriverService);
    return driver == SERVICE_START_PENDING || driver == SERVICE_STOP_PENDING ? 2 : 1;
}

int RepairBstServices(const ATL::CStringW& hostPath, const Bounds& bounds, ATL::CStringW& text)
{
    const ATL::CStringW helper =
        common::CombinePath(hostPath, Is64BitWindows() ? names::kBstInstHelperX64 : names::kBstInstHelperX86);
    ExecuteAsAdmin(helper, L"", FALSE, TRUE, bounds.helperWaitMs);
    const bool driver = suplibOsStartService(names::kBstDriverService) == 0;
    const bool service = suplibOsStartService(names::kBstService) == 0;
    text.Empty();
    if (!driver) text += kBstDriverRepairFailed;
    if (!service) text += kBstServiceRepairFailed;
    return driver && service ? 1 : 0;
}

int RepairGuestMachine(const ATL::CStringW& hostPath)
{
    VBoxToolSetup setup;
    setup.hostProgramPath = hostPath;
    setup.toolFolder = ModuleFolder();
    return CVBox(setup).Repair();
}

void ReportRepair(int item, int result, const wchar_t* text)
{
    // A negative number is no item; 5100 + it would be another event's number.
    if (item < 0) return;
    CStatMgrReport::GetInstance().AddStat(common::FormatW(L"%d", kRepairStatBase + item),
                                          common::FormatW(L"%d", result), text);
}

} // namespace probedesk
