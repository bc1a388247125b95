// The app download manager's commands: ADDAPP, CONTINUEDOWNLOAD, PAUSEDOWNLOAD
// and APPUPDATE. The manager (app_mgr.cpp) does the downloads; these read the
// game's information and hand it over.
#include "maindesk/maindesk_core.h"

#include "common/file_io.h"
#include "common/path_guard.h"
#include "maindesk/app_mgr.h"
#include "maindesk/info_mgr.h"

namespace
{

ATL::CStringW FileNameOfAddress(const ATL::CStringW& address)
{
    return common::AddressFileName(std::wstring_view(address.GetString(), static_cast<size_t>(address.GetLength())))
        .c_str();
}

// A script's second argument flags the game when it is true or its low 16
// bits are 1; a pointer's bits never count.
bool IsFlagSet(const VARIANT& value)
{
    if (value.vt == VT_BOOL) return value.boolVal != VARIANT_FALSE;
    if (value.vt & (VT_BYREF | VT_ARRAY)) return false;
    switch (value.vt)
    {
    case VT_BSTR:
    case VT_DISPATCH:
    case VT_UNKNOWN:
    case VT_RECORD:
        return false;
    default:
        return value.uiVal == 1;
    }
}

// A game's APK is on disk under the name its local copy takes (no '-' or
// spaces) or under the name its download saves it as.
bool ApkOnDisk(const ATL::CStringW& id)
{
    const maindesk::CInfoMgr& info = maindesk::GetInfoMgr();
    if (IsFileExist(info.GetApkPath(id))) return true;
    return IsFileExist(info.GameFile(id, FileNameOfAddress(info.GetValue(id, names::kAppInfoDownloadUrl))));
}

} // namespace

HRESULT CMaindeskCore::AddApp(const VARIANT& param1, const VARIANT& param2, VARIANT*)
{
    if (param1.vt != VT_BSTR) return S_FALSE;
    const CStringW id(param1.bstrVal);
    maindesk::CAppMgr& apps = maindesk::GetAppMgr();
    if (IsFlagSet(param2)) apps.FlagId(id);
    if (apps.IsDownloaded(id) && ApkOnDisk(id))
    {
        apps.DropPendingAddApps();
        return S_OK;
    }
    if (m_configLoaded)
    {
        maindesk::GetInfoMgr().DownloadGameScript(id);
        return S_OK;
    }
    apps.RecordAddApp(id, param2);
    return S_OK;
}

HRESULT CMaindeskCore::ContinueDownload(const VARIANT& param1, const VARIANT&, VARIANT*)
{
    const CStringW id = hub::ArgText(param1);
    maindesk::GetAppMgr().DownloadGame(id, maindesk::GetInfoMgr().GetValue(id, names::kAppInfoDownloadUrl));
    return S_OK;
}

HRESULT CMaindeskCore::PauseDownload(const VARIANT& param1, const VARIANT&, VARIANT*)
{
    const CStringW id = hub::ArgText(param1);
    maindesk::GetAppMgr().PauseGame(id, maindesk::GetInfoMgr().GetValue(id, names::kAppInfoDownloadUrl));
    return S_OK;
}

// The game's icon and APK go, then 1027 fetches both again.
HRESULT CMaindeskCore::AppUpdate(const VARIANT& param1, const VARIANT& param2, VARIANT*)
{
    const CStringW id = hub::ArgText(param1);
    const CStringW addresses = hub::ArgText(param2);
    const int bar = addresses.Find(L'|');
    const CStringW icon = bar < 0 ? CStringW() : addresses.Left(bar);
    const CStringW download = bar < 0 ? addresses : addresses.Mid(bar + 1);
    const maindesk::CInfoMgr& info = maindesk::GetInfoMgr();
    // Names from the script stay inside the game's folder.
    for (const CStringW& file : {info.GameFile(id, id + maindesk::IconFileExtension(icon)),
                                 info.GameFile(id, FileNameOfAddress(download))})
        if (!file.IsEmpty() && !::DeleteFileW(file) && ::GetLastError() != ERROR_FILE_NOT_FOUND)
            LOG_WARN(L"APPUPDATE: cannot delete " << file.GetString() << L", error " << ::GetLastError());
    const HRESULT hr = QueueAppDownload(HubState(), id.GetString(), addresses.GetString());
    if (hr != S_OK) LOG_WARN(L"APPUPDATE: 1027 not handled (0x" << std::hex << hr << L")");
    return S_OK;
}
