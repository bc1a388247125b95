#include "removaldesk/uninstall_core.h"

#include "common/ini.h"
#include "common/module_path.h"
#include "common/os_version.h"
#include "common/stat_report.h"
#include "removaldesk/removaldesk_settings.h"
#include "removaldesk/uninstall_steps.h"

#include <shellapi.h>

#include <mutex>

namespace
{
// The engine type is the library's, shared by every hub object in the process.
std::mutex g_engineLock;
CStringW g_engineType;

bool HostHasSwitch(const wchar_t* name)
{
    int count = 0;
    LPWSTR* args = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (!args) return false;
    bool found = false;
    for (int i = 1; i < count && !found; ++i) found = ::wcscmp(args[i], name) == 0;
    ::LocalFree(args);
    return found;
}
} // namespace

CUninstallCore::CUninstallCore()
{
    m_hostPath = common::GetModulePath(nullptr);
    m_configPath = common::HostRelativePath(names::kConfigIniBesideModule);
}

HRESULT CUninstallCore::FinalConstruct()
{
    const HRESULT hr = HubObject::FinalConstruct();
    removaldesk::PrepareHubProcess();
    return hr;
}

CStringW CUninstallCore::EngineType()
{
    std::lock_guard<std::mutex> lock(g_engineLock);
    return g_engineType;
}

maindesk::CommandContext CUninstallCore::Context() const
{
    maindesk::CommandContext context;
    context.hostPath = m_hostPath;
    context.configPath = m_configPath;
    context.commandLine = ::GetCommandLineW();
    context.mainTitle = removaldesk::MainHubTitle();
    context.logClass = kHubSettings.className;
    context.statCaller = kHubSettings.className;
    return context;
}

HRESULT CUninstallCore::Init(const VARIANT&, const VARIANT&, VARIANT*)
{
    // The configuration beside this library, not beside the host program.
    const CStringW type = common::ReadIniString(common::ModuleRelativePath(names::kConfigIniBesideModule),
                                                names::kSectionSelector, names::kKeyMgrType, L"0",
                                                names::kConfigValueChars);
    {
        std::lock_guard<std::mutex> lock(g_engineLock);
        g_engineType = type;
    }
    FireEvent(L"Init", CComVariant(HostHasSwitch(names::kUninstallerHiddenSwitch)));
    return S_OK;
}

HRESULT CUninstallCore::Uninit(const VARIANT&, const VARIANT&, VARIANT*)
{
    return S_OK;
}

HRESULT CUninstallCore::Trace(const VARIANT& param1, const VARIANT& param2, VARIANT* result)
{
    return maindesk::Trace(Context(), param1, param2, result);
}

HRESULT CUninstallCore::CheckDeskshellExist(const VARIANT& param1, const VARIANT& param2, VARIANT* result)
{
    return maindesk::CheckEnv(Context(), param1, param2, result);
}

HRESULT CUninstallCore::KillDeskshellProcess(const VARIANT&, const VARIANT&, VARIANT*)
{
    removaldesk::WorkerJob job;
    job.context = Context();
    return StartWorker([job](CUninstallCoreState& state) {
        removaldesk::CloseMainProgram(job);
        hub::SendToHub(state, state.killDone, KillDone{});
    });
}

HRESULT CUninstallCore::Feedback(const VARIANT& param1, const VARIANT& param2, VARIANT* result)
{
    const HRESULT hr = maindesk::Feedback(Context(), param1, param2, result);
    if (hr == S_OK) ::OutputDebugStringW(L"Feedback..\n");
    return hr;
}

HRESULT CUninstallCore::AddStat(const VARIANT& param1, const VARIANT& param2, VARIANT* result)
{
    return maindesk::AddStat(Context(), param1, param2, result);
}

HRESULT CUninstallCore::StartUninstall(const VARIANT& param1, const VARIANT& param2, VARIANT*)
{
    removaldesk::WorkerJob job;
    job.keep = removaldesk::KeepFlag(param1);
    // The text argument is read and has no effect.
    (void)hub::ArgText(param2);
    CUninstallCoreState& state = HubState();
    if (state.uninstalling.exchange(true))
    {
        removaldesk::UninstallLog(hub::LogLevel::Warn, L"STARTUNINSTALL while an uninstallation runs: ignored");
        return S_OK;
    }
    job.context = Context();
    job.moduleDir = GetModuleDir();
    job.engineType = EngineType();
    job.vistaOrLater = IsVistaOrLater() != FALSE;
    const HRESULT hr = StartWorker([job](CUninstallCoreState& s) {
        removaldesk::RemoveInstallation(job);
        s.uninstalling.store(false);
        hub::SendToHub(s, s.uninstallDone, UninstallDone{job.keep});
    });
    if (FAILED(hr)) state.uninstalling.store(false);
    return hr;
}

HRESULT CUninstallCore::DeleteSelf(const VARIANT& param1, const VARIANT&, VARIANT*)
{
    const bool keep = removaldesk::KeepFlag(param1);
    // What the statistics reporter still holds goes out before this process is ended.
    CStatMgrReport::GetInstance().WaitSendFinish();
    ::OutputDebugStringW(L"DeleteSelf..\n");
    removaldesk::HandOverToSecondStage(m_hostPath, keep, IsVistaOrLater() != FALSE);
    return S_OK;
}

HRESULT CUninstallCore::GetConfig(const VARIANT& param1, const VARIANT& param2, VARIANT* result)
{
    return maindesk::GetConfig(Context(), names::kSectionSetting, param1, param2, result);
}

void CUninstallCore::OnUninstallDone(UninstallDone& item)
{
    CComVariant spared(static_cast<ULONG>(item.spared ? 1 : 0));
    spared.vt = VT_UI4;
    FireEvent(L"UninstallComplete", spared);
}

void CUninstallCore::OnKillDone(KillDone&)
{
    FireEvent(L"KillProcessComplete");
}
