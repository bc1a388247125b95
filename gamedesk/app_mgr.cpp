#include "gamedesk/app_mgr.h"

#include "common/file_io.h"
#include "common/file_mgr.h"
#include "common/ini.h"
#include "common/module_path.h"
#include "common/service_hosts.h"
#include "common/typecrate_loader.h"
#include "gamedesk/gamedesk_settings.h"
#include "gamedesk/library_state.h"
#include "gamedesk/log_prefix.h"
#include "maindesk/shared/scriptbag_loader.h"

#include "FileDownloadManager.h"

namespace gamedesk
{
namespace
{

// The download engine runs this many tasks at once for the whole process.
constexpr unsigned long kMaxDownloadTasks = 10;

constexpr wchar_t kInitDebugLine[] = L"*************************CAppMgr::Init()*****************************\n";

// Items keep Typecrate maps for the life of the process, so the library's use
// taken at the first INIT is never given back, and a later INIT takes none.
bool g_typecrateLoaded = false;

bool HoldsNul(const CStringW& text)
{
    return static_cast<int>(wcslen(text.GetString())) != text.GetLength();
}

} // namespace

HRESULT CAppMgr::FinalConstruct()
{
    const HRESULT hr = HubObject::FinalConstruct();
    PrepareHubProcess();
    maindesk::CScriptbagLoader::Instance().AddHub();
    g_pAppMgr.store(this);
    CFileDownloadManager::SetMaxTaskLimit(kMaxDownloadTasks);
    return hr;
}

void CAppMgr::FinalRelease()
{
    CAppMgr* self = this;
    g_pAppMgr.compare_exchange_strong(self, nullptr);
    maindesk::CScriptbagLoader::Instance().ReleaseHub();
    HubObject::FinalRelease();
}

// Start-up: the library, then the drop folder, then the process's own
// command line.
HRESULT CAppMgr::Init(const VARIANT&, const VARIANT&, VARIANT*)
{
    ::OutputDebugStringW(kInitDebugLine);
    InitPaths();
    InitScriptBase();
    LoadDependDlls();
    LoadItemFolders();
    ScanDropFolder();
    BOOL handled = TRUE;
    OnParseCmdline(WM_COPYDATA, 0, 0, handled);
    return S_OK;
}

// The product folder for INIT. An empty or relative folder is refused: the
// AppData root would land at a drive's root, and the profile functions would
// read the Windows folder. The paths INIT formed stay as they are.
HRESULT CAppMgr::SetProDir(const VARIANT& param1, const VARIANT&, VARIANT*)
{
    CStringW folder;
    const HRESULT hr = hub::RequireText(param1, &folder);
    if (FAILED(hr)) return hr;
    if (folder.IsEmpty() || HoldsNul(folder) || !common::IsAbsolutePath(folder.GetString()))
    {
        GAMEDESK_LOG(WARN, L"not a full folder path: \"" << common::LogSafe(folder.str()) << L"\"");
        return E_INVALIDARG;
    }
    if (folder[folder.GetLength() - 1] != L'\\') folder += L'\\';
    g_strProDir = folder;
    return S_OK;
}

// Shuts the download engine's SDK side down for the whole process; items and
// maps stay.
HRESULT CAppMgr::Uninit(const VARIANT&, const VARIANT&, VARIANT*)
{
    CFileDownloadManager::Uninit();
    return S_OK;
}

HRESULT CAppMgr::GetAppMap(const VARIANT&, const VARIANT&, VARIANT*)
{
    return S_OK;
}

void CAppMgr::InitPaths()
{
    if (g_strProDir.IsEmpty()) g_strProDir = GetModuleDir();
    if (g_strProDir.IsEmpty())
    {
        GAMEDESK_LOG(ERROR, L"the module's folder is unknown: no product folder");
        return;
    }
    const wchar_t* folder = g_strProDir.GetString();
    m_strConfigPath.Format(L"%s%s", folder, names::kConfigIniName);
    m_strLocalConfigPath.Format(L"%s%s", folder, names::kLocalConfigIni);
    m_strAaptPath.Format(L"%s%s", folder, L"aapt.exe");
    m_strGuestdeskPath.Format(L"%s%s", folder, L"Guestdesk.dll");

    // The parent of the product folder: cut its final backslash, then at the
    // last one left.
    std::wstring parent = g_strProDir.str();
    parent.pop_back();
    const size_t cut = parent.rfind(L'\\');
    if (cut == std::wstring::npos || cut == 0)
    {
        g_strAppDataRoot.Empty();
        GAMEDESK_LOG(ERROR, L"the product folder " << common::LogSafe(g_strProDir.str())
                                                   << L" has no parent: no AppData folder");
        return;
    }
    parent.resize(cut);
    g_strAppDataRoot = (parent + L"\\AppData").c_str();
    if (!common::CreateFolderPath(g_strAppDataRoot))
        GAMEDESK_LOG(WARN, L"cannot make the AppData folder " << common::LogSafe(g_strAppDataRoot.str()) << L": "
                                                               << ::GetLastError());
}

// The game scripts lie on the static-content host; without one, ids wait in
// g_listPendingIds.
void CAppMgr::InitScriptBase()
{
    if (common::GetServiceEndpoint(common::ServiceHost::Static).host.IsEmpty())
        g_strScriptBase.clear();
    else
        g_strScriptBase = common::ServiceUrl(common::ServiceHost::Static, L"").GetString();
}

void CAppMgr::LoadDependDlls()
{
    if (g_typecrateLoaded || g_strProDir.IsEmpty()) return;
    CStringW path;
    path.Format(L"%stypecrate.dll", g_strProDir.GetString());
    if (!IsFileExist(path)) return;
    if (LoadTypecrateDll(path))
        g_typecrateLoaded = true;
    else
        GAMEDESK_LOG(WARN, L"load typecrate.dll failed.");
}

} // namespace gamedesk
