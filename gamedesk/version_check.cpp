// CHECKAPPVER: which downloaded games have a newer version on the update-check
// service. The hub's thread copies what the check needs; a worker of its own
// asks the service and hands ApkUpdate back to the hub's thread.
#include "gamedesk/app_item.h"
#include "gamedesk/app_mgr.h"
#include "gamedesk/gamedesk_settings.h"
#include "gamedesk/library_state.h"
#include "gamedesk/log_prefix.h"

#include "common/core/cfg_parser.h"
#include "common/form_post.h"
#include "common/service_hosts.h"

#include <atlconv.h>

namespace gamedesk
{
namespace
{

constexpr wchar_t kApkCheckTarget[] = L"api/update/apk?";
constexpr char kFormField[] = "postInfo=";
constexpr char kNotFound[] = "404 Not Found";
// A reply longer than this is no version list.
constexpr size_t kReplyCapBytes = 1024 * 1024;

} // namespace

std::vector<VersionCheckGame> CAppMgr::TakeVersionSnapshot()
{
    std::vector<VersionCheckGame> games;
    for (const auto& entry : g_mapReady)
    {
        CAppItem* item = entry.second;
        if (!item) continue;
        tesk::sim_class::typecrate& info = item->Info();
        if (info.GetMapItem("islocal").IsEqual(1)) continue;
        VersionCheckGame game;
        game.pkgName = entry.first.c_str();
        info.GetMapItem("pkg_name").GetBuffer(game.pkgBytes);
        CStringW version;
        info.GetMapItem("game_version").GetText(version);
        game.version = CW2A(version, CP_THREAD_ACP);
        games.push_back(std::move(game));
    }
    return games;
}

// Every call starts a check of its own; the answer does not wait for it.
HRESULT CAppMgr::CheckAppVer(const VARIANT&, const VARIANT&, VARIANT*)
{
    std::vector<VersionCheckGame> games = TakeVersionSnapshot();
    const HRESULT hr =
        StartWorker([games = std::move(games)](hub::HubShared& shared) { CheckVersionThread(games, shared); });
    if (FAILED(hr)) GAMEDESK_LOG(WARN, L"cannot start the version check: " << hr);
    return S_OK;
}

void CAppMgr::CheckVersionThread(const std::vector<VersionCheckGame>& games, hub::HubShared& shared)
{
    const int updates = AskForNewVersions(games, shared);
    GAMEDESK_LOG_NO_ADDRESS(DEBUG, L"the version check ended with " << updates << L" update(s)");
}

int CAppMgr::AskForNewVersions(const std::vector<VersionCheckGame>& games, hub::HubShared& shared)
{
    std::string body = kFormField;
    for (const VersionCheckGame& game : games) body += game.pkgBytes + ";";

    common::FormPostLimits limits;
    limits.timeoutMs = InetTimeoutMs();
    limits.replyCapBytes = kReplyCapBytes;
    const common::FormPostResult post =
        common::PostForm(common::GetServiceEndpoint(common::ServiceHost::ApkCheck), kApkCheckTarget, body, limits);
    if (post.status != 200)
    {
        GAMEDESK_LOG_NO_ADDRESS(INFO, L"URL Request Failed! Error Code=" << post.status);
        return 0;
    }
    if (!post.Succeeded()) GAMEDESK_LOG_NO_ADDRESS(WARN, L"the version list was not read: " << post.failure);
    const std::string& reply = post.reply;
    ::OutputDebugStringA(reply.c_str());
    if (reply.empty() || reply.find(kNotFound) != std::string::npos) return 0;

    CCfgNode root;
    ParseCfgText(reply.c_str(), &root);
    CCfgNode* list = root.GetChildAt(0);
    int updates = 0;
    for (int i = 0; i < list->GetChildCount(); ++i)
    {
        CCfgNode* element = list->GetChildAt(i);
        const std::string id = CCfgNode::GetText(element->GetChild("id"));
        const std::string version = CCfgNode::GetText(element->GetChild("ver"));
        if (version.empty()) continue;
        const CStringW pkg(CA2W(id.c_str(), CP_THREAD_ACP));
        for (const VersionCheckGame& game : games)
        {
            if (game.pkgName != pkg || game.version == version) continue;
            const CComBSTR name(L"ApkUpdate");
            const HRESULT hr = hub::FireFromAnyThread(shared, name, CComVariant(game.pkgName),
                                                      CComVariant(CA2W(version.c_str(), CP_THREAD_ACP)));
            // The hub is gone: nobody is left to tell.
            if (hr == S_FALSE) return updates;
            ++updates;
            break;
        }
    }
    return updates;
}

} // namespace gamedesk
