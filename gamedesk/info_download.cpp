// Game information: the three ways an item fetches it (a game id's script, the
// service's answer for a package, a script's address), the reply's checks, the
// information file it writes, and the commands that start it: CREATEITEMFROMID,
// CREATEITEMFROMJSON and UPDATEAPP.
#include "gamedesk/app_item.h"

#include "common/config_service.h"
#include "common/file_mgr.h"
#include "common/ini.h"
#include "common/path_guard.h"
#include "common/service_hosts.h"
#include "common/shared_names.h"
#include "common/stat_report.h"
#include "common/sys_util.h"
#include "gamedesk/app_mgr.h"
#include "gamedesk/library_state.h"
#include "gamedesk/log_prefix.h"

#include <json/json.h>

#include <atlconv.h>

#include <cwchar>
#include <memory>
#include <sstream>

namespace gamedesk
{
namespace
{

// Mode of AppInfoComplete for information just downloaded.
constexpr DWORD kInfoDownloaded = 3;

std::wstring Key(const CStringW& text)
{
    return std::wstring(text.GetString(), static_cast<size_t>(text.GetLength()));
}

std::wstring_view View(const CStringW& text)
{
    return std::wstring_view(text.GetString(), static_cast<size_t>(text.GetLength()));
}

// A reply for the log: UTF-8, one line.
std::wstring ForLog(const std::string& text)
{
    return common::LogSafe(std::wstring(CA2W(text.c_str(), CP_UTF8)));
}

// jsoncpp's "present": not null and not an empty array or object.
bool Present(const Json::Value& root, const char* name)
{
    return root.isObject() && !root[name].empty();
}

// A scalar as text ("true"/"false", a number's decimal text); "" otherwise.
std::string ScalarText(const Json::Value& value)
{
    if (value.isArray() || value.isObject() || value.isNull()) return std::string();
    return value.asString();
}

// Members the library reads as text: present but not a string rejects the reply.
constexpr const char* kTextMembers[] = {"pkg_name", "game_id", "data_package", "game_loading"};

// A member name the information file can hold as a key.
bool IsWritableName(const CStringW& name)
{
    if (name.IsEmpty() || name[0] == L'[' || name.Find(L'=') >= 0) return false;
    for (int i = 0; i < name.GetLength(); ++i)
        if (name[i] < 0x20 || name[i] == 0x7F) return false;
    return true;
}

} // namespace

int CInfoFile::OnDownloadStatusChanged(const FileDownloadStatus* status)
{
    if (!status) return 0;
    if (m_owner->IsDeleted())
    {
        GAMEDESK_LOG(DEBUG, L"a report for a deleted game is ignored");
        return 0;
    }
    try
    {
        if (status->nState == DOWNLOAD_FAILED)
        {
            GAMEDESK_LOG(DEBUG, L"Failed");
            return 0;
        }
        if (status->nState != DOWNLOAD_COMPLETED) return 0;
        // The engine keeps error pages: a missing script is no reply.
        const std::string& body = status->strContent;
        if (body.find("404 Not Found") != std::string::npos) return 0;
        const size_t first = body.find('{');
        const size_t last = body.rfind('}');
        if (first == std::string::npos || last == std::string::npos || first >= last) return 0;
        m_owner->DownInfoFinish(
            CSysUtil::GetInstance().QuoteDottedNumbers(body.substr(first, last - first + 1)));
    }
    catch (...)
    {
        GAMEDESK_LOG(ERROR, L"the game information could not be handled");
    }
    return 0;
}

void CAppItem::DownLoadInfoFile(const CStringW& gameId)
{
    if (g_strScriptBase.empty()) return;
    CStringW address;
    address.Format(L"%s/kelvo/js/%s.js", g_strScriptBase.c_str(),
                   CSysUtil::GetInstance().GetAppIdPath(gameId.GetString()).GetString());
    GAMEDESK_LOG(INFO, L"DownLoad appInfo:" << common::LogSafe(View(address)));
    RequestInfo(address);
}

void CAppItem::DownLoadInfoFromPkg(const CStringW& pkg)
{
    CStringW address;
    address.Format(L"%s%s",
                   common::ServiceUrl(common::ServiceHost::GameInfo, L"/vbox/index/getconfig?pkgname=").GetString(),
                   pkg.GetString());
    GAMEDESK_LOG(INFO, L"DownLoad appInfo:" << common::LogSafe(View(address)));
    RequestInfo(address);
}

void CAppItem::DownLoadInfoFromUrl(const CStringW& address)
{
    RequestInfo(address);
}

void CAppItem::RequestInfo(const CStringW& address)
{
    PinForDownloads();
    FileDownloadSetting setting;
    setting.strUrl = std::string(CW2A(address, CP_THREAD_ACP));
    setting.nDownType = DOWNLOAD_TYPE_HTTP;
    setting.nReserved1 = 0;
    setting.nReserved2 = 0;
    CFileDownloadManager::DownloadFile(&m_infoFile, &setting);
}

// Package names from replies become folder and file names: only a valid one
// goes on, and every path is joined under the AppData root.
void CAppItem::DownInfoFinish(const std::string& text)
{
    CAppMgr* hub = g_pAppMgr.load();
    Json::Value root;
    try
    {
        Json::CharReaderBuilder builder;
        builder["collectComments"] = true;
        std::string errors;
        std::istringstream in(text);
        if (!Json::parseFromStream(builder, in, &root, &errors))
        {
            GAMEDESK_LOG(ERROR, L"DownInfo Error,parse error:" << ForLog(text));
            return;
        }
        std::string error, state;
        if (Present(root, "error")) error = ScalarText(root["error"]);
        if (Present(root, "status")) state = ScalarText(root["status"]);
        if (error == "NotExist" || state == "false")
        {
            GAMEDESK_LOG(ERROR, L"DownInfo Error:" << ForLog(text));
            return;
        }
        for (const char* member : kTextMembers)
            if (Present(root, member) && !root[member].isString())
            {
                GAMEDESK_LOG(ERROR, L"DownInfo Error:" << ForLog(text));
                return;
            }
        const CStringW pkg = Present(root, "pkg_name") ? common::JsonText(root["pkg_name"]) : CStringW();
        const CStringW gameId = Present(root, "game_id") ? common::JsonText(root["game_id"]) : CStringW();
        const CStringW dir = GetItemDir(pkg);
        if (!common::IsAndroidPackageName(View(pkg)) || dir.IsEmpty())
        {
            GAMEDESK_LOG(ERROR, L"DownInfo Error:" << ForLog(text));
            return;
        }
        if (!hub)
        {
            GAMEDESK_LOG(WARN, L"no hub: the information of " << common::LogSafe(View(pkg)) << L" is dropped");
            return;
        }

        CAppItem* update = hub->FindUpdateItem(pkg);
        if (hub->FindItemByPkg(pkg) && !update)
        {
            hub->Fire_Notify(CComBSTR(L"SetupLocalApkTip"), CComVariant(pkg));
            const CStringW delayKey = hub->DelayKey();
            if (!delayKey.IsEmpty() && (hub->IsDelayRunKey(gameId) || HasOriginKey(Key(delayKey))))
                hub->StartGame(CComVariant(pkg), CComVariant(L"1"), nullptr);
            hub->OnItemReady(this);
            return;
        }

        CStatMgrReport::GetInstance().AddStat(L"2008", pkg);
        CStringW site;
        if (update)
        {
            site.Format(L"%d", _wtoi(update->ReadInfoW(names::kAppInfoGameSite)));
            // The old game goes only now that new information was accepted.
            update->DeleteFiles();
        }
        else
            site = hub->NextAppCount();
        m_strInfoPath.Format(L"%s\\%s.ini", dir.GetString(), pkg.GetString());
        if (!common::CreateFolderPath(dir))
            GAMEDESK_LOG(WARN, L"cannot make " << common::LogSafe(View(dir)) << L": " << ::GetLastError());
        common::CreateUnicodeIniFile(m_strInfoPath);
        SaveInfo(root, pkg, site);
        OnInfoReady(pkg, kInfoDownloaded);
    }
    catch (const std::exception&)
    {
        GAMEDESK_LOG(ERROR, L"DownInfo Error,parse error:" << ForLog(text));
    }
}

void CAppItem::SaveInfo(const Json::Value& root, const CStringW& pkg, const CStringW& site)
{
    for (const std::string& member : root.getMemberNames())
    {
        const Json::Value& value = root[member];
        if (!value.isString()) continue;
        const CStringW name(CA2W(member.c_str(), CP_UTF8));
        if (!IsWritableName(name))
        {
            GAMEDESK_LOG(WARN, L"member skipped, not a key name: \"" << common::LogSafe(View(name)) << L"\"");
            continue;
        }
        CStringW text = common::JsonText(value);
        for (wchar_t c : {L'\r', L'\n', L'\0'}) text.Replace(c, L' ');
        WriteInfo(name, text);
    }
    WriteInfo(names::kAppInfoGameState, L"0");
    WriteInfo(names::kAppInfoGamePro, L"0");
    WriteInfo(names::kAppInfoNeedInstall, L"1");
    const CStringW icon = Present(root, "pic_icon_72") && root["pic_icon_72"].isString()
                              ? common::JsonText(root["pic_icon_72"])
                              : CStringW();
    WriteInfo(names::kAppInfoIcon, pkg + common::PlainFileExtension(common::AddressFileName(View(icon))).c_str());
    WriteInfo(names::kAppInfoGameSite, site);
}

void CAppItem::Update(const CStringW&)
{
    const std::string address = ReadInfoA(names::kAppInfoDownloadUrl);
    if (!address.empty()) CFileDownloadManager::CancelDownloadFile(address.c_str());
    DownLoadInfoFromPkg(m_strPkgName);
}

HRESULT CAppMgr::CreateItemFromID(const VARIANT& param1, const VARIANT& param2, VARIANT*)
{
    const CStringW id = hub::ArgText(param1);
    if (id.IsEmpty()) return S_FALSE;
    if (IsTextOne(param2)) m_strDelayKey = id;
    if (HasItem(id))
    {
        RunDelayApp();
        GAMEDESK_LOG(INFO, L"Contains ID:" << common::LogSafe(View(id)));
        return S_OK;
    }
    if (g_strScriptBase.empty())
    {
        g_listPendingIds.push_back(Key(id));
        return S_OK;
    }
    CAppItem* item = new CAppItem();
    EnterPending(id, item);
    item->DownLoadInfoFile(id);
    return S_OK;
}

HRESULT CAppMgr::CreateItemFromJson(const VARIANT& param1, const VARIANT& param2, VARIANT*)
{
    const CStringW address = hub::ArgText(param1);
    if (address.IsEmpty()) return S_FALSE;
    if (IsTextOne(param2))
    {
        m_strDelayKey = address;
        GAMEDESK_LOG(INFO, L"DelayRun Key:" << common::LogSafe(View(address)));
    }
    if (HasItem(address))
    {
        RunDelayApp();
        GAMEDESK_LOG(INFO, L"Contains Key:" << common::LogSafe(View(address)));
        return S_OK;
    }
    CAppItem* item = new (std::nothrow) CAppItem();
    if (!item)
    {
        GAMEDESK_LOG(ERROR, L"Alloc memory for *newItem failed!");
        return S_FALSE;
    }
    EnterPending(address, item);
    item->DownLoadInfoFromUrl(address);
    return S_OK;
}

HRESULT CAppMgr::UpdateApp(const VARIANT& param1, const VARIANT&, VARIANT*)
{
    const CStringW pkg = hub::ArgText(param1);
    GAMEDESK_LOG(DEBUG, common::LogSafe(View(pkg)));
    CAppItem* item = FindItemByPkg(pkg);
    if (!item)
    {
        GAMEDESK_LOG(DEBUG, L"Failed Key = " << common::LogSafe(View(pkg)));
        return S_FALSE;
    }
    RemoveItem(pkg);
    g_mapPending[Key(pkg)] = item;
    item->AddOriginKey(Key(pkg));
    g_mapUpdate[Key(pkg)] = item;
    item->Update(pkg);
    return S_OK;
}

} // namespace gamedesk
