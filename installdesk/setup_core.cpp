#include "installdesk/setup_core.h"

#include "common/elevated_launch.h"
#include "common/file_mgr.h"
#include "common/handles.h"
#include "common/ini.h"
#include "common/module_path.h"
#include "common/order_event.h"
#include "common/os_version.h"
#include "common/product_registry.h"
#include "common/special_folders.h"
#include "common/stat_report.h"
#include "common/sys_info.h"
#include "installdesk/install_thread.h"
#include "installdesk/installdesk_settings.h"
#include "installdesk/setup_reporter.h"

#include <shellapi.h>
#include <shlwapi.h>

#include <cwchar>

namespace installdesk
{

bool IsInstallFolderText(const ATL::CStringW& folder)
{
    if (folder.GetLength() < 3) return false;
    const wchar_t drive = folder[0];
    if (!((drive >= L'A' && drive <= L'Z') || (drive >= L'a' && drive <= L'z')) || folder[1] != L':' ||
        folder[2] != L'\\')
        return false;
    for (int i = 3; i < folder.GetLength(); ++i)
    {
        const wchar_t ch = folder[i];
        if (ch < 0x20 || std::wcschr(L"<>:\"|?*", ch)) return false;
    }
    return true;
}

int CheckInstallFolder(ATL::CStringW folder)
{
    if (folder.IsEmpty() || folder.GetLength() >= MAX_PATH) return 0;
    wchar_t root[MAX_PATH] = {};
    ::wcsncpy(root, folder, MAX_PATH - 1);
    ::PathStripToRootW(root);
    if (!std::wcsstr(root, L":\\") || !DriveRootExists(root[0])) return 0;

    if (folder[folder.GetLength() - 1] != L'\\') folder += L'\\';
    // Wide all the way, so a folder outside the ANSI code page is made as named.
    if (!common::CreateFolderPath(folder)) return 0;

    const ULONGLONG freeKiB = GetDriveFreeSize(::PathGetDriveNumberW(folder), TRUE);
    return (freeKiB >> 20) < 2 ? -1 : 1;
}

} // namespace installdesk

using installdesk::SetupLog;

namespace
{
// The root of the system folder ("C:\"), with its backslash.
ATL::CStringW SystemRoot()
{
    wchar_t system[MAX_PATH] = {};
    const UINT n = ::GetSystemDirectoryW(system, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return ATL::CStringW();
    ::PathStripToRootW(system);
    ATL::CStringW root(system);
    if (!root.IsEmpty() && root[root.GetLength() - 1] != L'\\') root += L'\\';
    return root;
}

ATL::CStringW DefaultInstallRoot(bool systemFallback)
{
    if (installdesk::DriveRootExists(L'D')) return ATL::CStringW(L"D:\\") + installdesk::kDefaultInstallFolder;
    if (!systemFallback || installdesk::DriveRootExists(L'C'))
        return ATL::CStringW(L"C:\\") + installdesk::kDefaultInstallFolder;
    return SystemRoot() + installdesk::kDefaultInstallFolder;
}
} // namespace

CSetupCore::CSetupCore()
{
    installdesk::PrepareHubProcess();
    ipc = std::make_shared<CIpcChannel>(names::kPeerInstaller);
}

HRESULT CSetupCore::FinalConstruct()
{
    const HRESULT hr = HubObject::FinalConstruct();
    // The test build may give the window a title of the test's own.
    const ATL::CStringW title = installdesk::InstallerHubTitle();
    if (title != kHubSettings.windowTitle) SetHubTitle(title);
    const ATL::CStringW host = common::GetModulePath(nullptr);
    strHostDir = host.Left(host.ReverseFind(L'\\') + 1);
    return hr;
}

void CSetupCore::FinalRelease()
{
    HubObject::FinalRelease();
    // Wake the main program, which the installer may have hidden behind it.
    const ATL::CStringW mainTitle = installdesk::MainHubTitle();
    const DWORD bound = installdesk::ReleaseWakeMs();
    for (int attempt = 0; attempt < 10; ++attempt)
    {
        const HWND main = hub::FindHubWindow(mainTitle);
        if (main)
        {
            DWORD_PTR answer = 0;
            ::SendMessageTimeoutW(main, WM_ACTIVATE_MAIN_WND, 0, 0, SMTO_ABORTIFHUNG, bound, &answer);
        }
        ::Sleep(100);
        if (main) break;
    }
}

maindesk::CommandContext CSetupCore::Context() const
{
    maindesk::CommandContext context;
    context.hostPath = common::GetModulePath(nullptr);
    context.configPath = strConfigPath;
    context.commandLine = ::GetCommandLineW();
    context.engineType = installdesk::g_selector.mgrtype.load();
    context.expressType = installdesk::g_selector.Express.load();
    context.mainTitle = installdesk::MainHubTitle();
    context.logClass = kHubSettings.className;
    return context;
}

// ---------------------------------------------------------------------------
// INIT

void CSetupCore::RegisterBusHandlers()
{
    // The handlers run on the bus thread and hold the shared state only: once
    // the hub is gone they deliver nothing.
    const std::shared_ptr<installdesk::CSetupState> state = Shared();
    ipc->RegisterHandler(IPC_SETUP_TEXT, [state](ATL::CStringW text) {
        hub::PostToHub(*state, state->peerTexts, installdesk::TextItem{text});
    });
    ipc->RegisterHandler(IPC_SETUP_NEED_RESTART, [state](ATL::CStringW) {
        const HWND window = state->Window();
        if (window && state->Reachable()) ::PostMessageW(window, WM_SETUP_NEED_RESTART, 0, 0);
    });
}

void CSetupCore::ReadCommandLine()
{
    int count = 0;
    LPWSTR* args = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (!args) return;
    auto freeArgs = common::scope_exit([args] { ::LocalFree(args); });
    bool folderGiven = false;
    for (int i = 0; i < count; ++i)
    {
        const std::wstring arg = args[i];
        if (arg == names::kInstallerSilentSwitch)
        {
            bSilent = 1;
        }
        else if (arg == names::kInstallerFolderSwitch)
        {
            // "-ps" as the last argument names nothing.
            if (i + 1 >= count) continue;
            strInstallRoot = args[++i];
            if (strInstallRoot.IsEmpty() || strInstallRoot[strInstallRoot.GetLength() - 1] != L'\\')
                strInstallRoot += L'\\';
            folderGiven = true;
        }
        else if (arg == names::kInstallerStartAfterSwitch || arg == names::kInstallerStartAfterAltSwitch)
        {
            bStartAfterInstall = 1;
        }
        else if (arg == names::kInstallerNoPackageWaitSwitch)
        {
            bNoPackageWait = 1;
        }
    }
    if (!folderGiven) strInstallRoot = DefaultInstallRoot(false);
}

HRESULT CSetupCore::Init(const VARIANT&, const VARIANT&, VARIANT*)
{
    RegisterBusHandlers();

    strConfigPath = common::HostRelativePath(names::kConfigIniBesideModule);
    installdesk::g_selector.mgrtype.store(
        common::ReadIniInt(strConfigPath, names::kSectionSelector, names::kKeyMgrType, 0));
    installdesk::g_selector.SkinType.store(
        common::ReadIniInt(strConfigPath, names::kSectionSelector, names::kKeySkinType, 0));
    installdesk::g_selector.Express.store(
        common::ReadIniInt(strConfigPath, names::kSectionSelector, names::kKeyExpress, 0));
    strCustomize = common::ReadIniString(strConfigPath, names::kSectionSetting, names::kKeyCustomize,
                                         installdesk::kCustomizeDefault, names::kConfigValueChars);
    strProductName =
        strCustomize == names::kEditionSolen ? names::kSolenProductShortcutName : names::kProductShortcutName;

    CStatMgrReport::GetInstance().AddStat(L"2000", nullptr);
    FireEvent(L"CustomSkin", CComVariant(installdesk::g_selector.SkinType.load()));

    ReadCommandLine();
    FireEvent(L"ShowWnd", CComVariant(bSilent ? 1 : 0));
    if (bSilent && !strInstallRoot.IsEmpty())
    {
        const HRESULT hr = StartInstall(CComVariant(strInstallRoot), hub::EmptyArg(), nullptr);
        if (FAILED(hr))
            SetupLog(hub::LogLevel::Warn, L"silent install into " + std::wstring(strInstallRoot) +
                                              L" not started, error " + std::to_wstring(hr));
    }

    if (!strGameIcon.IsEmpty() && !strGameName.IsEmpty())
        FireEvent(L"SetGameInfo", CComVariant(strGameExtra), CComVariant(strGameName));
    return S_OK;
}

// ---------------------------------------------------------------------------
// Commands

HRESULT CSetupCore::StartInstall(const VARIANT& param1, const VARIANT&, VARIANT*)
{
    ATL::CStringW folder;
    HRESULT hr = hub::RequireText(param1, &folder);
    if (FAILED(hr)) return hr;
    if (!installdesk::IsInstallFolderText(folder))
    {
        SetupLog(hub::LogLevel::Warn, L"STARTINSTALL refused a folder that is not \"X:\\...\" or holds characters "
                                      L"invalid in a path");
        return E_INVALIDARG;
    }
    installdesk::InstallState& install = HubState().install;
    // One set of members and one progress: a second run would interleave them.
    if (install.running.load())
    {
        SetupLog(hub::LogLevel::Warn, L"STARTINSTALL while an installation runs: nothing started");
        return S_FALSE;
    }

    strInstallRoot = folder;
    if (strInstallRoot[strInstallRoot.GetLength() - 1] != L'\\') strInstallRoot += L'\\';
    strProgramDir = strInstallRoot + L"\\Program\\";
    strAppDataDir = strInstallRoot + L"\\AppData";

    installdesk::InstallJob job;
    job.strInstallRoot = strInstallRoot;
    job.strProgramDir = strProgramDir;
    job.strAppDataDir = strAppDataDir;
    job.strHostDir = strHostDir;
    job.mgrtype = installdesk::g_selector.mgrtype.load();
    job.SkinType = installdesk::g_selector.SkinType.load();
    job.Express = installdesk::g_selector.Express.load();
    job.strCustomize = strCustomize;
    job.strProductName = strProductName;
    job.strGameName = strGameName;
    job.strGameIcon = strGameIcon;
    job.bNoPackageWait = bNoPackageWait != 0;
    job.packageWaitMs = installdesk::PackageWaitMs();

    install.running.store(true);
    hr = StartWorker([job, channel = ipc](installdesk::CSetupState& state) {
        auto ended = common::scope_exit([&state] { state.install.running.store(false); });
        installdesk::CInstallThread(job, state, *channel).Run();
    });
    if (FAILED(hr))
    {
        install.running.store(false);
        SetupLog(hub::LogLevel::Error, L"the install thread did not start, error " + std::to_wstring(hr));
        return hr;
    }
    return S_OK;
}

HRESULT CSetupCore::GetDefaultDir(const VARIANT&, const VARIANT&, VARIANT* result)
{
    return hub::SetResult(result, CComVariant(DefaultInstallRoot(true)));
}

HRESULT CSetupCore::Cancel(const VARIANT&, const VARIANT&, VARIANT*)
{
    SetOrderEvent(names::kOrderInstallerUnpacking);
    if (!HubState().install.bFinished.load()) CStatMgrReport::GetInstance().AddStat(L"2002", nullptr);
    return S_OK;
}

HRESULT CSetupCore::CheckEnv(const VARIANT& param1, const VARIANT& param2, VARIANT* result)
{
    return maindesk::CheckEnv(Context(), param1, param2, result);
}

HRESULT CSetupCore::KillMainProc(const VARIANT& param1, const VARIANT& param2, VARIANT* result)
{
    return maindesk::KillMainProc(Context(), param1, param2, result);
}

HRESULT CSetupCore::StartProgram(const VARIANT&, const VARIANT&, VARIANT*)
{
    if (strInstallRoot.IsEmpty()) return S_OK;
    const ATL::CStringW program = common::JoinRootPath(strInstallRoot, names::kMainProgramInRoot);
    const ATL::CStringW folder = common::JoinRootPath(strInstallRoot, names::kProgramFolder);
    if (!common::ShellStart(program, nullptr, IsVistaOrLater() ? L"runas" : nullptr, SW_SHOW, folder, nullptr))
        SetupLog(hub::LogLevel::Warn, L"STARTPRO could not start " + std::wstring(program));
    return S_OK;
}

HRESULT CSetupCore::CheckPath(const VARIANT& param1, const VARIANT&, VARIANT* result)
{
    ATL::CStringW folder;
    const HRESULT hr = hub::RequireText(param1, &folder);
    if (FAILED(hr)) return hr;
    return hub::SetResult(result, CComVariant(installdesk::CheckInstallFolder(folder)));
}

HRESULT CSetupCore::RestartSystem(const VARIANT&, const VARIANT&, VARIANT*)
{
    // By its full path in the system folder, never through a command shell.
    const ATL::CStringW shutdown = common::SystemToolPath(L"shutdown.exe");
    if (shutdown.IsEmpty()) return S_OK;
    if (!common::ShellStart(shutdown, L"-r -t 0", nullptr, SW_HIDE, nullptr, nullptr))
        SetupLog(hub::LogLevel::Warn, L"RESTART could not start " + std::wstring(shutdown));
    return S_OK;
}

HRESULT CSetupCore::Trace(const VARIANT& param1, const VARIANT& param2, VARIANT* result)
{
    return maindesk::Trace(Context(), param1, param2, result);
}

HRESULT CSetupCore::Quit(const VARIANT&, const VARIANT&, VARIANT*)
{
    CStatMgrReport::GetInstance().WaitSendFinish(installdesk::kQuitStatWaitMs);
    return S_OK;
}

// ---------------------------------------------------------------------------
// Window messages

LRESULT CSetupCore::OnActivateMainWnd(UINT, WPARAM, LPARAM, BOOL&)
{
    if (!bSilent) FireEvent(L"ActiveMainWnd");
    return 0;
}

LRESULT CSetupCore::OnNeedRestart(UINT, WPARAM, LPARAM, BOOL&)
{
    FireEvent(L"NeedReStart");
    return 0;
}

LRESULT CSetupCore::OnSetupQuit(UINT, WPARAM, LPARAM, BOOL&)
{
    FireEvent(L"Quit");
    return 0;
}

void CSetupCore::OnSetupProgress(installdesk::ProgressItem& item)
{
    FireEvent(L"UpdateProcess", CComVariant(item.value));
}

void CSetupCore::OnSetupText(installdesk::TextItem& item)
{
    FireEvent(L"UpdateStr", CComVariant(item.text));
}

void CSetupCore::OnPeerText(installdesk::TextItem& item)
{
    FireEvent(L"UpdateStr", CComVariant(ATL::CStringW(installdesk::kInstallingPrefix) + item.text));
}

void CSetupCore::OnSetupFinished(installdesk::FinishToken&)
{
    FireEvent(L"SetupFinish");
    CreateBundleLinks();
    installdesk::CSetupReporter(HubState(), *ipc).SetProgress(1000, ATL::CStringW());
    if (bStartAfterInstall)
        ExecuteAsAdmin(common::JoinRootPath(strInstallRoot, names::kMainProgramInRoot), ::GetCommandLineW(), TRUE,
                       FALSE);
    if (bSilent) FireEvent(L"Quit");
}
