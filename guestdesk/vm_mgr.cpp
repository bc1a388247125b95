#include "guestdesk/vm_mgr.h"

#include "common/file_io.h"
#include "common/ini.h"
#include "common/module_path.h"
#include "common/path_guard.h"
#include "common/stat_report.h"
#include "common/typecrate_loader.h"
#include "guestdesk/guestdesk_settings.h"
#include "guestdesk/imei_provider.h"
#include "guestdesk/vm_callback.h"

#include <shlwapi.h>

#include <mutex>
#include <new>

using tesk::sim_class::typecrate;
namespace appinfo = guestdesk::appinfo;
namespace rec = guestdesk::record;

namespace
{

// Typecrate is loaded once per process and never unloaded: engines keep records.
std::mutex g_typecrateLock;
bool g_typecrateLoaded = false;

HRESULT EngineResult(int answer)
{
    return answer != 0 ? S_OK : S_FALSE;
}

// A game id or package name from the caller: one plain path component, since
// it names a folder and files below the AppData folder. E_INVALIDARG otherwise.
HRESULT GameId(const VARIANT& param, ATL::CStringW& id)
{
    id = hub::ArgText(param);
    const std::wstring_view view(id.GetString(), static_cast<size_t>(id.GetLength()));
    return common::IsPlainPathComponent(view) ? S_OK : E_INVALIDARG;
}

ATL::CStringW ItemText(typecrate& record, const char* key)
{
    ATL::CStringW text;
    record.GetMapItem(key).GetText(text);
    return text;
}

} // namespace

HRESULT CVmMgr::FinalConstruct()
{
    // Logging, the titled hub window and the command table.
    const HRESULT hr = HubObject::FinalConstruct();
    guestdesk::PrepareHubProcess();
    LOG_INFO(L"VmMgr FinalConstruct...");
    try
    {
        m_link = std::make_shared<guestdesk::VmCallbackLink>(Shared());
        m_imeiProvider = std::make_shared<CImeiProvider>(CImeiProvider::LibraryPropPath());
    }
    catch (const std::bad_alloc&)
    {
        return E_OUTOFMEMORY;
    }
    return hr;
}

void CVmMgr::FinalRelease()
{
    HubObject::FinalRelease();
}

bool CVmMgr::Initialised(const wchar_t* command) const
{
    if (m_initialised) return true;
    LOG_WARN(command << L" before INIT: nothing done");
    return false;
}

typecrate CVmMgr::NewRecord(const wchar_t* command) const
{
    typecrate record;
    if (record.IsEmpty())
    {
        LOG_ERROR(command << L": no record, the typed data library is not loaded");
        return record;
    }
    record.GetInterface()->put_Type(TYPECRATE_MAP);
    return record;
}

// ---------------------------------------------------------------------------
// INIT and SETPRODIR

HRESULT CVmMgr::Init(const VARIANT&, const VARIANT&, VARIANT*)
{
    LOG_INFO(L"VmMgr Init.");
    ::OutputDebugStringW(L"CVM:init");
    InitPaths();
    CheckZynShell();
    StartConfigRequest();
    const int answer = CVmManager::GetInstance().init(m_link);
    m_initialised = true;
    return answer != 0 ? S_OK : S_FALSE;
}

void CVmMgr::InitPaths()
{
    if (m_proDir.IsEmpty()) m_proDir = common::HostRelativePath(L"..\\");
    if (!m_proDir.IsEmpty() && m_proDir[m_proDir.GetLength() - 1] != L'\\') m_proDir += L'\\';
    m_configPath = m_proDir + names::kConfigIniName;
    m_androidPropPath = m_proDir + names::kAndroidPropIni;

    // "AppData" beside the product folder: C:\P\Program\ gives C:\P\AppData.
    const ATL::CStringW folder = m_proDir.Left(m_proDir.GetLength() - 1);
    const int slash = folder.ReverseFind(L'\\');
    ATL::CStringW appData;
    if (slash > 0) appData = folder.Left(slash) + L"\\AppData";
    if (appData.IsEmpty() || appData.GetLength() >= MAX_PATH)
    {
        LOG_WARN(L"no AppData folder beside the product folder " << common::LogSafe(std::wstring(m_proDir)));
        appData.Empty();
    }
    else if (!::PathFileExistsW(appData) && !::CreateDirectoryW(appData, nullptr))
    {
        LOG_WARN(L"cannot make " << common::LogSafe(std::wstring(appData)) << L", error " << ::GetLastError());
    }
    SetAppDataFolder(appData);
    LoadDependDlls();
}

void CVmMgr::LoadDependDlls()
{
    ATL::CStringW path;
    path.Format(L"%stypecrate.dll", m_proDir.GetString());
    std::lock_guard<std::mutex> lock(g_typecrateLock);
    if (g_typecrateLoaded || !IsFileExist(path)) return;
    g_typecrateLoaded = LoadTypecrateDll(path);
    if (!g_typecrateLoaded) LOG_WARN(L"load typecrate.dll failed.");
}

HRESULT CVmMgr::SetProDir(const VARIANT& param1, const VARIANT&, VARIANT*)
{
    ATL::CStringW folder;
    if (FAILED(hub::RequireText(param1, &folder))) return E_INVALIDARG;
    // An empty or relative folder would put AppData at a drive's root or beside
    // the current folder; the old value stays.
    if (folder.IsEmpty() || ::wcslen(folder) != static_cast<size_t>(folder.GetLength()) ||
        !common::IsAbsolutePath(std::wstring_view(folder.GetString(), static_cast<size_t>(folder.GetLength()))))
    {
        LOG_WARN(L"SetProDir: not a full folder path: " << common::LogSafe(std::wstring(folder)));
        return E_INVALIDARG;
    }
    if (folder[folder.GetLength() - 1] != L'\\') folder += L'\\';
    m_proDir = folder;
    return S_OK;
}

// ---------------------------------------------------------------------------
// Words that do nothing

HRESULT CVmMgr::StartVm(const VARIANT&, const VARIANT&, VARIANT*)
{
    return S_OK;
}

HRESULT CVmMgr::CheckVm(const VARIANT&, const VARIANT&, VARIANT*)
{
    return S_OK;
}

HRESULT CVmMgr::RepairVm(const VARIANT&, const VARIANT&, VARIANT*)
{
    return S_OK;
}

HRESULT CVmMgr::PlayGame(const VARIANT&, const VARIANT&, VARIANT*)
{
    return S_OK;
}

HRESULT CVmMgr::StartGameWithId(const VARIANT&, const VARIANT&, VARIANT*)
{
    return S_OK;
}

HRESULT CVmMgr::StartGameWithApk(const VARIANT&, const VARIANT&, VARIANT*)
{
    return S_OK;
}

HRESULT CVmMgr::StartGameWithUrl(const VARIANT&, const VARIANT&, VARIANT*)
{
    return S_OK;
}

// ---------------------------------------------------------------------------
// Words that reach the engine

HRESULT CVmMgr::CloseVm(const VARIANT&, const VARIANT&, VARIANT*)
{
    LOG_INFO(L"CloseVm");
    if (!Initialised(L"CLOSEVM")) return S_FALSE;
    typecrate record = NewRecord(L"CLOSEVM");
    if (record.IsEmpty()) return S_FALSE;
    return EngineResult(CVmManager::GetInstance().closevm(record));
}

HRESULT CVmMgr::InstallApk(const VARIANT& param1, const VARIANT&, VARIANT*)
{
    return RunGameCommand(GameCommand::Install, param1);
}

HRESULT CVmMgr::StartApk(const VARIANT& param1, const VARIANT&, VARIANT*)
{
    return RunGameCommand(GameCommand::Start, param1);
}

HRESULT CVmMgr::StartGameWithKey(const VARIANT& param1, const VARIANT&, VARIANT*)
{
    return RunGameCommand(GameCommand::StartWithKey, param1);
}

HRESULT CVmMgr::RunGameCommand(GameCommand which, const VARIANT& param1)
{
    const wchar_t* command = which == GameCommand::Install ? L"INSTALLAPK"
                             : which == GameCommand::Start ? L"STARTAPK"
                                                           : L"STARTGAMEWITHKEY";
    ATL::CStringW id;
    if (GameId(param1, id) != S_OK)
    {
        LOG_WARN(command << L": refused game id " << common::LogSafe(std::wstring(id)));
        return E_INVALIDARG;
    }
    LOG_INFO(command << L" " << id.GetString());
    if (which != GameCommand::Install)
    {
        ATL::CStringW line;
        line.Format(L"VmMgr.cpp StartGameWithKey() %s\n", id.GetString());
        ::OutputDebugStringW(line);
    }
    if (!Initialised(command)) return S_FALSE;
    typecrate record = NewRecord(command);
    if (record.IsEmpty()) return S_FALSE;

    record.GetMapItem(rec::kAndroid).SetText(L"Android");
    record.GetMapItem(rec::kForceInstall).SetText(GetAppInfo(id, names::kAppInfoNeedInstall));
    record.GetMapItem(rec::kPkgName).SetText(GetAppInfo(id, names::kAppInfoPkgName));
    record.GetMapItem(rec::kActivityName).SetText(GetAppInfo(id, names::kAppInfoActivityName));
    record.GetMapItem(rec::kGameName).SetText(GetAppInfo(id, names::kAppInfoGameName));
    record.GetMapItem(rec::kApkPathName).SetText(GetAppInfo(id, appinfo::kApkPath));
    record.GetMapItem(rec::kDataPackage).SetText(GetAppInfo(id, names::kAppInfoDataPackage));
    if (which == GameCommand::Install) record.GetMapItem(rec::kX86).SetText(GetAppInfo(id, names::kAppInfoX86));
    if (which == GameCommand::Start) record.GetMapItem(rec::kShowWnd).SetText(L"ShowWnd");

    const ATL::CStringW apkPath = ItemText(record, rec::kApkPathName);
    const ATL::CStringW packageName = ItemText(record, rec::kPkgName);
    if (which != GameCommand::Install) WriteTmpConfig(apkPath, ItemText(record, rec::kGameName), packageName);
    if (apkPath.IsEmpty()) CStatMgrReport::GetInstance().AddStat(L"6005", L"apk not exits", packageName);

    CVmManager& engines = CVmManager::GetInstance();
    switch (which)
    {
    case GameCommand::Install:
        return EngineResult(engines.installapk(record));
    case GameCommand::Start:
        return EngineResult(engines.startapk(record));
    case GameCommand::StartWithKey:
        // The engine's answer does not matter: the game no longer needs an install.
        engines.playgame(record);
        SetCfgInfo(id, names::kAppInfoNeedInstall, L"0");
        return S_OK;
    }
    return S_FALSE;
}

HRESULT CVmMgr::UninstallApk(const VARIANT& param1, const VARIANT&, VARIANT*)
{
    ATL::CStringW package;
    if (GameId(param1, package) != S_OK) return E_INVALIDARG;
    LOG_INFO(L"UNINSTALLAPK " << package.GetString());
    if (!Initialised(L"UNINSTALLAPK")) return S_FALSE;
    typecrate record = NewRecord(L"UNINSTALLAPK");
    if (record.IsEmpty()) return S_FALSE;
    record.GetMapItem(rec::kPkgName).SetText(package);
    AddGameStat(L"6012", package);
    return EngineResult(CVmManager::GetInstance().uninstallapk(record));
}

HRESULT CVmMgr::CheckApkInstalled(const VARIANT& param1, const VARIANT&, VARIANT*)
{
    ATL::CStringW package;
    if (GameId(param1, package) != S_OK) return E_INVALIDARG;
    LOG_INFO(L"CHECKAPKINSTALLED " << package.GetString());
    if (!Initialised(L"CHECKAPKINSTALLED")) return S_FALSE;
    typecrate record = NewRecord(L"CHECKAPKINSTALLED");
    if (record.IsEmpty()) return S_FALSE;
    record.GetMapItem(rec::kPkgName).SetText(package);
    record.GetMapItem(rec::kForceInstall).SetText(GetAppInfo(package, names::kAppInfoNeedInstall));
    // Any non-zero answer, the engines' "stopped" and "no answer" included,
    // counts as installed.
    return EngineResult(CVmManager::GetInstance().checkapkInstalled(record));
}

HRESULT CVmMgr::SetResolution(const VARIANT& param1, const VARIANT& param2, VARIANT*)
{
    if (param1.vt != VT_I4 || param2.vt != VT_I4) return E_INVALIDARG;
    LOG_DEBUG(L"xpixel=" << param1.lVal << L", ypixel=" << param2.lVal);
    if (!Initialised(L"SETRESOLUTION")) return S_FALSE;
    typecrate record = NewRecord(L"SETRESOLUTION");
    if (record.IsEmpty()) return S_FALSE;
    record.GetMapItem(rec::kXPixel).PutValue(CComVariant(param1.lVal));
    record.GetMapItem(rec::kYPixel).PutValue(CComVariant(param2.lVal));
    CVmManager::GetInstance().SetResolution(record);
    return S_OK;
}
