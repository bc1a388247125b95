// The engine and runtime steps of the install thread: the VirtualBox 4.3 test,
// the VirtualBox driver package, the BlueStacks tools, the runtime
// redistributable and the web page plug-in's registration. Each starts outside
// programs and goes on whatever they did; every wait on them is bounded.
#include "installdesk/install_thread.h"

#include "common/elevated_launch.h"
#include "common/file_io.h"
#include "common/file_mgr.h"
#include "common/handles.h"
#include "common/msi_product.h"
#include "common/os_version.h"
#include "common/process_wait.h"
#include "common/product_registry.h"
#include "common/service_control.h"
#include "common/shared_names.h"
#include "common/special_folders.h"
#include "common/vbox_names.h"
#include "common/zip_extract.h"
#include "installdesk/installdesk_settings.h"

#include <shlwapi.h>

#include <cwchar>

namespace installdesk
{

namespace
{
const wchar_t kVersionValue[] = L"VersionExt";
// VersionExt is read into at most this many bytes, terminator included.
const DWORD kVersionBytes = 512;

// The driver package below the install folder, and where it is installed from.
const wchar_t kDriverPackage64InRoot[] = L"VIDov\\vboxdrv64.msi";
const wchar_t kDriverPackage32InRoot[] = L"VIDov\\vboxdrv32.msi";
const wchar_t kDriverHelperInRoot[] = L"VIDov\\VIDovHelper.zip";
const wchar_t kDriverFolderInProgramFiles[] = L"\\Brisko\\VIDov\\";

const wchar_t kSignToolInRoot[] = L"Program\\Bst\\SignTool.exe";
const wchar_t kSignToolFolderInRoot[] = L"Program\\Bst\\";
const wchar_t kSignToolParameters[] = L"catdb -v hd-hypervisor-amd64.cat";
const wchar_t kInstHelper64InRoot[] = L"Program\\Bst\\BstInstHelperX64.exe";
const wchar_t kInstHelper32InRoot[] = L"Program\\Bst\\BstInstHelperX86.exe";

const wchar_t kPagectlInRoot[] = L"Program\\Pagectl.dll";
const wchar_t kPagectlName[] = L"Pagectl.dll";

// The texts of the driver step ("unpacking files:", "installing the
// registration, please wait...").
const wchar_t kUnpackingHelperText[] = L"\u6B63\u5728\u89E3\u538B\u6587\u4EF6:";
const wchar_t kRegisteringText[] = L"\u6B63\u5728\u5B89\u88C5\u6CE8\u518C\u8BF7\u8010\u5FC3\u7B49\u5F85...";

const RuntimePackage kRuntimeX86 = {names::kVcRedist2008X86Name, L"Program\\vs_x86.zip", L"Program\\vs_x86\\vc_red.exe"};
const RuntimePackage kRuntimeX64 = {names::kVcRedist2008X64Name, L"Program\\vs_x64.zip", L"Program\\vs_x64\\vc_red.exe"};

ATL::CStringW FolderOf(const ATL::CStringW& path)
{
    const int slash = path.ReverseFind(L'\\');
    return slash > 0 ? path.Left(slash) : ATL::CStringW();
}

const wchar_t* ElevatedVerb()
{
    return IsVistaOrLater() ? L"runas" : nullptr;
}

// The next driver-step progress: `step` more, 1000 once that passes 999.
int Advanced(int progress, int step)
{
    const int next = progress + step;
    return next > 999 ? 1000 : next;
}
} // namespace

int CInstallThread::IsVirtualBox43Installed()
{
    common::unique_hkey key;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, vboxcom::kInstallKey, 0, KEY_READ | KEY_WOW64_64KEY, key.put()) !=
        ERROR_SUCCESS)
        return 0;
    // A terminator's room beyond the 512 bytes, so a value that fills them is
    // still read whole; RegGetValueW terminates what it reads.
    wchar_t version[kVersionBytes / sizeof(wchar_t) + 1] = {};
    DWORD bytes = sizeof(version);
    if (::RegGetValueW(key.get(), nullptr, kVersionValue, RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND,
                       nullptr, version, &bytes) != ERROR_SUCCESS)
        return 0;
    // 4.3.0 and 4.3.2 to 4.3.12 (and whatever holds them, such as 4.3.20).
    for (int i = 0; i <= 12; ++i)
    {
        if (i == 1) continue;
        wchar_t needle[16] = {};
        ::swprintf(needle, sizeof(needle) / sizeof(needle[0]), L"4.3.%d", i);
        if (std::wcsstr(version, needle)) return 1;
    }
    return 0;
}

bool CInstallThread::StartMsiexec(const ATL::CStringW& parameters, common::unique_handle& process)
{
    const ATL::CStringW msiexec = common::SystemToolPath(L"msiexec.exe");
    if (msiexec.IsEmpty())
    {
        SetupLog(hub::LogLevel::Warn, L"the system folder is unknown: msiexec not started");
        return false;
    }
    if (!common::ShellStart(msiexec, parameters, ElevatedVerb(), SW_HIDE, nullptr, nullptr, &process))
    {
        SetupLog(hub::LogLevel::Warn, L"msiexec did not start, error " + std::to_wstring(::GetLastError()));
        return false;
    }
    return true;
}

void CInstallThread::WaitForTool(common::unique_handle& process, const wchar_t* what, DWORD boundMs)
{
    if (!process) return;
    DWORD exitCode = 0;
    if (common::WaitProcess(process.get(), boundMs, exitCode) == common::WaitResult::TimedOut)
        SetupLog(hub::LogLevel::Warn, std::wstring(what) + L" did not end within " + std::to_wstring(boundMs) +
                                          L" ms; going on without it");
    process.reset();
}

void CInstallThread::InstallVBoxDriver()
{
    const ATL::CStringW& root = m_job.strInstallRoot;
    // The same Program Files folder as the uninstaller's and the repair's.
    const ATL::CStringW driverFolder = common::GetNativeProgramFilesDir() + kDriverFolderInProgramFiles;
    common::CreateFolderPath(driverFolder);

    const bool is64 = Is64BitWindows();
    const wchar_t* packageInRoot = is64 ? kDriverPackage64InRoot : kDriverPackage32InRoot;
    const ATL::CStringW package = common::JoinRootPath(root, packageInRoot);
    const ATL::CStringW installFolder = driverFolder + (is64 ? L"x64" : L"x86");
    const ATL::CStringW copy = driverFolder + ::PathFindFileNameW(packageInRoot);
    ::CopyFileW(package, copy, FALSE);

    const ATL::CStringW helper = common::JoinRootPath(root, kDriverHelperInRoot);
    if (::IsFileExist(helper))
    {
        m_reporter.SendText(ATL::CStringW(kUnpackingHelperText) + helper);
        if (!common::ExtractZipArchive(helper, FolderOf(helper)))
            SetupLog(hub::LogLevel::Warn, L"could not unpack " + std::wstring(helper));
    }
    if (!::IsFileExist(package)) return;

    SetProgress(Advanced(m_state.install.nProgress.load(), 100), ATL::CStringW());
    const int msiState = ::GetServiceState(names::kMsiService);
    if (msiState != SERVICE_RUNNING && msiState != -1) ::suplibOsStartService(names::kMsiService);

    const DWORD bound = MsiexecWaitMs();
    ATL::CStringW parameters;
    parameters.Format(L"/x \"%s\" /qn REBOOT=SUPPRESS", package.GetString());
    common::unique_handle removal;
    if (StartMsiexec(parameters, removal)) WaitForTool(removal, L"msiexec /x", bound);

    parameters.Format(L"/i \"%s\" INSTALLDIR=\"%s\" /qn REBOOT=SUPPRESS", copy.GetString(), installFolder.GetString());
    common::unique_handle install;
    StartMsiexec(parameters, install);
    SetProgress(Advanced(m_state.install.nProgress.load(), 50), ATL::CStringW());
    m_reporter.SendText(kRegisteringText);
    WaitForTool(install, L"msiexec /i", bound);

    const int driverState = ::GetServiceState(names::kVBoxDriverService);
    if (driverState == SERVICE_START_PENDING || driverState == SERVICE_STOP_PENDING)
        SetupLog(hub::LogLevel::Debug, L"vbox must be started!");
}

void CInstallThread::RunSignTool()
{
    if (!Is64BitWindows()) return;
    const ATL::CStringW tool = common::JoinRootPath(m_job.strInstallRoot, kSignToolInRoot);
    const ATL::CStringW folder = common::JoinRootPath(m_job.strInstallRoot, kSignToolFolderInRoot);
    // A missing program would make the shell show an error to the user.
    if (!::IsFileExist(tool))
    {
        SetupLog(hub::LogLevel::Warn, L"SignTool is missing: " + std::wstring(tool));
        return;
    }
    common::unique_handle process;
    if (!common::ShellStart(tool, kSignToolParameters, nullptr, SW_HIDE, folder, nullptr, &process))
    {
        SetupLog(hub::LogLevel::Warn, L"SignTool did not start, error " + std::to_wstring(::GetLastError()));
        return;
    }
    WaitForTool(process, L"SignTool", SignToolWaitMs());
}

void CInstallThread::RunBstInstHelper()
{
    const ATL::CStringW helper =
        common::JoinRootPath(m_job.strInstallRoot, Is64BitWindows() ? kInstHelper64InRoot : kInstHelper32InRoot);
    if (!::IsFileExist(helper)) return;
    if (!common::ShellStart(helper, nullptr, ElevatedVerb(), SW_HIDE, nullptr, nullptr))
        SetupLog(hub::LogLevel::Warn, L"the BlueStacks install helper did not start, error " +
                                          std::to_wstring(::GetLastError()));
}

void CInstallThread::InstallRuntime(const RuntimePackage& runtime)
{
    if (::IsMsiProductInstalled(runtime.displayName)) return;
    const ATL::CStringW archive = common::JoinRootPath(m_job.strInstallRoot, runtime.archiveInRoot);
    if (::IsFileExist(archive) && !common::ExtractZipArchive(archive, FolderOf(archive)))
        SetupLog(hub::LogLevel::Warn, L"could not unpack " + std::wstring(archive));
    const ATL::CStringW installer = common::JoinRootPath(m_job.strInstallRoot, runtime.installerInRoot);
    if (::IsFileExist(installer)) ExecuteAsAdmin(installer, L"/q", FALSE, TRUE);
}

void CInstallThread::InstallVcRedist()
{
    InstallRuntime(kRuntimeX86);
    // The 64-bit runtime serves the VirtualBox-based engine only.
    if (Is64BitWindows() && m_job.mgrtype == names::kMgrTypeVirtualBox) InstallRuntime(kRuntimeX64);
}

void CInstallThread::RegisterPagectl()
{
    const ATL::CStringW source = common::JoinRootPath(m_job.strInstallRoot, kPagectlInRoot);
    if (!::IsFileExist(source)) return;
    const ATL::CStringW copy = common::SystemToolPath(kPagectlName);
    const ATL::CStringW regsvr32 = common::SystemToolPath(L"regsvr32.exe");
    if (copy.IsEmpty() || regsvr32.IsEmpty())
    {
        SetupLog(hub::LogLevel::Warn, L"the system folder is unknown: the web page plug-in is not registered");
        return;
    }
    if (!::CopyFileW(source, copy, FALSE))
        SetupLog(hub::LogLevel::Warn, L"could not copy the web page plug-in into the system folder, error " +
                                          std::to_wstring(::GetLastError()));
    // Quoted: a renamed system folder may hold blanks.
    ExecuteAsAdmin(regsvr32, ATL::CStringW(L"/s ") + common::QuoteArg(copy), TRUE, FALSE);
}

} // namespace installdesk
