// The per-game values of the guest machine hub: the AppData folder, the
// per-game information files below it, TmpConfig.ini for the player and the
// data packages beside a game's APK. Reached from the hub's thread and from the
// engines' threads.
#include "guestdesk/vm_mgr.h"

#include "common/file_io.h"
#include "common/ini.h"
#include "common/path_guard.h"
#include "common/stat_report.h"
#include "common/sys_util.h"

#include <shlwapi.h>

#include <atlconv.h>

#include <algorithm>
#include <cwctype>
#include <mutex>

namespace
{

std::mutex g_appDataLock;
ATL::CStringW g_appData;

bool PlainComponent(const ATL::CStringW& name)
{
    return common::IsPlainPathComponent(std::wstring_view(name.GetString(), static_cast<size_t>(name.GetLength())));
}

// <AppData>\<id>\<id><extension>; empty for a refused id, before INIT, or when
// the path would not fit in MAX_PATH characters.
ATL::CStringW GameFile(const ATL::CStringW& id, const wchar_t* extension)
{
    if (!PlainComponent(id)) return ATL::CStringW();
    const ATL::CStringW root = CVmMgr::AppDataFolder();
    if (root.IsEmpty()) return ATL::CStringW();
    ATL::CStringW path;
    path.Format(L"%s\\%s\\%s%s", root.GetString(), id.GetString(), id.GetString(), extension);
    return path.GetLength() < MAX_PATH ? path : ATL::CStringW();
}

ATL::CStringW InfoFile(const ATL::CStringW& id)
{
    return GameFile(id, L".ini");
}

// Game names come from downloads: no control character reaches the player's file.
ATL::CStringW PlainLine(const ATL::CStringW& text)
{
    ATL::CStringW line = text;
    for (int i = 0; i < line.GetLength(); ++i)
        if (std::iswcntrl(static_cast<wint_t>(line[i]))) line.SetAt(i, L' ');
    return line;
}

// The file name of a path (after its last "\" or "/").
ATL::CStringW FileNameOf(const ATL::CStringW& path)
{
    const int slash = std::max(path.ReverseFind(L'\\'), path.ReverseFind(L'/'));
    return path.Mid(slash + 1);
}

ATL::CStringW FolderOf(const ATL::CStringW& path)
{
    const int slash = std::max(path.ReverseFind(L'\\'), path.ReverseFind(L'/'));
    return slash > 0 ? path.Left(slash) : ATL::CStringW();
}

} // namespace

ATL::CStringW CVmMgr::AppDataFolder()
{
    std::lock_guard<std::mutex> lock(g_appDataLock);
    return ATL::CStringW(g_appData.GetString(), g_appData.GetLength());
}

void CVmMgr::SetAppDataFolder(const ATL::CStringW& folder)
{
    std::lock_guard<std::mutex> lock(g_appDataLock);
    g_appData = ATL::CStringW(folder.GetString(), folder.GetLength());
}

ATL::CStringW CVmMgr::GetAppInfo(const ATL::CStringW& id, const wchar_t* key)
{
    if (::wcscmp(key, guestdesk::appinfo::kApkPath) == 0)
    {
        const ATL::CStringW apk = GameFile(id, L".apk");
        return !apk.IsEmpty() && IsFileExist(apk) ? apk : ATL::CStringW();
    }
    const ATL::CStringW file = InfoFile(id);
    if (file.IsEmpty()) return ATL::CStringW();
    return common::ReadIniString(file, names::kAppInfoSection, key, L"", MAX_PATH);
}

bool CVmMgr::IsAppInfoExist(const ATL::CStringW& id)
{
    const ATL::CStringW file = InfoFile(id);
    return !file.IsEmpty() && IsFileExist(file);
}

bool CVmMgr::SetCfgInfo(const ATL::CStringW& id, const wchar_t* key, const wchar_t* value)
{
    // An unknown id leaves no stray file behind.
    if (!IsAppInfoExist(id)) return false;
    return common::WriteIniString(names::kAppInfoSection, key, value, InfoFile(id));
}

void CVmMgr::AddGameStat(const wchar_t* event, const ATL::CStringW& package)
{
    ATL::CStringW isLocal = GetAppInfo(package, names::kAppInfoIsLocal);
    if (isLocal.IsEmpty()) isLocal = L"0";
    const ATL::CStringW gameName = GetAppInfo(package, names::kAppInfoGameName);
    CStatMgrReport::GetInstance().AddStat(event, package, isLocal, gameName);
}

void CVmMgr::WriteTmpConfig(const ATL::CStringW& apkPath, const ATL::CStringW& gameName,
                            const ATL::CStringW& packageName)
{
    wchar_t temp[MAX_PATH + 1] = {};
    const DWORD length = ::GetTempPathW(MAX_PATH + 1, temp);
    if (length == 0 || length > MAX_PATH)
    {
        LOG_WARN(L"no temporary folder for " << names::kTmpConfigIni << L", error " << ::GetLastError());
        return;
    }
    const ATL::CStringW file = ATL::CStringW(temp) + names::kTmpConfigIni;
    common::WriteIniString(names::kSectionApkInfo, names::kKeyTmpKeyConfigPath, PlainLine(apkPath), file);
    common::WriteIniString(names::kSectionApkInfo, names::kKeyTmpGameName, PlainLine(gameName), file);
    common::WriteIniString(names::kSectionApkInfo, names::kKeyTmpPkgName, PlainLine(packageName), file);
}

void CVmMgr::UnpackDataPackage(const ATL::CStringW& dataPackage, const ATL::CStringW& apkPath)
{
    const ATL::CStringW name = FileNameOf(dataPackage);
    const ATL::CStringW folder = FolderOf(apkPath);
    ATL::CStringW target;
    // An empty or relative APK path would put the package beside the current
    // folder, and a name from a download must stay in the APK's folder.
    if (dataPackage.IsEmpty() || apkPath.IsEmpty() || !common::IsAbsolutePath(std::wstring_view(folder)) ||
        !::PathIsDirectoryW(folder) || !PlainComponent(name) || !common::JoinUnderRoot(folder, name, target))
    {
        LOG_DEBUG(L"data package not unpacked: \"" << common::LogSafe(std::wstring(dataPackage)) << L"\" for \""
                                                    << common::LogSafe(std::wstring(apkPath)) << L"\"");
        return;
    }
    ::OutputDebugStringW(L"apk data:" + target + L"\n");
    ATL::CStringW extension = target.Right(4);
    extension.MakeLower();
    if (extension != L".zip") return;
    CSysUtil::GetInstance().UnzipAll(std::string(ATL::CW2A(target, CP_THREAD_ACP)));
}
