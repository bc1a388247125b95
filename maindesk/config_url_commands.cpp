// The configuration-URL service of the main hub: the cached and shipped
// configuration at INIT, and a fresh answer from the service on a worker at
// INIT and at REGETURL. The worker only fetches and parses; every change of the
// configuration, every file written, every download asked for and every event
// happens on the hub's thread, which owns the configuration and the download
// engine.
#include "maindesk/maindesk_core.h"

#include "common/config_service.h"
#include "common/typecrate_wrapper.h"
#include "maindesk/maindesk_settings.h"
#include "maindesk/shared/script_value_builder.h"

namespace
{

using maindesk::TabItem;
using maindesk::TabLayout;

} // namespace

maindesk::ConfigFiles CMaindeskCore::ConfigFilesNow() const
{
    maindesk::ConfigFiles files;
    files.moduleFolder = maindesk::HubModuleFolder();
    files.localUrlFile = HostRelative(L"..\\LocalConfig\\url_config.js");
    return files;
}

// INIT step 2: the cache, then what the product ships for what it lacks; the UI
// gets both events even when everything is empty.
void CMaindeskCore::LoadConfigAtInit()
{
    const maindesk::ConfigFiles files = ConfigFilesNow();
    m_urlConfig = maindesk::UrlConfig();
    maindesk::LoadUrlCache(files, m_urlConfig);
    if (m_urlConfig.url_version.IsEmpty())
    {
        Json::Value local;
        if (maindesk::ParseLocalConfigURL(files.localUrlFile, local) && local.isObject())
            maindesk::TakeLocalUrlSet(local, m_urlConfig);
        maindesk::SaveUrlSet(files, m_urlConfig);
    }
    if (m_urlConfig.tab_version.IsEmpty())
    {
        maindesk::LoadLocalLayout(files, m_urlConfig);
        maindesk::SaveTabLayout(files, m_urlConfig);
    }
    FireSetUrl();
    FireInitLayout();
    RunConfigAppliedHooks();
}

// INIT step 8.
void CMaindeskCore::StartConfigUrlRequest()
{
    CMaindeskCore* hub = this;
    const maindesk::ConfigFiles files = ConfigFilesNow();
    const CStringW service = maindesk::ConfigServiceUrl();
    const CStringW checksum = maindesk::ConfigChecksum();
    const HRESULT hr = StartWorker([hub, files, service, checksum](MaindeskShared& shared) {
        RequestConfigURL(shared, hub, files, service, checksum);
    });
    if (FAILED(hr)) LOG_ERROR(L"configuration request: no worker (0x" << std::hex << hr << L")");
}

HRESULT CMaindeskCore::ReGetUrl(const VARIANT&, const VARIANT&, VARIANT*)
{
    StartConfigUrlRequest();
    return S_OK;
}

// On a worker: one run at a time, fetched and parsed here, applied on the hub's
// thread (never, when the hub is gone by then).
void CMaindeskCore::RequestConfigURL(MaindeskShared& shared, CMaindeskCore* hub, const maindesk::ConfigFiles& files,
                                     const CStringW& service, const CStringW& checksum)
{
    std::lock_guard<std::mutex> oneRun(shared.configRuns);
    const CStringW url = maindesk::BuildConfigRequestUrl(service);
    Json::Value document;
    if (!maindesk::ParseConfigURL(common::FetchToInternetCache(url), document, checksum))
    {
        LOG4CPLUS_ERROR(_Logger(), L"ParseConfigURL false,url:" << common::LogSafe(url.GetString()));
        if (!maindesk::ParseLocalConfigURL(files.localUrlFile, document)) return;
    }
    const HRESULT hr = hub::RunOnHubThread(shared, [hub, &document] { hub->ApplyConfigReply(document); });
    if (hr != S_OK) LOG4CPLUS_INFO(_Logger(), L"configuration reply not applied: the hub is gone or busy");
}

// The reply's steps on the hub's thread: a newer tab layout goes to the
// picture downloader, the addresses are taken and cached, the configuration is
// marked loaded, and the loading page is asked for.
void CMaindeskCore::ApplyConfigReply(const Json::Value& document)
{
    const maindesk::ConfigFiles files = ConfigFilesNow();
    const Json::Value& remote = document.isObject() ? document["remoteconfig"] : Json::Value::nullSingleton();
    if (remote.isObject())
    {
        TabLayout& layout = m_picDownload->Layout();
        if (remote["tab_version"].isString()) layout.tab_version = common::JsonText(remote["tab_version"]);
        const Json::Value& tabs = remote["tabs"];
        if (maindesk::IsNewerVersion(layout.tab_version, m_urlConfig.tab_version) && tabs.isArray())
        {
            // A run starts from this reply's tabs alone.
            layout.tabs.clear();
            for (const Json::Value& element : tabs)
            {
                if (!element.isObject()) continue;
                TabItem tab;
                tab.act_type = common::JsonText(element["act"]);
                tab.pic_url = common::JsonText(element["pic"]);
                layout.tabs.push_back(tab);
            }
            m_picDownload->DownloadTabPictures();
        }
    }
    if (document.isObject())
    {
        maindesk::TakeReplyUrlSet(document, m_urlConfig);
        maindesk::SaveUrlSet(files, m_urlConfig);
    }
    m_imeiServiceUrl = m_urlConfig.imei_url;
    m_configLoaded = 1;
    RunConfigAppliedHooks();
    if (m_expressType == 0 && !m_urlConfig.loading_url.IsEmpty())
    {
        CStringW target;
        if (!maindesk::LoadingPageTarget(files.moduleFolder, m_urlConfig.loading_url, target))
            LOG_WARN(L"loading page " << common::LogSafe(m_urlConfig.loading_url.GetString())
                                      << L": no file name to save it under");
        else if (m_hooks.downloadLoadingPage)
            m_hooks.downloadLoadingPage(m_urlConfig.loading_url, target);
        else
            LOG_DEBUG(L"loading page: not downloaded in this build");
    }
    FireSetUrl();
}

int CMaindeskCore::MergeTabLayout(const TabLayout& layout, bool takeVersion)
{
    TabLayout merged = layout;
    if (maindesk::IsNewerVersion(merged.tab_version, m_urlConfig.tab_version))
    {
        // A new tab without its picture yet keeps the one its action had.
        for (TabItem& tab : merged.tabs)
        {
            if (!tab.pic_path.IsEmpty()) continue;
            for (const TabItem& current : m_urlConfig.tabs)
            {
                if (current.act_type != tab.act_type) continue;
                tab.pic_path = current.pic_path;
                break;
            }
        }
        m_urlConfig.tabs = merged.tabs;
        if (takeVersion) m_urlConfig.tab_version = merged.tab_version;
    }
    maindesk::SaveTabLayout(ConfigFilesNow(), m_urlConfig);
    FireInitLayout();
    return 1;
}

void CMaindeskCore::FireSetUrl()
{
    tesk::sim_class::typecrate urls;
    const struct
    {
        const char* name;
        const CStringW& value;
    } members[] = {
        {"hot_url", m_urlConfig.hot_url},         {"app_url", m_urlConfig.app_url},
        {"bbs_url", m_urlConfig.bbs_url},         {"recommend_url", m_urlConfig.recommend_url},
        {"faq_url", m_urlConfig.faq_url},         {"video_url", m_urlConfig.video_url},
        {"help_url", m_urlConfig.help},
    };
    for (const auto& m : members) urls.GetMapItem(m.name).SetText(m.value.GetString());
    maindesk::CScriptValueBuilder builder;
    Fire(L"SetURL", builder.ToScriptValue(urls));
}

void CMaindeskCore::FireInitLayout()
{
    tesk::sim_class::typecrate layout;
    layout.GetMapItem("TotalCounts").PutValue(CComVariant(static_cast<long>(m_urlConfig.tabs.size()), VT_I4));
    for (size_t i = 0; i < m_urlConfig.tabs.size(); ++i)
    {
        CStringA key;
        key.Format("tabindex%d", static_cast<int>(i));
        tesk::sim_class::typecrate tab = layout.GetMapItem(key.GetString());
        tab.GetMapItem("act_type").SetText(m_urlConfig.tabs[i].act_type.GetString());
        tab.GetMapItem("pic_path").SetText(m_urlConfig.tabs[i].pic_path.GetString());
    }
    maindesk::CScriptValueBuilder builder;
    Fire(L"InitLayout", builder.ToScriptValue(layout));
}

void CMaindeskCore::OnConfigApplied(std::function<void()> hook)
{
    m_configAppliedHooks.push_back(std::move(hook));
}

void CMaindeskCore::RunConfigAppliedHooks()
{
    for (const auto& hook : m_configAppliedHooks)
        common::GuardedCall(L"configuration applied", _Logger(), [&] {
            hook();
            return S_OK;
        });
}
