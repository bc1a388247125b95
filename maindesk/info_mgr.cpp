#include "maindesk/info_mgr.h"

#include "common/file_io.h"
#include "common/file_mgr.h"
#include "common/ini.h"
#include "common/module_path.h"
#include "common/path_guard.h"
#include "common/shared_names.h"
#include "common/sys_util.h"
#include "maindesk/maindesk_settings.h"
#include "maindesk/shared/script_value_builder.h"
#include "maindesk/shared/shared_commands.h"

#include <shlwapi.h>

#include <atlconv.h>

#include <algorithm>
#include <cstdint>
#include <string>

namespace maindesk
{
namespace
{
using tesk::sim_class::typecrate;

constexpr wchar_t kForbiddenInNames[] = L"<>:\"/\\|?*";

bool IsPlain(const ATL::CStringW& name)
{
    return common::IsPlainPathComponent(std::wstring_view(name.GetString(), static_cast<size_t>(name.GetLength())));
}

ATL::CStringW ConfigPath()
{
    return common::CombinePath(HostProgramPath(), names::kConfigIniBesideModule);
}

ATL::CStringW FileNameOf(const ATL::CStringW& path)
{
    return ::PathFindFileNameW(path);
}

ATL::CStringW WithoutExtension(const ATL::CStringW& name)
{
    const int dot = name.ReverseFind(L'.');
    return dot > 0 ? name.Left(dot) : name;
}

ATL::CStringW Without(ATL::CStringW text, std::initializer_list<wchar_t> characters)
{
    for (wchar_t c : characters) text.Remove(c);
    return text;
}

} // namespace

ATL::CStringW IconFileExtension(const ATL::CStringW& entry)
{
    return common::PlainFileExtension(std::wstring_view(entry.GetString(), static_cast<size_t>(entry.GetLength())))
        .c_str();
}

namespace
{

// FNV-1a over the path's UTF-16 units: a stable name for an APK whose label
// and file name are both unusable.
ATL::CStringW PathHashName(const ATL::CStringW& path)
{
    uint32_t hash = 2166136261u;
    for (int i = 0; i < path.GetLength(); ++i)
    {
        hash ^= static_cast<uint32_t>(path[i]);
        hash *= 16777619u;
    }
    ATL::CStringW name;
    name.Format(L"apk_%08x", hash);
    return name;
}

CommandContext SettingsContext()
{
    CommandContext context;
    context.hostPath = HostProgramPath();
    context.configPath = ConfigPath();
    return context;
}
} // namespace

std::wstring MapText(typecrate& map, const char* key)
{
    std::wstring text;
    map.GetMapItem(key).GetText(text);
    return text;
}

CInfoMgr& GetInfoMgr()
{
    static CInfoMgr manager;
    return manager;
}

void CInfoMgr::SetHub(std::shared_ptr<MaindeskShared> hub, const MaindeskHooks* hooks)
{
    if (!hub) return;
    m_hub = std::move(hub);
    m_hooks = hooks;
}

void CInfoMgr::Detach(const MaindeskShared* hub)
{
    if (m_hub.get() != hub) return;
    m_hub.reset();
    m_hooks = nullptr;
}

void CInfoMgr::SetStaticUrl(const ATL::CStringW& url)
{
    if (!url.IsEmpty()) m_staticUrl = url;
}

void CInfoMgr::SetBaseFolder(const ATL::CStringW& folder)
{
    if (!folder.IsEmpty()) m_baseFolder = folder;
}

ATL::CStringW GameFilePath(const ATL::CStringW& base, const ATL::CStringW& id, const ATL::CStringW& name)
{
    ATL::CStringW folder, file;
    if (!IsPlain(id) || !IsPlain(name) || !common::JoinUnderRoot(base, id, folder) ||
        !common::JoinUnderRoot(folder, name, file))
        return ATL::CStringW();
    return file;
}

ATL::CStringW CInfoMgr::GameFile(const ATL::CStringW& id, const ATL::CStringW& name) const
{
    return GameFilePath(m_baseFolder, id, name);
}

ATL::CStringW CInfoMgr::InfoFile(const ATL::CStringW& id) const
{
    return GameFile(id, id + L".ini");
}

ATL::CStringW CInfoMgr::GetValue(const ATL::CStringW& id, const ATL::CStringW& key) const
{
    const ATL::CStringW file = InfoFile(id);
    if (file.IsEmpty() || !IsFileExist(file)) return ATL::CStringW();
    return common::ReadIniString(file, names::kAppInfoSection, key, L"", MAX_PATH);
}

bool CInfoMgr::SetValue(const ATL::CStringW& id, const ATL::CStringW& key, const ATL::CStringW& value) const
{
    const ATL::CStringW file = InfoFile(id);
    if (file.IsEmpty())
    {
        LOG_WARN(L"no information file for the id " << common::LogSafe(id.GetString()));
        return false;
    }
    return common::WriteIniString(names::kAppInfoSection, key, value, file);
}

ATL::CStringW CInfoMgr::GetApkPath(const ATL::CStringW& id) const
{
    return GameFile(id, Without(FileNameOf(GetValue(id, names::kAppInfoDownloadUrl)), {L'-', L' '}));
}

ATL::CStringW CInfoMgr::ReadApkInfoSetting(const wchar_t* key) const
{
    return common::ReadIniString(ConfigPath(), names::kSectionApkInfo, key, L"", MAX_PATH);
}

void CInfoMgr::WriteInfo(typecrate& map) const
{
    const ATL::CStringW id = MapText(map, "game_id").c_str();
    const ATL::CStringW file = InfoFile(id);
    if (file.IsEmpty())
    {
        LOG_WARN(L"game information without a usable game_id: " << common::LogSafe(id.GetString()));
        return;
    }
    if (!common::CreateFolderPath(file.Left(file.ReverseFind(L'\\'))))
    {
        LOG_WARN(L"cannot make the folder of " << file.GetString() << L", error " << ::GetLastError());
        return;
    }
    const uint32_t size = map.GetSize();
    for (uint32_t i = 0; i < size; ++i)
    {
        std::string name;
        typecrate child;
        if (!map.GetMapItemAt(i, name, child) || child.GetType() == TYPECRATE_LIST) continue;
        // Product keys are ASCII; values are read wide, so no code page comes between.
        std::wstring value;
        child.GetText(value);
        common::WriteIniString(names::kAppInfoSection, ATL::CStringW(ATL::CA2W(name.c_str(), CP_THREAD_ACP)),
                               ATL::CStringW(value.c_str()), file);
    }
}

void CInfoMgr::FireInfoComplete(typecrate& map) const
{
    if (m_hub)
    {
        CScriptValueBuilder builder;
        const CComVariant object = builder.ToScriptValue(map);
        hub::FireFromAnyThread(*m_hub, CComBSTR(L"AppInfoComplete"), object, hub::EmptyArg());
    }
    else
    {
        LOG_WARN(L"AppInfoComplete without a hub");
    }
    if (MapText(map, "game_pro") != L"100") return;
    const ATL::CStringW id = CSysUtil::GetInstance().RemoveNbsp(MapText(map, "game_id").c_str());
    if (m_hooks && m_hooks->markDownloaded)
        m_hooks->markDownloaded(id);
    else
        LOG_DEBUG(L"downloaded " << common::LogSafe(id.GetString()) << L": no app download manager in this build");
}

bool CInfoMgr::IsValidFolderName(const ATL::CStringW& name)
{
    if (!IsPlain(name) || name.FindOneOf(kForbiddenInNames) >= 0) return false;
    if (ATL::CStringW(name).TrimLeft(L".").IsEmpty()) return false;
    for (int i = 0; i < name.GetLength(); ++i)
        if (name[i] < 0x20 || name[i] == 0x7F) return false;
    return !common::IsDeviceName(std::wstring_view(name.GetString(), static_cast<size_t>(name.GetLength())));
}

ATL::CStringW CInfoMgr::LocalGameId(const ATL::CStringW& label, const ATL::CStringW& apkPath)
{
    if (IsValidFolderName(label)) return label;
    const ATL::CStringW baseName = WithoutExtension(FileNameOf(apkPath));
    if (IsValidFolderName(baseName)) return baseName;
    return PathHashName(apkPath);
}

ATL::CStringW CInfoMgr::TakeGameSite() const
{
    const CommandContext context = SettingsContext();
    CComVariant count;
    GetConfig(context, names::kSectionSetting, CComVariant(names::kKeyAppCount), CComVariant(L"0"), &count);
    const int site = count.vt == VT_BSTR && count.bstrVal ? _wtoi(count.bstrVal) : 0;
    ATL::CStringW raised, text;
    raised.Format(L"%d", site + 1);
    text.Format(L"%d", site);
    SetConfig(context, CComVariant(names::kKeyAppCount), CComVariant(raised), nullptr);
    return text;
}

void CInfoMgr::RegisterLocalApk(const CApkInfo& info, const ATL::CStringW& apkPath) const
{
    // The label comes from the APK: it names a folder only when it is one valid name.
    const ATL::CStringW id = LocalGameId(info.name, apkPath);
    const ATL::CStringW baseName = WithoutExtension(FileNameOf(apkPath));
    ATL::CStringW iconFile, apkCopy;
    if (IsFileExist(apkPath))
    {
        ATL::CStringW folder;
        if (common::JoinUnderRoot(m_baseFolder, id, folder) &&
            (::CreateDirectoryW(folder, nullptr) || ::GetLastError() == ERROR_ALREADY_EXISTS))
        {
            const ATL::CStringW copyName = Without(FileNameOf(apkPath), {L' ', L'-'});
            if (!common::JoinUnderRoot(folder, copyName, apkCopy)) apkCopy.Empty();
            if (!common::JoinUnderRoot(folder, baseName + IconFileExtension(info.icon), iconFile)) iconFile.Empty();
            if (!apkCopy.IsEmpty() && !::CopyFileW(apkPath, apkCopy, FALSE))
                LOG_WARN(L"cannot copy the APK to " << apkCopy.GetString() << L", error " << ::GetLastError());
        }
        else
        {
            LOG_WARN(L"cannot make the game folder " << common::LogSafe(folder.GetString()) << L", error "
                                                     << ::GetLastError());
        }
    }

    typecrate map;
    const std::pair<const char*, ATL::CStringW> children[] = {
        {"game_id", id},
        {"icon", iconFile},
        {"pkg", apkCopy},
        {"game_name", id},
        {"pic_icon_72", info.icon},
        {"pkg_name", info.package},
        {"activity_name", info.activity},
        {"islocal", L"1"},
        {"game_state", L"3"},
        {"game_pro", L"100"},
        {"download_url", apkPath},
    };
    for (const auto& child : children) map.GetMapItem(child.first).SetText(child.second.GetString());
    map.GetMapItem("game_site").SetText(TakeGameSite().GetString());

    WriteInfo(map);
    FireInfoComplete(map);

    if (!iconFile.IsEmpty() && !info.icon.IsEmpty() && IsFileExist(apkCopy))
    {
        const std::string archive(ATL::CW2A(apkCopy, CP_ACP));
        const std::string entry(ATL::CW2A(info.icon, CP_THREAD_ACP));
        if (!CSysUtil::GetInstance().UnzipFile(archive, entry, iconFile))
            LOG_WARN(L"no icon entry " << common::LogSafe(info.icon.GetString()) << L" in " << apkCopy.GetString());
    }
    if (m_hub)
        AnnounceIcon(*m_hub, id.GetString(), iconFile.GetString());
}

} // namespace maindesk
