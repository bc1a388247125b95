// The game information downloads of CInfoMgr: a game's information script from
// the static service becomes its information file and events, asks the hub for
// its icon and APK, and brings its key-mapping files and loading page. Reports
// arrive on the download engine's thread, the hub's UI thread; the key files
// come on a hub worker, so the UI never waits for the network.
#include "maindesk/info_mgr.h"

#include "common/com_init.h"
#include "common/file_io.h"
#include "common/file_mgr.h"
#include "common/module_path.h"
#include "common/sys_util.h"
#include "common/url_download.h"

#include <shlwapi.h>

#include <atlconv.h>

#include <vector>

namespace maindesk
{
namespace
{
using tesk::sim_class::typecrate;

constexpr char kNotFound[] = "404 Not Found";
constexpr char kScriptExtension[] = ".js";
constexpr int kMaxGameIdDigits = 32;
// One key-mapping file's bound: a server that stops answering frees the worker.
constexpr DWORD kKeyConfigWaitMs = 60000;

// The key-mapping files and the keys whose values give their addresses; each
// backup is a second copy from the same address.
constexpr struct
{
    const char* key;
    const wchar_t* file;
} kKeyConfigs[] = {
    {"key_config", L"key_config.ini"},         {"key_config_b", L"key_config_b.ini"},
    {"key_config_g", L"key_config_g.ini"},     {"key_config", L"key_config_bak.ini"},
    {"key_config_b", L"key_config_b_bak.ini"}, {"key_config_g", L"key_config_g_bak.ini"},
};

std::string Narrow(const ATL::CStringW& text)
{
    return std::string(ATL::CW2A(text.GetString(), CP_THREAD_ACP));
}

ATL::CStringW Wide(const std::string& text)
{
    return ATL::CStringW(ATL::CA2W(text.c_str(), CP_THREAD_ACP));
}

// The game id a script's address names: its last element without ".js".
std::string ScriptId(const std::string& url)
{
    std::string name = url.substr(url.find_last_of("/\\") + 1);
    const size_t length = sizeof(kScriptExtension) - 1;
    if (name.size() >= length && name.compare(name.size() - length, length, kScriptExtension) == 0)
        name.resize(name.size() - length);
    return name;
}

// Game ids become folder names: 1 to 32 ASCII digits only.
bool IsGameId(const std::wstring& id)
{
    if (id.empty() || id.size() > kMaxGameIdDigits) return false;
    for (wchar_t c : id)
        if (c < L'0' || c > L'9') return false;
    return true;
}

// The engine keeps the receivers' addresses: the library stays loaded.
void PinForReceivers()
{
    static const bool pinned = common::PinModule();
    (void)pinned;
}

} // namespace

void CInfoMgr::DownloadGameScript(const ATL::CStringW& id)
{
    if (m_staticUrl.IsEmpty())
    {
        LOG_DEBUG(L"game script of " << common::LogSafe(id.GetString()) << L": no static address yet");
        return;
    }
    ATL::CStringW url;
    url.Format(L"%s/kelvo/js/%s.js", m_staticUrl.GetString(), CSysUtil::GetInstance().GetAppIdPath(id).GetString());
    FileDownloadSetting request;
    request.strUrl = Narrow(url);
    request.nDownType = DOWNLOAD_TYPE_HTTP;
    PinForReceivers();
    if (CFileDownloadManager::DownloadFile(this, &request) != 0)
        LOG_WARN(L"the download engine refused " << common::LogSafe(url.GetString()));
}

int CInfoMgr::OnDownloadStatusChanged(const FileDownloadStatus* status)
{
    common::GuardedCall(L"CInfoMgr::OnDownloadStatusChanged", _Logger(), [&] {
        // Failed and cancelled scripts produce nothing.
        if (!status || status->nState != DOWNLOAD_COMPLETED) return S_OK;
        if (!TakeGameScript(status->strUrl, status->strContent))
            LOG_WARN(L"game script " << common::LogSafe(Wide(status->strUrl).GetString()) << L" not usable");
        ReportScriptHandled(status->strUrl);
        return S_OK;
    });
    return 0;
}

bool CInfoMgr::TakeGameScript(const std::string& url, const std::string& body)
{
    if (body.find(kNotFound) != std::string::npos) return false;
    const size_t open = body.find('{');
    const size_t close = body.rfind('}');
    if (open == std::string::npos || close == std::string::npos || close < open) return false;

    typecrate map;
    map.SetFormat(3);
    map.Decode(CSysUtil::GetInstance().QuoteDottedNumbers(body.substr(open, close - open + 1)));
    // The id names the game's folder: it must be the one the address asked for.
    const std::wstring id = MapText(map, "game_id");
    if (!IsGameId(id) || Narrow(id.c_str()) != ScriptId(url)) return false;

    const std::wstring icon = MapText(map, "pic_icon_72");
    const ATL::CStringW gameId(id.c_str());
    map.GetMapItem("game_state").SetText(L"0");
    map.GetMapItem("game_pro").SetText(L"0");
    map.GetMapItem("icon").SetText(gameId + IconFileExtension(icon.c_str()));
    // A new game takes the next place; a known one keeps its own.
    if (!IsFileExist(InfoFile(gameId)))
    {
        if (m_hub)
            map.GetMapItem("game_site").SetText(TakeGameSite().GetString());
        else
            LOG_DEBUG(L"game " << id << L": no place without the hub");
    }
    WriteInfo(map);
    FireInfoComplete(map);
    if (m_hub) QueueAppDownload(*m_hub, id, icon + L"|" + MapText(map, "download_url"));
    DownloadKeyConfigs(map);
    RequestLoadingPage(MapText(map, "game_loading").c_str(), GameFile(gameId, gameId + L".zip"));
    return true;
}

void CInfoMgr::ReportScriptHandled(const std::string& url) const
{
    if (m_hub)
        SendEditionAppComplete(*m_hub, url);
    else
        LOG_DEBUG(L"game script handled without a hub: " << common::LogSafe(Wide(url).GetString()));
}

void CInfoMgr::DownloadKeyConfigs(typecrate& map)
{
    const ATL::CStringW id = MapText(map, "game_id").c_str();
    std::vector<std::pair<ATL::CStringW, ATL::CStringW>> files;
    for (const auto& entry : kKeyConfigs)
    {
        const ATL::CStringW value = MapText(map, entry.key).c_str();
        const ATL::CStringW path = GameFile(id, entry.file);
        // An empty key would fetch the base address itself.
        if (value.IsEmpty() || path.IsEmpty() || IsFileExist(path)) continue;
        files.emplace_back(m_staticUrl + L"/" + value, path);
    }
    if (files.empty()) return;
    if (!m_hub)
    {
        LOG_DEBUG(L"key files of " << common::LogSafe(id.GetString()) << L": no hub to fetch them");
        return;
    }
    const HRESULT hr = hub::StartHubWorker(m_hub, [files](hub::HubShared&) {
        common::ScopedComInit com;
        for (const auto& file : files) DownloadKeyConfig(file.first, file.second);
    });
    if (FAILED(hr))
        LOG_ERROR(L"key files of " << common::LogSafe(id.GetString()) << L": no worker (0x" << std::hex << hr << L")");
}

void CInfoMgr::DownloadKeyConfig(const ATL::CStringW& url, const ATL::CStringW& path)
{
    // Another script of the same game may have brought it meanwhile.
    if (IsFileExist(path)) return;
    if (!common::CreateFolderPath(path.Left(path.ReverseFind(L'\\'))))
    {
        LOG_WARN(L"cannot make the folder of " << path.GetString() << L", error " << ::GetLastError());
        return;
    }
    // Fetched under a name of this thread, so a half file is never taken for one.
    ATL::CStringW partial;
    partial.Format(L"%s.%lu.part", path.GetString(), ::GetCurrentThreadId());
    const HRESULT hr = common::DownloadUrlToFile(url, partial, kKeyConfigWaitMs);
    if (FAILED(hr))
    {
        LOG_WARN(L"key file " << common::LogSafe(url.GetString()) << L": 0x" << std::hex << hr);
        ::DeleteFileW(partial);
        return;
    }
    if (!::MoveFileExW(partial, path, MOVEFILE_REPLACE_EXISTING))
    {
        LOG_WARN(L"cannot keep " << path.GetString() << L", error " << ::GetLastError());
        ::DeleteFileW(partial);
    }
}

void CInfoMgr::RequestLoadingPage(const ATL::CStringW& url, const ATL::CStringW& archive)
{
    if (url.IsEmpty() || m_page.requested) return;
    if (archive.IsEmpty())
    {
        LOG_WARN(L"loading page " << common::LogSafe(url.GetString()) << L": no archive path");
        return;
    }
    m_page.requested = true;
    if (IsFileExist(archive))
    {
        m_page.Unpack(archive);
        return;
    }
    FileDownloadSetting request = FileDownloadSetting::Sdk(Narrow(url), Narrow(archive));
    PinForReceivers();
    if (CFileDownloadManager::DownloadFile(&m_page, &request) != 0)
        LOG_WARN(L"the download engine refused " << common::LogSafe(url.GetString()));
}

int CLoadingPage::OnDownloadStatusChanged(const FileDownloadStatus* status)
{
    common::GuardedCall(L"CLoadingPage::OnDownloadStatusChanged", _Logger(), [&] {
        if (!status || status->nState != DOWNLOAD_COMPLETED) return S_OK;
        if (status->strContent.find(kNotFound) != std::string::npos) return S_OK;
        Unpack(Wide(status->strSavePath));
        return S_OK;
    });
    return 0;
}

void CLoadingPage::Unpack(const ATL::CStringW& archive) const
{
    if (!IsFileExist(archive) || ::wcscmp(::PathFindExtensionW(archive), L".zip") != 0) return;
    const ATL::CStringW folder = archive.Left(archive.ReverseFind(L'\\'));
    if (IsFileExist(folder + L"\\html\\index.html")) return;
    // The extractor keeps every entry inside the archive's folder.
    if (!CSysUtil::GetInstance().UnzipAll(Narrow(archive)))
        LOG_WARN(L"loading page " << archive.GetString() << L" cannot be unpacked");
}

} // namespace maindesk
