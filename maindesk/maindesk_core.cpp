#include "maindesk/maindesk_core.h"

#include "common/ini.h"
#include "common/module_path.h"
#include "common/os_version.h"
#include "maindesk/maindesk_settings.h"

std::atomic<CMaindeskCore*> CMaindeskCore::s_instance{nullptr};
std::atomic<bool> CMaindeskCore::s_vistaOrLater{false};

CMaindeskCore::CMaindeskCore()
{
    s_instance.store(this);
    m_hostPath = common::GetModulePath(nullptr);
    m_configPath = common::HostRelativePath(names::kConfigIniBesideModule);
    m_appDataFolder = common::HostRelativePath(L"..\\..\\AppData");
    m_startTick = ::GetTickCount();
}

HRESULT CMaindeskCore::FinalConstruct()
{
    // Logging, the hub window (untitled until INIT) and the command table.
    const HRESULT hr = HubObject::FinalConstruct();
    // Once logging is configured, so that a test setting it refuses is logged.
    maindesk::PrepareHubProcess();
    return hr;
}

void CMaindeskCore::FinalRelease()
{
    LOG4CPLUS_TRACE_METHOD(_Logger(), L"CMaindeskCore::FinalRelease");
    CMaindeskCore* self = this;
    s_instance.compare_exchange_strong(self, nullptr);
    HubObject::FinalRelease();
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

bool CMaindeskCore::OnPreTranslateMessage(const MSG&)
{
    return false; // no message is taken from the UI thread's stream yet
}

HRESULT CMaindeskCore::DeleteApp(const VARIANT&, const VARIANT&, VARIANT*)
{
    return S_OK;
}

HRESULT CMaindeskCore::UninstallInit(const VARIANT&, const VARIANT&, VARIANT*)
{
    s_vistaOrLater.store(IsVistaOrLater() != FALSE);
    SetHubTitle(maindesk::UninstallHubTitle());
    m_configPath = common::HostRelativePath(names::kConfigIniBesideModule);
    const int skin = common::ReadIniInt(m_configPath, names::kSectionSelector, names::kKeySkinType, 0);
    if (skin != 0) FireEvent(L"CustomSkin", CComVariant(skin));
    return S_OK;
}
