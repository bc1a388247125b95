// The game library's maps and the commands over them: LOADAPP (and INIT's
// loading step), DELETEAPP, RUNAPP and STARTGAME, and the services the items
// and the other commands use.
#include "gamedesk/app_mgr.h"

#include "common/file_io.h"
#include "common/ini.h"
#include "common/path_guard.h"
#include "gamedesk/app_item.h"
#include "gamedesk/gamedesk_settings.h"
#include "gamedesk/library_state.h"
#include "gamedesk/log_prefix.h"

#include "FileDownloadManager.h"

#include <atlconv.h>

#include <memory>
#include <vector>

namespace gamedesk
{
namespace
{

// Mode of AppInfoComplete for games found in their folders.
constexpr DWORD kFoundAtStart = 1;

std::wstring Key(const CStringW& text)
{
    return std::wstring(text.GetString(), static_cast<size_t>(text.GetLength()));
}

bool IsPackageName(const CStringW& text)
{
    return common::IsAndroidPackageName(std::wstring_view(text.GetString(), static_cast<size_t>(text.GetLength())));
}

// Erases every entry of `map` that holds `item`; whether one was erased.
bool EraseItem(ItemMap& map, const CAppItem* item)
{
    bool erased = false;
    for (auto it = map.begin(); it != map.end();)
    {
        if (it->second == item)
        {
            it = map.erase(it);
            erased = true;
        }
        else
            ++it;
    }
    return erased;
}

CAppItem* FirstWithPackage(const ItemMap& map, const CStringW& pkg)
{
    for (const auto& entry : map)
        if (entry.second->PkgName() == pkg) return entry.second;
    return nullptr;
}

} // namespace

HRESULT CAppMgr::LoadApp(const VARIANT&, const VARIANT&, VARIANT*)
{
    LoadItemFolders();
    return S_OK;
}

// Only the root's own folders hold games (<AppData>\<key>\<key>.ini); the
// folders of the system's other files (the bundle list, temporary downloads,
// loading pages) have no valid package and are passed over.
void CAppMgr::LoadItemFolders()
{
    if (g_strAppDataRoot.IsEmpty())
    {
        GAMEDESK_LOG(DEBUG, L"no AppData folder yet: nothing to load");
        return;
    }
    // Listed first: adoptions rename folders of the root.
    std::vector<CStringW> folders;
    WIN32_FIND_DATAW data = {};
    const HANDLE find = ::FindFirstFileW(g_strAppDataRoot + L"\\*", &data);
    if (find == INVALID_HANDLE_VALUE) return;
    do
    {
        const CStringW name(data.cFileName);
        if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && name != L"." && name != L"..")
            folders.push_back(name);
    } while (::FindNextFileW(find, &data));
    ::FindClose(find);

    for (const CStringW& name : folders)
    {
        CStringW info;
        if (!common::JoinUnderRoot(g_strAppDataRoot, name + L"\\" + name + L".ini", info) || !IsFileExist(info))
            continue;
        const CStringW pkg = common::ReadIniString(info, names::kAppInfoSection, names::kAppInfoPkgName, L"", 4096);
        if (!IsPackageName(pkg))
        {
            GAMEDESK_LOG(DEBUG, L"passed over: " << common::LogSafe(Key(name)) << L" names no valid package");
            continue;
        }
        CreateItem(name, kFoundAtStart);
    }
}

CAppItem* CAppMgr::CreateItem(const CStringW& key, DWORD mode)
{
    GAMEDESK_LOG_NO_ADDRESS(DEBUG, common::LogSafe(Key(key)));
    // A known game is neither loaded nor moved again.
    const CStringW dir = CAppItem::GetItemDir(key);
    const CStringW info = dir.IsEmpty() ? CStringW() : dir + L"\\" + key + L".ini";
    const CStringW pkg = common::ReadIniString(info, names::kAppInfoSection, names::kAppInfoPkgName, L"", 4096);
    const CStringW id = common::ReadIniString(info, names::kAppInfoSection, names::kAppInfoGameId, L"", 4096);
    auto known = [](const CStringW& p, const CStringW& i) {
        return p.IsEmpty() || g_mapReady.count(Key(p)) || g_mapPending.count(Key(i));
    };
    if (!known(pkg, id))
    {
        auto item = std::make_unique<CAppItem>();
        if (!item->LoadInfo(key)) return nullptr;
        if (!known(item->PkgName(), item->GameId()))
        {
            item->Announce(mode);
            CAppItem* entered = item.release();
            if (entered->IsComplete())
                g_mapReady.emplace(Key(entered->PkgName()), entered);
            else
                EnterPending(entered->GameId(), entered);
            return entered;
        }
    }
    Fire_Notify(CComBSTR(L"SetupLocalApkTip"), CComVariant(key));
    return FindItemByPkg(key);
}

CAppItem* CAppMgr::FindItemByPkg(const CStringW& pkg) const
{
    const auto ready = g_mapReady.find(Key(pkg));
    if (ready != g_mapReady.end()) return ready->second;
    return FirstWithPackage(g_mapPending, pkg);
}

CAppItem* CAppMgr::FindItemById(const CStringW& id) const
{
    for (const auto& entry : g_mapReady)
        if (entry.second->GameId() == id) return entry.second;
    const auto pending = g_mapPending.find(Key(id));
    return pending == g_mapPending.end() ? nullptr : pending->second;
}

CAppItem* CAppMgr::FindItem(const CStringW& text) const
{
    CAppItem* item = FindItemById(text);
    return item ? item : FindItemByPkg(text);
}

int CAppMgr::RemoveItem(const CStringW& pkg)
{
    CAppItem* item = FindItemByPkg(pkg);
    if (!item) return 0;
    EraseItem(g_mapReady, item);
    EraseItem(g_mapPending, item);
    EraseItem(g_mapUpdate, item);
    return 1;
}

CAppItem* CAppMgr::FindUpdateItem(const CStringW& pkg) const
{
    return FirstWithPackage(g_mapUpdate, pkg);
}

void CAppMgr::EnterPending(const CStringW& key, CAppItem* item)
{
    g_mapPending.emplace(Key(key), item);
    item->AddOriginKey(Key(key));
}

bool CAppMgr::IsReady(const CAppItem* item)
{
    const auto ready = g_mapReady.find(Key(item->PkgName()));
    return ready != g_mapReady.end() && ready->second == item;
}

int CAppMgr::OnItemReady(CAppItem* item)
{
    if (!item || item->IsDeleted()) return 1;
    EraseItem(g_mapPending, item);
    EraseItem(g_mapUpdate, item);
    if (!item->PkgName().IsEmpty()) g_mapReady.emplace(Key(item->PkgName()), item);
    if (m_strDelayKey.IsEmpty() || !IsReady(item)) return 1;
    if (m_strDelayKey == item->GameId() || m_strDelayKey == item->PkgName() || item->HasOriginKey(Key(m_strDelayKey)))
    {
        GAMEDESK_LOG(INFO, L"DelayApp:" << common::LogSafe(Key(m_strDelayKey)));
        StartGameByKey(item->PkgName());
    }
    return 1;
}

void CAppMgr::RunDelayApp()
{
    if (m_strDelayKey.IsEmpty()) return;
    GAMEDESK_LOG(INFO, L"DelayApp:" << common::LogSafe(Key(m_strDelayKey)));
    CAppItem* item = FindItem(m_strDelayKey);
    if (!item) return;
    if (!IsReady(item))
    {
        GAMEDESK_LOG(INFO, L"still downloading: " << common::LogSafe(Key(item->PkgName())) << L" starts when ready");
        return;
    }
    StartGameByKey(item->PkgName());
}

// A game being downloaded is cancelled first, so the engine writes nothing
// into the folder once it is gone, and later reports to the item are ignored.
HRESULT CAppMgr::DeleteApp(const VARIANT& param1, const VARIANT&, VARIANT*)
{
    const CStringW pkg = hub::ArgText(param1);
    GAMEDESK_LOG(DEBUG, common::LogSafe(Key(pkg)));
    CAppItem* item = FindItemByPkg(pkg);
    if (!item)
    {
        GAMEDESK_LOG(DEBUG, L"Failed Key = " << common::LogSafe(Key(pkg)));
        return S_FALSE;
    }
    const std::string address = item->ReadInfoA(names::kAppInfoDownloadUrl);
    if (!address.empty()) CFileDownloadManager::CancelDownloadFile(address.c_str());
    item->MarkDeleted();
    Fire_Notify(CComBSTR(L"UnInstallGame"), CComVariant(pkg));
    item->DeleteFiles();
    RemoveItem(pkg);
    return S_OK;
}

HRESULT CAppMgr::RunApp(const VARIANT& param1, const VARIANT&, VARIANT*)
{
    if (CAppItem* item = FindItemByPkg(hub::ArgText(param1))) item->Run();
    return S_OK;
}

// Keys come from scripts, links and command lines: only a package name goes on
// to the guest machine hub, which forms paths from it.
HRESULT CAppMgr::StartGame(const VARIANT& param1, const VARIANT&, VARIANT*)
{
    const CStringW key = hub::ArgText(param1);
    if (!IsPackageName(key))
    {
        GAMEDESK_LOG(WARN, L"not a package name, no game started: \"" << common::LogSafe(Key(key)) << L"\"");
        return S_OK;
    }
    GAMEDESK_LOG(INFO, L"CmdStart[3]:  " << Key(key));
    m_strDelayKey.Empty();
    StartThroughGuestHub(key);
    GAMEDESK_LOG(INFO, L"CmdStart[4]:  " << Key(key));
    Fire_Notify(CComBSTR(L"PlayApkGame"), CComVariant(key), CComVariant(L"0"));
    return S_OK;
}

void CAppMgr::StartGameByKey(const CStringW& key)
{
    StartGame(CComVariant(key), CComVariant(L"1"), nullptr);
}

// A guest hub running elsewhere (the main shell's) takes the game through its
// own script; this process drives only the one it made. A bridge whose library
// failed stays in place, so nothing is loaded again.
void CAppMgr::StartThroughGuestHub(const CStringW& key)
{
    const HWND guest = hub::FindHubWindow(GuestHubTitle());
    const bool guestRuns = guest && ::IsWindow(guest);
    if (!guestRuns && !m_pVmBridge) m_pVmBridge = std::make_unique<CVmBridge>(m_strGuestdeskPath, nullptr);
    if (m_pVmBridge) m_pVmBridge->call(L"StartGameWithKey", CComVariant(key), CComVariant(0));
}

} // namespace gamedesk
