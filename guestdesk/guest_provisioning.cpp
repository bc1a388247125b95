// INIT's preparation of the guest: the shared launch image and custom
// configuration (on the hub's thread), and the configuration worker that
// provisions the guest's identity. The worker holds the hub's shared state,
// the identity provider and copies of the settings, never the hub object: a
// hub released meanwhile gets nothing written.
#include "guestdesk/vm_mgr.h"

#include "common/config_service.h"
#include "common/file_io.h"
#include "common/file_mgr.h"
#include "common/ini.h"
#include "common/path_guard.h"
#include "common/stat_report.h"
#include "guestdesk/guestdesk_settings.h"
#include "guestdesk/imei_provider.h"

#include <json/json.h>

#include <exception>
#include <ios>

namespace
{

// The texts CheckZynShell logs for one file: no value, already shared, moved,
// no source.
const wchar_t* const kLaunchTexts[4] = {L"Default Launch.", L"Launch Check OK.", L"Launch Image Move OK.",
                                        L"Launch Image Not Find."};
const wchar_t* const kConfigTexts[4] = {L"NO Custom Config.", L"Custom Config Check OK.", L"Custom Config Move OK.",
                                        L"Custom Config Not Find."};

} // namespace

void CVmMgr::CheckZynShell()
{
    MoveToShare(names::kAndroidPropBgImg, L"\\AndroidShare\\img", kLaunchTexts);
    MoveToShare(names::kAndroidPropAppConfig, L"\\AndroidShare\\config", kConfigTexts);
}

void CVmMgr::MoveToShare(const wchar_t* key, const wchar_t* shareFolder, const wchar_t* const texts[4])
{
    const ATL::CStringW value = common::ReadIniString(m_androidPropPath, names::kAndroidPropSection, key, L"");
    if (value.IsEmpty())
    {
        LOG_DEBUG(texts[0]);
        return;
    }
    // The value is a name below both folders; one that would leave them (an
    // absolute path, "..", a drive, a device) moves nothing.
    ATL::CStringW productFolder = m_proDir;
    productFolder.TrimRight(L'\\');
    const ATL::CStringW appData = AppDataFolder();
    ATL::CStringW source;
    ATL::CStringW target;
    if (appData.IsEmpty() || !common::JoinUnderRoot(appData + shareFolder, value, target) ||
        !common::JoinUnderRoot(productFolder, value, source))
    {
        LOG_WARN(key << L" refused, nothing moved: \"" << common::LogSafe(value.GetString()) << L"\"");
        return;
    }
    if (IsFileExist(target))
    {
        LOG_DEBUG(texts[1]);
        return;
    }
    if (!IsFileExist(source))
    {
        LOG_DEBUG(texts[3]);
        return;
    }
    common::CreateFolderPath(target.Left(target.ReverseFind(L'\\')));
    if (!::CopyFileW(source, target, FALSE))
    {
        // The source stays for the next INIT.
        LOG_WARN(L"cannot copy " << common::LogSafe(source.GetString()) << L" to "
                                 << common::LogSafe(target.GetString()) << L", error " << ::GetLastError());
        return;
    }
    if (!::DeleteFileW(source))
        LOG_WARN(L"cannot delete " << common::LogSafe(source.GetString()) << L", error " << ::GetLastError());
    LOG_DEBUG(texts[2]);
}

void CVmMgr::StartConfigRequest()
{
    guestdesk::ConfigRequest request;
    request.serviceUrl = guestdesk::ConfigServiceUrl();
    request.checksum = guestdesk::ConfigChecksum();
    request.provider = m_imeiProvider;
    const HRESULT hr = StartWorker([request](hub::HubShared& shared) { RequestConfigURLThread(shared, request); });
    if (FAILED(hr)) LOG_ERROR(L"configuration request: no worker (0x" << std::hex << hr << L")");
}

void CVmMgr::RequestConfigURLThread(hub::HubShared& shared, const guestdesk::ConfigRequest& request) noexcept
{
    // jsoncpp throws on members of the wrong type.
    try
    {
        RequestConfigURL(shared, request);
    }
    catch (const std::exception& e)
    {
        LOG_ERROR(L"configuration request: exception " << e.what());
    }
    catch (...)
    {
        LOG_ERROR(L"configuration request: unknown exception");
    }
}

void CVmMgr::RequestConfigURL(hub::HubShared& shared, const guestdesk::ConfigRequest& request)
{
    const ATL::CStringW url = common::BuildConfigRequestUrl(
        request.serviceUrl, CStatMgrReport::GetInstance().GetProVersion(), guestdesk::MacAddress());
    Json::Value reply;
    if (!ParseConfigURL(common::FetchToInternetCache(url), reply, request.checksum))
    {
        LOG_ERROR(L"ParseConfigURL false,url:" << common::LogSafe(url.GetString()));
        return;
    }
    const Json::Value& given =
        reply.isObject() ? static_cast<const Json::Value&>(reply)["IMEI_url"] : Json::Value::nullSingleton();
    if (given.isNull()) return;
    // The reply chooses where the identity comes from: only a web address.
    const ATL::CStringW imeiUrl = common::JsonText(given);
    if (!given.isString() || !common::IsAcceptableUrl(imeiUrl))
    {
        LOG_WARN(L"IMEI_url is no web address, no identity asked: \"" << common::LogSafe(imeiUrl.GetString())
                                                                     << L"\"");
        return;
    }
    if (request.provider) SetImeiUrl(shared, *request.provider, imeiUrl);
}

int CVmMgr::ParseConfigURL(const wchar_t* path, Json::Value& reply, const wchar_t* checksum)
{
    return common::ParseConfigReply(path, reply, checksum, _Logger());
}

int CVmMgr::ParsePathFile(const wchar_t* path, Json::Value& reply)
{
    return common::ParseJsonFile(path, reply, _Logger());
}

int CVmMgr::SetImeiUrl(hub::HubShared& shared, CImeiProvider& provider, const ATL::CStringW& url)
{
    if (!shared.Alive()) return 0;
    return provider.Provision(url, [&shared] { return shared.Alive(); });
}
