// The local APK and game-file commands (GETLOCALAPKINFO, CHECKAPPRUN, FINDFILE,
// WRITETOFILE, OPENURL, GETGAMEINIVALUE), the per-game information commands
// (GETAPPINFO, SETAPPINFO) and the hub window's game messages: 1028 (icon
// ready), 1031 to 1033 (APK stages, through mailboxes) and 1131 (an APK left
// for the UI).
#include "maindesk/maindesk_core.h"

#include "common/file_io.h"
#include "common/file_mgr.h"
#include "common/handles.h"
#include "common/ini.h"
#include "common/path_guard.h"
#include "common/sys_util.h"
#include "maindesk/apk_info.h"
#include "maindesk/info_mgr.h"

#include <shlwapi.h>

#include <atlconv.h>

#include <algorithm>

namespace
{
// The text that makes SETAPPINFO read the package and activity from the
// game's downloaded APK.
constexpr wchar_t kDownloadedMark[] = L"|100";

bool HoldsLineBreak(const CStringW& text)
{
    return text.FindOneOf(L"\r\n") >= 0 || static_cast<size_t>(text.GetLength()) != ::wcslen(text);
}

// The part of an address or path after its last '/', else after its last '\'.
CStringW LastPart(const CStringW& value)
{
    int at = value.ReverseFind(L'/');
    if (at < 0) at = value.ReverseFind(L'\\');
    return value.Mid(at + 1);
}
} // namespace

HRESULT AnnounceIcon(MaindeskShared& shared, std::wstring gameId, std::wstring iconPath) noexcept
{
    return hub::SendToHub(shared, shared.iconsComplete, AppIconComplete{std::move(gameId), std::move(iconPath)});
}

HRESULT SendApkReport(MaindeskShared& shared, UINT message, ApkReport report) noexcept
{
    switch (message)
    {
    case WM_APK_INSTALL: return hub::SendToHub(shared, shared.apkInstalls, std::move(report));
    case WM_APK_UPDATE: return hub::SendToHub(shared, shared.apkUpdates, std::move(report));
    case WM_APK_RUN: return hub::SendToHub(shared, shared.apkRuns, std::move(report));
    default: return E_INVALIDARG;
    }
}

ApkReport ApkUpdateReport(const char* text, const char* detail)
{
    ApkReport report;
    report.text = static_cast<const wchar_t*>(ATL::CA2W(text ? text : "", CP_ACP));
    report.detail = static_cast<const wchar_t*>(ATL::CA2W(detail ? detail : "", CP_ACP));
    return report;
}

HRESULT CMaindeskCore::GetLocalApkInfo(const VARIANT& param1, const VARIANT&, VARIANT*)
{
    const CStringW apk = hub::ArgText(param1);
    if (!::PathIsDirectoryW(m_appDataFolder)) CFileMgr::CreateDir(m_appDataFolder.GetString());
    maindesk::GetInfoMgr().RegisterLocalApk(maindesk::GetLocalApkInfo(apk), apk);
    return S_OK;
}

HRESULT CMaindeskCore::CheckAppRun(const VARIANT& param1, const VARIANT&, VARIANT* result)
{
    CStringW text;
    const HRESULT hr = hub::RequireText(param1, &text);
    if (FAILED(hr)) return hr;
    return hub::SetResult(result, CComVariant(1));
}

HRESULT CMaindeskCore::FindFile(const VARIANT& param1, const VARIANT&, VARIANT* result)
{
    CStringW name;
    if (FAILED(hub::RequireText(param1, &name))) return S_FALSE;
    // Only says whether a file is there, so a name may lead anywhere.
    const CStringW path = HostRelative(L"..\\" + name);
    return hub::SetResult(result, CComVariant(!path.IsEmpty() && ::PathFileExistsW(path) ? 1 : 0));
}

HRESULT CMaindeskCore::WriteToFile(const VARIANT& param1, const VARIANT& param2, VARIANT*)
{
    const CStringW name = hub::ArgText(param1);
    const CStringW content = hub::ArgText(param2);
    // The name comes from a script: it stays below the host program's folder.
    CStringW folder = HostRelative(L"..\\");
    folder.TrimRight(L'\\');
    CStringW path;
    if (!common::JoinUnderRoot(folder, name, path))
    {
        LOG_WARN(L"WRITETOFILE refuses the name " << common::LogSafe(name.GetString()));
        return S_FALSE;
    }
    common::unique_hfile file(::CreateFileW(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                             nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file)
    {
        LOG_WARN(L"cannot create " << path.GetString() << L", error " << ::GetLastError());
        return S_FALSE;
    }
    const std::string bytes(ATL::CW2A(content, CP_THREAD_ACP));
    DWORD written = 0;
    ::WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    return S_OK;
}

HRESULT CMaindeskCore::OpenUrl(const VARIANT& param1, const VARIANT&, VARIANT*)
{
    CStringW url;
    const HRESULT hr = hub::RequireText(param1, &url);
    if (FAILED(hr)) return hr;
    CSysUtil::GetInstance().OpenUrl(url);
    return S_OK;
}

HRESULT CMaindeskCore::GetGameIniValue(const VARIANT& param1, const VARIANT& param2, VARIANT* result)
{
    CStringW id, key;
    HRESULT hr = hub::RequireText(param1, &id);
    if (SUCCEEDED(hr)) hr = hub::RequireText(param2, &key);
    if (FAILED(hr)) return hr;
    return hub::SetResult(result, CComVariant(maindesk::GetInfoMgr().GetValue(id, key)));
}

HRESULT CMaindeskCore::GetAppInfo(const VARIANT& param1, const VARIANT& param2, VARIANT* result)
{
    CStringW id, key;
    HRESULT hr = hub::RequireText(param1, &id);
    if (SUCCEEDED(hr)) hr = hub::RequireText(param2, &key);
    if (FAILED(hr)) return hr;
    return hub::SetResult(result, CComVariant(maindesk::GetInfoMgr().GetValue(id, key)));
}

HRESULT CMaindeskCore::SetAppInfo(const VARIANT& param1, const VARIANT& param2, VARIANT*)
{
    CStringW id, text;
    HRESULT hr = hub::RequireText(param1, &id);
    if (SUCCEEDED(hr)) hr = hub::RequireText(param2, &text);
    if (FAILED(hr)) return hr;
    maindesk::CInfoMgr& info = maindesk::GetInfoMgr();
    if (HoldsLineBreak(text))
    {
        LOG_WARN(L"SETAPPINFO refuses a text with a line break for " << common::LogSafe(id.GetString()));
        return S_OK;
    }

    const int bar = text.Find(L'|');
    const CStringW key = bar < 0 ? CStringW() : text.Left(bar);
    const CStringW value = bar < 0 ? text : text.Mid(bar + 1);
    if (!key.IsEmpty())
    {
        info.SetValue(id, key, value);
    }
    else
    {
        // The profile writer refuses an empty key; a text without a bar is kept
        // under one, as the scripts have always had it (the text was checked above).
        const CStringW file = info.GameFile(id, id + L".ini");
        if (!file.IsEmpty()) ::WritePrivateProfileStringW(names::kAppInfoSection, L"", value, file);
    }

    if (text.Find(kDownloadedMark) < 0) return S_OK;
    const CStringW apk = info.GameFile(id, LastPart(info.GetValue(id, names::kAppInfoDownloadUrl)));
    if (apk.IsEmpty()) return S_OK;
    const maindesk::CApkInfo record = maindesk::GetLocalApkInfo(apk);
    // A missing or unreadable APK leaves the values that are there.
    if (!record.package.IsEmpty()) info.SetValue(id, names::kAppInfoPkgName, record.package);
    if (!record.activity.IsEmpty()) info.SetValue(id, names::kAppInfoActivityName, record.activity);
    return S_OK;
}

void CMaindeskCore::OnAppIconComplete(AppIconComplete& item)
{
    Fire(L"AppIconComplete", CComVariant(item.gameId.c_str()), CComVariant(item.iconPath.c_str()));
}

void CMaindeskCore::OnApkInstall(ApkReport& report)
{
    Fire(L"ApkInstall", CComVariant(report.text.c_str()), CComVariant(report.value));
}

void CMaindeskCore::OnApkUpdate(ApkReport& report)
{
    Fire(L"ApkUpdate", CComVariant(report.text.c_str()), CComVariant(report.detail.c_str()));
}

void CMaindeskCore::OnApkRun(ApkReport& report)
{
    Fire(L"ApkRun", CComVariant(report.text.c_str()), CComVariant(report.value));
}

// 1131: the scripts take the file during the event; it is deleted afterwards.
LRESULT CMaindeskCore::OnVmAddApk(UINT, WPARAM, LPARAM, BOOL&)
{
    const CStringW name = common::ReadIniString(m_configPath, names::kSectionApkInfo, names::kKeyVmAddApk, L"");
    CStringW path;
    if (!common::JoinUnderRoot(m_appDataFolder, name, path) || !IsFileExist(path)) return 0;
    common::WriteIniString(names::kSectionApkInfo, names::kKeyVmAddApk, nullptr, m_configPath);
    Fire(L"BriskoVmAddApk", CComVariant(path));
    ::DeleteFileW(path);
    return 0;
}
