// Local APK import (CREATEITEMFROMAPK, and through it the drop folder, the
// command line's "-lapk" and downloaded APKs): aapt lists the APK, the APK and
// its icon are copied into a new game folder named by the package, the
// information file is written and the item made. The counter AppCount of
// LocalConfig.ini numbers the games.
#include "gamedesk/app_mgr.h"

#include "common/apk_badging.h"
#include "common/file_io.h"
#include "common/file_mgr.h"
#include "common/ini.h"
#include "common/path_guard.h"
#include "common/shared_names.h"
#include "common/stat_report.h"
#include "common/sys_util.h"
#include "gamedesk/app_item.h"
#include "gamedesk/gamedesk_settings.h"
#include "gamedesk/library_state.h"
#include "gamedesk/log_prefix.h"

#include <atlconv.h>
#include <shlwapi.h>

#include <cwchar>

namespace gamedesk
{
namespace
{

// Mode of AppInfoComplete for games added from a local APK.
constexpr DWORD kAddedFromLocalApk = 2;

std::wstring_view View(const CStringW& text)
{
    return std::wstring_view(text.GetString(), static_cast<size_t>(text.GetLength()));
}

const CStringW* Find(const LocalProperties& properties, const wchar_t* name)
{
    for (const auto& property : properties)
        if (property.first == name) return &property.second;
    return nullptr;
}

void Set(LocalProperties& properties, const wchar_t* name, const CStringW& value)
{
    for (auto& property : properties)
        if (property.first == name)
        {
            property.second = value;
            return;
        }
    properties.emplace_back(name, value);
}

} // namespace

common::ApkBadging CAppMgr::ReadBadging(const CStringW& apkPath) const
{
    return common::ParseApkBadging(common::ReadApkBadging(m_strAaptPath, apkPath, kBadgingMaxBytes, AaptWaitMs()));
}

CStringW CAppMgr::GetApkActivity(const CStringW& apkPath) const
{
    const common::ApkBadging facts = ReadBadging(apkPath);
    return facts.package.IsEmpty() ? CStringW() : facts.activity;
}

HRESULT CAppMgr::CreateItemFromApk(const VARIANT& param1, const VARIANT& param2, VARIANT*)
{
    CStringW path;
    if (FAILED(hub::RequireText(param1, &path)) || path.IsEmpty() || !IsFileExist(path)) return S_FALSE;
    CAppItem* item = CreateItemFromLocalApk(path);
    if (!item) return S_FALSE;
    const CStringW pkg = item->PkgName();
    CStatMgrReport::GetInstance().AddStat(L"5203", item->ReadInfoW(names::kAppInfoGameName), pkg);
    if (IsTextOne(param2)) StartGame(CComVariant(pkg), CComVariant(L"1"), nullptr);
    return S_OK;
}

// Package names become folder and file names: one that is no plain package
// name imports nothing.
CAppItem* CAppMgr::CreateItemFromLocalApk(const CStringW& apkPath)
{
    const common::ApkBadging facts = ReadBadging(apkPath);
    if (facts.package.IsEmpty())
    {
        GAMEDESK_LOG(WARN, L"no package in aapt's listing of " << common::LogSafe(View(apkPath)));
        return nullptr;
    }
    if (!common::IsAndroidPackageName(View(facts.package)))
    {
        GAMEDESK_LOG(WARN, L"not a package name: \"" << common::LogSafe(View(facts.package)) << L"\" in "
                                                     << common::LogSafe(View(apkPath)));
        return nullptr;
    }
    if (CAppItem* known = FindItemByPkg(facts.package))
    {
        Fire_Notify(CComBSTR(L"SetupLocalApkTip"), CComVariant(facts.package));
        Fire_Notify(CComBSTR(L"NotifyLoadGameToBox"), CComVariant(known->PkgName()), CComVariant(L"1"));
        return known;
    }
    Fire_Notify(CComBSTR(L"NotifyLoadGameToBox"), CComVariant(facts.package), CComVariant(L"1"));
    LocalProperties properties = {
        {names::kAppInfoKey, facts.package},
        {names::kAppInfoPkgName, facts.package},
        {names::kAppInfoActivityName, facts.activity},
        {names::kAppInfoGameName, facts.label},
        {names::kAppInfoPicIcon72, facts.icon},
        {names::kAppInfoFile, apkPath},
        {names::kAppInfoGameSite, NextAppCount()},
        {names::kAppInfoIsLocal, L"1"},
        {names::kAppInfoGameState, L"3"},
        {names::kAppInfoGamePro, L"100"},
    };
    return CreateLocalItem(std::move(properties));
}

// The APK keeps its own extension (".APK" stays); the icon takes the plain
// extension of its entry. Every name is checked to stay in the game folder.
CAppItem* CAppMgr::CreateLocalItem(LocalProperties properties)
{
    const CStringW* file = Find(properties, names::kAppInfoFile);
    const CStringW* keyValue = Find(properties, names::kAppInfoKey);
    if (!file || !keyValue || !IsFileExist(*file)) return nullptr;
    const CStringW key = *keyValue;
    const CStringW dir = CAppItem::GetItemDir(key);
    if (!common::IsAndroidPackageName(View(key)) || dir.IsEmpty())
    {
        GAMEDESK_LOG(WARN, L"no game folder for \"" << common::LogSafe(View(key)) << L"\"");
        return nullptr;
    }
    CStringW apkCopy;
    if (!common::JoinUnderRoot(dir, key + ::PathFindExtensionW(*file), apkCopy) &&
        !common::JoinUnderRoot(dir, key + L".apk", apkCopy))
        return nullptr;
    if (!common::CreateFolderPath(dir) || !::CopyFileW(*file, apkCopy, FALSE))
        GAMEDESK_LOG(WARN, L"cannot copy " << common::LogSafe(View(*file)) << L" to "
                                           << common::LogSafe(View(apkCopy)) << L": " << ::GetLastError());

    const CStringW* entry = Find(properties, names::kAppInfoPicIcon72);
    const CStringW iconEntry = entry ? *entry : CStringW();
    CStringW iconPath;
    common::JoinUnderRoot(dir, key + common::PlainFileExtension(View(iconEntry)).c_str(), iconPath);
    Set(properties, names::kAppInfoIsLocal, L"1");
    Set(properties, names::kAppInfoGameState, L"3");
    Set(properties, names::kAppInfoGamePro, L"100");
    Set(properties, names::kAppInfoIcon, iconPath);

    CStringW info;
    info.Format(L"%s\\%s.ini", dir.GetString(), key.GetString());
    common::CreateUnicodeIniFile(info);
    for (const auto& property : properties)
    {
        CStringW value = property.second;
        // The label and the source path came from outside: one line each.
        for (wchar_t c : {L'\r', L'\n', L'\0'}) value.Replace(c, L' ');
        common::WriteIniString(names::kAppInfoSection, property.first.c_str(), value, info);
    }
    if (!iconEntry.IsEmpty() && !iconPath.IsEmpty() &&
        !CSysUtil::GetInstance().UnzipFile(std::string(CW2A(apkCopy, CP_ACP)), std::string(CW2A(iconEntry, CP_ACP)),
                                           iconPath))
        GAMEDESK_LOG(WARN, L"no icon " << common::LogSafe(View(iconEntry)) << L" in " << common::LogSafe(View(apkCopy)));
    return CreateItem(key, kAddedFromLocalApk);
}

CStringW CAppMgr::NextAppCount()
{
    CComVariant count;
    GetLocalConfig(CComVariant(names::kKeyAppCount), CComVariant(L"0"), &count);
    const CStringW text = count.vt == VT_BSTR ? CStringW(count.bstrVal) : CStringW(L"0");
    CStringW next;
    next.Format(L"%d", _wtoi(text) + 1);
    common::WriteIniString(names::kSectionSetting, names::kKeyAppCount, next, m_strLocalConfigPath);
    return text;
}

HRESULT CAppMgr::GetLocalConfig(const VARIANT& key, const VARIANT& defaultValue, VARIANT* result)
{
    CStringW name, fallback;
    if (!result || FAILED(hub::RequireText(key, &name)) || FAILED(hub::RequireText(defaultValue, &fallback)))
        return E_INVALIDARG;
    return hub::SetResult(result, CComVariant(common::ReadIniString(m_strLocalConfigPath, names::kSectionSetting,
                                                                     name, fallback, MAX_PATH)));
}

} // namespace gamedesk
