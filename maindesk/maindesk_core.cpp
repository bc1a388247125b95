#include "maindesk/maindesk_core.h"

#include "common/ini.h"
#include "common/module_path.h"
#include "common/os_version.h"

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
    return HubObject::FinalConstruct();
}

void CMaindeskCore::FinalRelease()
{
    LOG4CPLUS_TRACE_METHOD(_Logger(), L"CMaindeskCore::FinalRelease");
    CMaindeskCore* self = this;
    s_instance.compare_exchange_strong(self, nullptr);
    HubObject::FinalRelease();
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
    SetHubTitle(names::kMainHubUninstallWindowTitle);
    m_configPath = common::HostRelativePath(names::kConfigIniBesideModule);
    const int skin = common::ReadIniInt(m_configPath, names::kSectionSelector, names::kKeySkinType, 0);
    if (skin != 0) FireEvent(L"CustomSkin", CComVariant(skin));
    return S_OK;
}
