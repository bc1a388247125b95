#include "maindesk/maindesk_core.h"

#include "common/ini.h"
#include "common/module_path.h"
#include "common/os_version.h"
#include "common/typecrate_loader.h"
#include "maindesk/app_mgr.h"
#include "maindesk/download_receiver.h"
#include "maindesk/icon_queue.h"
#include "maindesk/info_mgr.h"
#include "maindesk/maindesk_settings.h"
#include "maindesk/shared/scriptbag_loader.h"
#include "maindesk/update_bridge.h"

#include "FileDownloadManager.h"

std::atomic<CMaindeskCore*> CMaindeskCore::s_instance{nullptr};
std::atomic<bool> CMaindeskCore::s_vistaOrLater{false};

CMaindeskCore::CMaindeskCore()
{
    s_instance.store(this);
    m_startTick = ::GetTickCount();
}

HRESULT CMaindeskCore::FinalConstruct()
{
    // Logging, the hub window (untitled until INIT) and the command table.
    const HRESULT hr = HubObject::FinalConstruct();
    // Once logging is configured, so that a test setting it refuses is logged.
    maindesk::PrepareHubProcess();
    // The host paths and the bus follow the settings, so they come after them.
    m_hostPath = maindesk::HostProgramPath();
    m_configPath = HostRelative(names::kConfigIniBesideModule);
    m_appDataFolder = HostRelative(L"..\\..\\AppData");
    // The phone client, before any phone worker can start.
    common::GuardedCall(L"FinalConstruct phone client", _Logger(), [this] {
        HubState().adb = std::make_unique<CAdb>(maindesk::PhoneAdbSetup());
        HubState().adb->SetAdbPath(HostRelative(names::kAdbBesideHost));
        return S_OK;
    });
    common::GuardedCall(L"FinalConstruct bus", _Logger(), [this] {
        m_bus = std::make_unique<CIpcChannel>(names::kPeerMainHub);
        return S_OK;
    });
    LoadDependDlls();
    maindesk::CScriptbagLoader::Instance().AddHub();
    // The hub's first call into the download engine, on this (the UI) thread:
    // the engine lives here and reports here.
    CFileDownloadManager::GetDownloadTempPath();
    common::GuardedCall(L"FinalConstruct picture downloader", _Logger(), [this] {
        m_picDownload = new maindesk::CPicDownload(
            ConfigFilesNow(), [this](const maindesk::TabLayout& layout, bool takeVersion) {
                MergeTabLayout(layout, takeVersion);
            });
        return S_OK;
    });
    WireManagers();
#if defined(DESKSHELL_HUB_TEST_HOOKS)
    // After the managers filled their slots: the recorders replace them.
    if (!maindesk::MaindeskTest().hookLog.empty()) maindesk::RecordHookCalls(m_hooks, maindesk::MaindeskTest().hookLog);
#endif
    return hr;
}

// The managers take commands before INIT: they are wired here, on the UI
// thread. The configuration's static address reaches the game information
// manager at INIT and after each service run.
void CMaindeskCore::WireManagers()
{
    m_hooks.imeiReply = [this](const std::string& body) { StoreImeiReply(body); };
    maindesk::CInfoMgr& info = maindesk::GetInfoMgr();
    info.SetHub(Shared(), &m_hooks);
    info.SetBaseFolder(m_appDataFolder);
    m_hooks.registerLocalApk = [](const CStringW& apkPath) {
        maindesk::GetInfoMgr().RegisterLocalApk(maindesk::GetLocalApkInfo(apkPath), apkPath);
    };
    m_hooks.downloadLoadingPage = [](const CStringW& url, const CStringW& target) {
        maindesk::GetInfoMgr().RequestLoadingPage(url, target);
    };
    OnConfigApplied([this] { maindesk::GetInfoMgr().SetStaticUrl(m_urlConfig.static_url); });
    maindesk::HubDownloadForwarder().Attach(this);
    WireAppDownloads();
}

// The app download manager and the icon queue: their hub and folder now, their
// addresses with each configuration; the calls that waited for a service run
// are replayed after it.
void CMaindeskCore::WireAppDownloads()
{
    maindesk::CAppMgr& apps = maindesk::GetAppMgr();
    apps.SetHub(this);
    apps.SetBaseFolder(m_appDataFolder);
    maindesk::CIconQueue& icons = maindesk::GetIconQueue();
    icons.SetBaseFolder(m_appDataFolder);
    icons.Start(Shared());
    m_hooks.addApp = [](const CStringW& target, int flag) { maindesk::GetAppMgr().AddApp(target, flag); };
    m_hooks.enqueueIcon = [](const CStringW& id, const CStringW& icon) { maindesk::GetIconQueue().Enqueue(id, icon); };
    m_hooks.downloadGame = [](const CStringW& id, const CStringW& relative) {
        maindesk::GetAppMgr().DownloadGame(id, relative);
    };
    m_hooks.markDownloaded = [](const CStringW& id) { maindesk::GetAppMgr().MarkDownloaded(id); };
    OnConfigApplied([this] {
        maindesk::GetAppMgr().SetDownUrl(m_urlConfig.down_url);
        maindesk::GetIconQueue().SetPicUrl(m_urlConfig.pic_url);
        maindesk::GetAppMgr().ReplayAddApps();
    });
}

void CMaindeskCore::FinalRelease()
{
    LOG4CPLUS_TRACE_METHOD(_Logger(), L"CMaindeskCore::FinalRelease");
    CMaindeskCore* self = this;
    s_instance.compare_exchange_strong(self, nullptr);
    // Workers waiting for outside programs stop waiting; reports find no hub.
    ::SetEvent(HubState().released.get());
    maindesk::HubDownloadForwarder().Detach(this);
    ReleaseBossKey();
    m_agentClientUse.Release();
    DetachPlayerLink();
    // Codes arriving from now on are dropped. The state lets go of the hub
    // before the channel closes: a bus thread waiting in its hand-over to this
    // thread is let through by Close and finds nothing left to fire.
    GetUpdateMgr().Disconnect(this);
    Shared()->Detach();
    if (m_bus) m_bus->Close();
    if (m_picDownload) m_picDownload->Detach();
    maindesk::GetInfoMgr().Detach(Shared().get());
    maindesk::GetAppMgr().Detach(this);
    // After the state let go of the hub: a 1028 the worker sends now fails at once.
    maindesk::GetIconQueue().Detach(Shared().get());
    HubObject::FinalRelease();
    maindesk::CScriptbagLoader::Instance().ReleaseHub();
    if (m_typecrateUse) UnloadTypecrateDll();
    m_typecrateUse = false;
}

void CMaindeskCore::LoadDependDlls()
{
    m_typecrateUse = LoadTypecrateDll(HostRelative(L"..\\typecrate.dll"));
    if (!m_typecrateUse) LOG_WARN(L"load typecrate.dll failed.");
}

maindesk::CommandContext CMaindeskCore::Context() const
{
    maindesk::CommandContext context;
    context.hostPath = m_hostPath;
    context.configPath = m_configPath;
    context.commandLine = ::GetCommandLineW();
    context.engineType = m_engineType;
    context.expressType = m_expressType;
    context.mainTitle = maindesk::MainHubTitle();
    context.updateTitle = maindesk::UpdateHubTitle();
    context.killMainWaitMs = maindesk::KillMainWaitMs();
    context.logClass = kHubSettings.className;
    return context;
}

HRESULT CMaindeskCore::DeleteApp(const VARIANT&, const VARIANT&, VARIANT*)
{
    return S_OK;
}

HRESULT CMaindeskCore::UninstallInit(const VARIANT&, const VARIANT&, VARIANT*)
{
    s_vistaOrLater.store(IsVistaOrLater() != FALSE);
    SetHubTitle(maindesk::UninstallHubTitle());
    m_configPath = HostRelative(names::kConfigIniBesideModule);
    const int skin = common::ReadIniInt(m_configPath, names::kSectionSelector, names::kKeySkinType, 0);
    if (skin != 0) FireEvent(L"CustomSkin", CComVariant(skin));
    return S_OK;
}
