#include "gamedesk/app_item.h"

#include "common/com_init.h"
#include "common/file_io.h"
#include "common/file_mgr.h"
#include "common/ini.h"
#include "common/path_guard.h"
#include "common/shared_names.h"
#include "gamedesk/app_mgr.h"
#include "gamedesk/checked_download.h"
#include "gamedesk/gamedesk_settings.h"
#include "gamedesk/library_state.h"
#include "gamedesk/log_prefix.h"
#include "maindesk/shared/script_value_builder.h"

#include <atlconv.h>

#include <algorithm>
#include <cstdlib>

namespace gamedesk
{
namespace
{

// Values are read whole: signed download addresses are longer than a path,
// and a cut address would fetch the wrong thing.
constexpr DWORD kInfoValueChars = 4096;

bool Exists(const CStringW& path)
{
    return ::GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES;
}

CComBSTR Bstr(const wchar_t* text)
{
    CComBSTR value(text);
    if (text && !value) AtlThrow(E_OUTOFMEMORY);
    return value;
}

} // namespace

CAppItem::CAppItem()
    : m_info(static_cast<IDispatch*>(nullptr)), m_infoFile(this), m_apkFile(this), m_loadingPage(this)
{
    m_info.CreateNew();
}

CAppItem::CAppItem(const CStringW& key) : CAppItem()
{
    LoadInfo(key);
}

CStringW CAppItem::GetItemDir(const CStringW& key)
{
    CStringW dir;
    if (!common::IsPlainPathComponent(std::wstring_view(key.GetString(), static_cast<size_t>(key.GetLength()))) ||
        !common::JoinUnderRoot(g_strAppDataRoot, key, dir))
        dir.Empty();
    return dir;
}

CStringW CAppItem::ResolvePath(const CStringW& path) const
{
    if (path.IsEmpty() || common::IsAbsolutePath(path.GetString())) return path;
    CStringW full;
    full.Format(L"%s\\%s", m_strDir.GetString(), path.GetString());
    return full;
}

bool CAppItem::WriteInfo(const wchar_t* key, const CStringW& value) const
{
    if (m_strInfoPath.IsEmpty()) return false;
    return common::WriteIniString(names::kAppInfoSection, key, value, m_strInfoPath);
}

CStringW CAppItem::ReadInfoW(const wchar_t* key) const
{
    return common::ReadIniString(m_strInfoPath, names::kAppInfoSection, key, L"", kInfoValueChars);
}

std::string CAppItem::ReadInfoA(const wchar_t* key) const
{
    const CStringW value = ReadInfoW(key);
    return std::string(CW2A(value, CP_THREAD_ACP));
}

bool CAppItem::LoadInfo(const CStringW& key)
{
    m_strDir = GetItemDir(key);
    m_strInfoPath.Empty();
    if (!m_strDir.IsEmpty()) m_strInfoPath = m_strDir + L"\\" + key + L".ini";
    m_strPkgName = ReadInfoW(names::kAppInfoPkgName);
    bool loaded = true;
    if (m_strPkgName != key) loaded = AdoptPackageName(key);
    m_strGameId = ReadInfoW(names::kAppInfoGameId);
    // Named by the key it was loaded under, also after an adoption.
    m_strApkPath = m_strDir + L"\\" + key + L".apk";
    SetProperties();
    return loaded;
}

// The folder moves first, in one step under the root; only then the files in
// it, each named from outside text only when that is one plain name, so
// nothing outside the folder is ever touched. A file that cannot move keeps
// its name and its record.
bool CAppItem::AdoptPackageName(const CStringW& key)
{
    const CStringW pkg = m_strPkgName;
    CStringW target;
    if (!common::IsAndroidPackageName(std::wstring_view(pkg.GetString(), static_cast<size_t>(pkg.GetLength()))) ||
        m_strDir.IsEmpty() || !common::JoinUnderRoot(g_strAppDataRoot, pkg, target))
    {
        GAMEDESK_LOG(WARN, L"the folder " << common::LogSafe(key.GetString())
                                         << L" names no valid package: it keeps its name");
        return false;
    }
    if (Exists(target))
    {
        GAMEDESK_LOG(WARN, L"the folder " << common::LogSafe(key.GetString()) << L" is not moved: "
                                         << common::LogSafe(target.GetString()) << L" exists");
        return false;
    }
    if (!::MoveFileExW(m_strDir, target, 0))
    {
        GAMEDESK_LOG(WARN, L"cannot move the folder " << common::LogSafe(m_strDir.GetString()) << L" to "
                                                      << common::LogSafe(target.GetString()) << L": "
                                                      << ::GetLastError());
        return false;
    }
    m_strDir = target;
    m_strInfoPath = m_strDir + L"\\" + key + L".ini";

    auto move = [this](const std::wstring& name, const CStringW& newName, DWORD& error) {
        error = 0;
        CStringW from, to;
        if (name.empty() || !common::IsPlainPathComponent(name) || newName == name.c_str() ||
            !common::JoinUnderRoot(m_strDir, name.c_str(), from) || !common::JoinUnderRoot(m_strDir, newName, to))
            return false;
        if (::MoveFileExW(from, to, 0)) return true;
        error = ::GetLastError();
        return false;
    };
    DWORD error = 0;
    // The APK under its download name.
    const CStringW address = ReadInfoW(names::kAppInfoDownloadUrl);
    const std::wstring apkName = common::AddressFileName(std::wstring_view(address.GetString(), address.GetLength()));
    if (move(apkName, pkg + common::PlainFileExtension(apkName).c_str(), error))
        WriteInfo(names::kAppInfoFile, address);
    else if (error)
        GAMEDESK_LOG(WARN, L"cannot rename the package " << common::LogSafe(apkName) << L": " << error);
    // The icon, when its record names a file of the folder.
    const CStringW icon = ReadInfoW(names::kAppInfoIcon);
    const std::wstring iconName(icon.GetString(), static_cast<size_t>(icon.GetLength()));
    const CStringW newIcon = pkg + common::PlainFileExtension(iconName).c_str();
    if (move(iconName, newIcon, error))
        WriteInfo(names::kAppInfoIcon, newIcon);
    else if (error)
        GAMEDESK_LOG(WARN, L"cannot rename the icon " << common::LogSafe(iconName) << L": " << error);
    // The information file last: the records above went to it under its old name.
    const CStringW infoName = pkg + L".ini";
    if (move(std::wstring(key.GetString()) + L".ini", infoName, error))
        m_strInfoPath = m_strDir + L"\\" + infoName;
    else if (error)
        GAMEDESK_LOG(WARN, L"cannot rename the information file of " << common::LogSafe(key.GetString()) << L": "
                                                                      << error);
    GAMEDESK_LOG(INFO, L"the folder " << common::LogSafe(key.GetString()) << L" is now "
                                      << common::LogSafe(m_strDir.GetString()));
    return true;
}

void CAppItem::SetProperties()
{
    auto bytes = [this](const char* name, const wchar_t* key) { m_info.GetMapItem(name).SetBuffer(ReadInfoA(key)); };
    auto text = [this](const char* name, const CStringW& value) { m_info.GetMapItem(name).SetText(value.GetString()); };
    auto integer = [this](const char* name, const wchar_t* key) {
        m_info.GetMapItem(name).PutValue(CComVariant(static_cast<long>(std::atoi(ReadInfoA(key).c_str()))));
    };
    bytes("key", names::kAppInfoPkgName);
    bytes("pkg_name", names::kAppInfoPkgName);
    bytes("data_package", names::kAppInfoDataPackage);
    bytes("activity_name", names::kAppInfoActivityName);
    text("game_id", ReadInfoW(names::kAppInfoGameId));
    text("game_name", ReadInfoW(names::kAppInfoGameName));
    integer("game_state", names::kAppInfoGameState);
    integer("game_pro", names::kAppInfoGamePro);
    integer("game_site", names::kAppInfoGameSite);
    m_info.GetMapItem("game_version")
        .PutValue(CComVariant(CA2W(ReadInfoA(names::kAppInfoGameVersion).c_str(), CP_THREAD_ACP)));
    integer("islocal", names::kAppInfoIsLocal);
    text("icon", ResolvePath(ReadInfoW(names::kAppInfoIcon)));
}

bool CAppItem::IsComplete() const
{
    auto& info = const_cast<tesk::sim_class::typecrate&>(m_info);
    return info.GetMapItem("game_pro").IsEqual(names::kGameProComplete) &&
           info.GetMapItem("game_state").IsEqual(names::kGameStateComplete);
}

void CAppItem::Announce(DWORD mode)
{
    CAppMgr* appMgr = g_pAppMgr.load();
    if (!appMgr)
    {
        GAMEDESK_LOG(DEBUG, L"no hub: " << common::LogSafe(m_strPkgName.GetString()) << L" is not announced");
        return;
    }
    maindesk::CScriptValueBuilder builder;
    const CComVariant properties = builder.ToScriptValue(m_info);
    CComVariant source;
    source.vt = VT_UI4;
    source.ulVal = mode;
    appMgr->Fire_Notify(Bstr(L"AppInfoComplete"), properties, source);
    // A script may have released the hub meanwhile.
    appMgr = g_pAppMgr.load();
    if (!appMgr) return;

    CStringW icon;
    m_info.GetMapItem("icon").GetText(icon);
    if (!icon.IsEmpty() && IsFileExist(icon))
    {
        appMgr->Fire_Notify(Bstr(L"AppIconComplete"), CComVariant(m_strPkgName), CComVariant(icon));
        return;
    }
    IconRequest request;
    request.pkgName = m_strPkgName.GetString();
    request.folder = m_strDir.GetString();
    request.address = ReadInfoW(names::kAppInfoPicIcon72).GetString();
    if (request.address.empty()) return;
    const HRESULT hr = appMgr->StartWorker([request](hub::HubShared& shared) {
        const common::ScopedComInit com;
        const CStringW path = DownLoadIcon(request);
        if (path.IsEmpty()) return;
        CComBSTR name(L"AppIconComplete");
        hub::FireFromAnyThread(shared, name, CComVariant(request.pkgName.c_str()), CComVariant(path));
    });
    if (FAILED(hr)) GAMEDESK_LOG(WARN, L"cannot start the icon worker: " << hr);
}

CStringW CAppItem::DownLoadIcon(const IconRequest& request)
{
    if (!IsWebAddress(request.address))
    {
        if (!request.address.empty())
            GAMEDESK_LOG_NO_ADDRESS(WARN, L"not a web address for the icon of "
                                              << common::LogSafe(request.pkgName) << L": "
                                              << common::LogSafe(request.address));
        return CStringW();
    }
    const CStringW folder(request.folder.c_str());
    CStringW target;
    if (!common::JoinUnderRoot(folder, (request.pkgName + common::PlainFileExtension(common::AddressFileName(request.address))).c_str(),
                               target))
        return CStringW();
    const CheckedDownload got =
        DownloadChecked(CStringW(request.address.c_str()), target, folder, IconDownloadLimitMs());
    if (got.stored) return target;
    GAMEDESK_LOG_NO_ADDRESS(WARN, L"the icon of " << common::LogSafe(request.pkgName) << L" was not downloaded: 0x"
                                                  << std::hex << static_cast<unsigned long>(got.hr) << std::dec
                                                  << L", HTTP " << got.httpStatus
                                                  << (got.timedOut ? L", too slow" : L""));
    return CStringW();
}

void CAppItem::OnInfoReady(const CStringW& key, DWORD mode)
{
    LoadInfo(key);
    Announce(mode);
    StartKeyConfigDownload(m_strDir);
    DownLoadApkFile();
}

void CAppItem::DeleteFiles()
{
    if (m_strDir.IsEmpty() || !Exists(m_strDir)) return;
    DeleteDirectory(m_strDir, nullptr);
}

void CAppItem::Run()
{
}

void CAppItem::AddOriginKey(const std::wstring& key)
{
    if (!HasOriginKey(key)) m_originKeys.push_back(key);
}

bool CAppItem::HasOriginKey(const std::wstring& key) const
{
    return std::find(m_originKeys.begin(), m_originKeys.end(), key) != m_originKeys.end();
}

} // namespace gamedesk
