// VirtualBox support: the support installer from the product's VIDov folder
// when VirtualBox is missing (INIT), the driver step ZOvud.cmd, the
// environment notices of other programs, and the processor's name for the UI.
// Workers never fire events: the installer posts to the hub window, ZOvud
// hands its event back. Every wait for an outside program is bounded, and the
// hub's release ends the installer's waits.
#include "maindesk/maindesk_core.h"

#include <shlwapi.h>

#include <atlconv.h>

#include "common/elevated_launch.h"
#include "common/file_io.h"
#include "common/os_version.h"
#include "common/sys_info.h"
#include "common/sys_util.h"
#include "maindesk/maindesk_settings.h"

namespace
{
// Relative to the host program: the product root's VIDov folder, and the
// driver step beside the host program.
constexpr wchar_t kSupportZip[] = L"..\\..\\VIDov\\VIDovHelper.zip";
constexpr wchar_t kInstallerX64[] = L"..\\..\\VIDov\\VBoxInstHelperX64.exe";
constexpr wchar_t kInstallerX86[] = L"..\\..\\VIDov\\VBoxInstHelperX86.exe";
constexpr wchar_t kZOvudScript[] = L"..\\ZOvud.cmd";
constexpr DWORD kPollMs = 500;

// Sleeps `ms` unless the hub is released first: true when it was.
bool ReleasedWithin(MaindeskShared& shared, DWORD ms)
{
    return ::WaitForSingleObject(shared.released.get(), ms) == WAIT_OBJECT_0;
}

void PostToHubWindow(MaindeskShared& shared, UINT message)
{
    if (shared.Reachable()) ::PostMessageW(shared.Window(), message, 0, 0);
}
} // namespace

// INIT step 15, when VirtualBox is missing: one installer worker per hub.
void CMaindeskCore::StartVBoxInstaller()
{
    MaindeskShared& shared = HubState();
    if (shared.installerRunning.exchange(true))
    {
        LOG_INFO(L"support installer: already running");
        return;
    }
    const CStringW zip = HostRelative(kSupportZip);
    const CStringW installer = HostRelative(Is64BitWindows() ? kInstallerX64 : kInstallerX86);
    const HRESULT hr = StartWorker([zip, installer](MaindeskShared& state) {
        const auto done = common::scope_exit([&] { state.installerRunning.store(false); });
        RunVBoxInstaller(state, zip, installer);
    });
    if (FAILED(hr))
    {
        shared.installerRunning.store(false);
        LOG_ERROR(L"support installer: no worker (0x" << std::hex << hr << L")");
    }
}

// On the worker: the zip may come later (the installer shell unpacks it);
// 1036 once the installer runs, 1037 when it has ended. Released: no event.
void CMaindeskCore::RunVBoxInstaller(MaindeskShared& shared, const CStringW& zip, const CStringW& installer)
{
    while (!IsFileExist(zip))
        if (ReleasedWithin(shared, kPollMs)) return;
    if (!CSysUtil::GetInstance().UnzipAll(std::string(CW2A(zip, CP_THREAD_ACP))))
        LOG_WARN(L"support installer: cannot unpack " << zip.GetString());
    if (!IsFileExist(installer))
    {
        LOG_INFO(L"support installer: no " << installer.GetString());
        return;
    }
    HANDLE started = ExecuteAsAdminEx(installer, L"", FALSE);
    common::unique_handle process(started == INVALID_HANDLE_VALUE ? nullptr : started);
    if (!process) process = FindInstallerProcess(shared, ::PathFindFileNameW(installer));
    if (!process) return;

    PostToHubWindow(shared, WM_VT_INSTALL_SHOWN);
    const HANDLE waits[] = {process.get(), shared.released.get()};
    const DWORD result = ::WaitForMultipleObjects(2, waits, FALSE, maindesk::InstallerWaitMs());
    if (result == WAIT_OBJECT_0 + 1) return;
    if (result != WAIT_OBJECT_0) LOG_WARN(L"support installer: still running after its bound, not waited for");
    PostToHubWindow(shared, WM_VT_INSTALL_DONE);
}

// The shell gave no process handle: the installer is looked for by name,
// within the bound.
common::unique_handle CMaindeskCore::FindInstallerProcess(MaindeskShared& shared, const wchar_t* name)
{
    const DWORD start = ::GetTickCount();
    for (;;)
    {
        LOG_DEBUG(L"Find VBoxInstHelper Loop");
        const DWORD pid = CSysUtil::GetInstance().GetProcessIdByName(name);
        if (pid != 0)
        {
            common::unique_handle process(::OpenProcess(SYNCHRONIZE, FALSE, pid));
            if (process) return process;
        }
        if (::GetTickCount() - start >= maindesk::InstallerFindMs())
        {
            LOG_WARN(L"support installer: " << name << L" not found running");
            return common::unique_handle();
        }
        if (ReleasedWithin(shared, kPollMs)) return common::unique_handle();
    }
}

// Runs ZOvud.cmd beside the host program on a worker; `held` (may be null) is
// the checked driver package, kept unwritable until the run has ended.
void CMaindeskCore::StartZOvud(std::shared_ptr<common::unique_hfile> held)
{
    const CStringW script = HostRelative(kZOvudScript);
    const HWND owner = HubWindow();
    const DWORD bound = maindesk::ZOvudWaitMs();
    const HRESULT hr = StartWorker([script, owner, bound, held](MaindeskShared& shared) {
        LOG_INFO(L"begin");
        // A missing script is not handed to the shell, which would answer
        // with a message box on this thread.
        common::unique_handle process;
        if (IsFileExist(script) && common::ShellStart(script, nullptr, nullptr, SW_HIDE, nullptr, owner, &process) &&
            process)
        {
            if (::WaitForSingleObject(process.get(), bound) != WAIT_OBJECT_0)
                LOG_WARN(L"ZOvud still running after its bound");
        }
        else
        {
            LOG_WARN(L"ZOvud not started: " << script.GetString());
        }
        if (held) held->reset();
        hub::FireFromAnyThread(shared, CComBSTR(L"UpDriverProgress"), CComVariant(1.0f), CComVariant(2));
        LOG_INFO(L"end.");
    });
    if (FAILED(hr)) LOG_ERROR(L"ZOvud: no worker (0x" << std::hex << hr << L")");
}

HRESULT CMaindeskCore::OnRequestExecuteZOvud(const VARIANT&, const VARIANT&, VARIANT*)
{
    LOG_INFO(L"begin");
    StartZOvud(nullptr);
    LOG_INFO(L"end.");
    return S_OK;
}

// INIT step 16.
void CMaindeskCore::CheckProcessor()
{
    Fire(L"SetCpu", CComVariant(GetCpuName().GetString()));
}

LRESULT CMaindeskCore::OnVtInstallShown(UINT, WPARAM, LPARAM, BOOL&)
{
    Fire(L"ShowVTInst");
    return 0;
}

LRESULT CMaindeskCore::OnVtInstallDone(UINT, WPARAM, LPARAM, BOOL&)
{
    Fire(L"EndVTInst");
    return 0;
}

LRESULT CMaindeskCore::OnVtReInstall(UINT, WPARAM, LPARAM, BOOL&)
{
    Fire(L"OnVTReInstall");
    return 0;
}

LRESULT CMaindeskCore::OnShowRuntimeLib(UINT, WPARAM, LPARAM, BOOL&)
{
    Fire(L"ShowRunTimeLibWnd");
    return 0;
}
