#include "installdesk/bundle_list.h"

#include "common/drop_folder.h"
#include "common/file_io.h"
#include "common/file_mgr.h"
#include "common/ini.h"
#include "common/path_guard.h"
#include "common/product_registry.h"
#include "common/shared_names.h"
#include "common/sys_util.h"
#include "common/url_download.h"
#include "installdesk/installdesk_settings.h"
#include "installdesk/setup_core.h"
#include "installdesk/shortcut_steps.h"
#include "maindesk/shared/bundle_list.h"

#include <shlwapi.h>

#include <cwchar>
#include <string>

namespace installdesk
{

namespace
{
const wchar_t kKeyDeskLink[] = L"desklink";
const wchar_t kConfigInRoot[] = L"Program\\ZynConfig.ini";

// An icon's name becomes a file and a shortcut name.
const int kIconNameMaxChars = 100;

std::wstring_view View(const ATL::CStringW& text)
{
    return std::wstring_view(text.GetString(), static_cast<size_t>(text.GetLength()));
}

bool IsWebAddress(const ATL::CStringW& url)
{
    return ::_wcsnicmp(url, L"http://", 7) == 0 || ::_wcsnicmp(url, L"https://", 8) == 0;
}

// Deletes the earlier run's desktop link named in ZynLnk.ini, which users can
// edit: only a plain ".lnk" file lying directly in the desktop folder goes.
void DeleteEarlierDeskLink(const ATL::CStringW& named, const ATL::CStringW& desktop)
{
    if (named.IsEmpty()) return;
    wchar_t full[MAX_PATH] = {};
    const DWORD length = ::GetFullPathNameW(named, MAX_PATH, full, nullptr);
    const DWORD attributes = ::GetFileAttributesW(named);
    if (attributes == INVALID_FILE_ATTRIBUTES) return;
    ATL::CStringW folder(full);
    folder = folder.Left(folder.ReverseFind(L'\\'));
    const bool plainFile = (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
    const bool onDesktop = common::IsAbsolutePath(View(named)) && length > 0 && length < MAX_PATH &&
                           folder.CompareNoCase(desktop) == 0;
    const bool isLink = ATL::CStringW(::PathFindExtensionW(full)).CompareNoCase(L".lnk") == 0;
    if (!plainFile || !onDesktop || !isLink)
    {
        SetupLog(hub::LogLevel::Warn, L"the earlier desktop link is not a shortcut on the desktop; left alone: " +
                                          std::wstring(named));
        return;
    }
    ::DeleteFileW(full);
}
} // namespace

int DownloadBundleList(const ATL::CStringW& root)
{
    const ATL::CStringW folder = common::JoinRootPath(root, names::kZynLnkFolderInRoot) + L"\\";
    common::CreateFolderPath(folder);
    const ATL::CStringW list = folder + maindesk::kBundleListFile;
    const DWORD bound = BundleDownloadMs();
    HRESULT hr = common::DownloadUrlToFile(maindesk::BundleListUrl(), list, bound);
    if (FAILED(hr))
    {
        SetupLog(hub::LogLevel::Warn, L"the bundle list was not fetched, error " + std::to_wstring(hr));
        return 0;
    }
    maindesk::BundleList bundle;
    if (!maindesk::ReadBundleList(list, bundle))
    {
        SetupLog(hub::LogLevel::Warn, L"the bundle list cannot be read, is not XML or has no resInfo");
        return 0;
    }

    const ATL::CStringW ini = folder + maindesk::kBundleIniFile;
    maindesk::WriteBundleGames(ini, bundle.gameIds);
    if (!bundle.icon)
    {
        SetupLog(hub::LogLevel::Info, L"the bundle list names no icon");
        return 0;
    }
    const ATL::CStringW& iconName = bundle.icon->name;
    const ATL::CStringW& iconUrl = bundle.icon->url;
    const ATL::CStringW& iconId = bundle.icon->id;
    // The name becomes a file and a link, the id command-line text.
    if (iconName.GetLength() > kIconNameMaxChars || !common::IsPlainPathComponent(View(iconName)) ||
        !common::IsShortcutId(View(iconId)) || !IsWebAddress(iconUrl))
    {
        SetupLog(hub::LogLevel::Warn, L"the bundle list's icon is refused (its name, id or address)");
        return 0;
    }
    common::WriteIniString(maindesk::kBundleSectionDeskIcon, maindesk::kBundleKeyIconName, iconName, ini);
    common::WriteIniString(maindesk::kBundleSectionDeskIcon, maindesk::kBundleKeyIconUrl, iconUrl, ini);
    common::WriteIniString(maindesk::kBundleSectionDeskIcon, maindesk::kBundleKeyIconId, iconId, ini);

    const ATL::CStringW desktop = DesktopFolder();
    ATL::CStringW iconFile, link;
    if (desktop.IsEmpty() || !common::JoinUnderRoot(folder, iconName + L".ico", iconFile) ||
        !common::JoinUnderRoot(desktop, iconName + L".lnk", link))
    {
        SetupLog(hub::LogLevel::Warn, L"no place for the bundle's icon and link");
        return 0;
    }
    hr = common::DownloadUrlToFile(iconUrl, iconFile, bound);
    if (FAILED(hr))
    {
        SetupLog(hub::LogLevel::Warn, L"the bundle's icon was not fetched, error " + std::to_wstring(hr));
        return 0;
    }

    DeleteEarlierDeskLink(common::ReadIniString(ini, names::kSectionSetting, kKeyDeskLink, L""), desktop);
    common::WriteIniString(names::kSectionSetting, kKeyDeskLink, link, ini);
    ATL::CStringW extra;
    extra.Format(names::kShortcutBundleApkFormat, iconId.GetString());
    CSysUtil::GetInstance().CreateShortcut(common::JoinRootPath(root, names::kMainProgramInRoot), link, iconFile,
                                           extra);
    return ::IsFileExist(link) ? 1 : 0;
}

void CreateBundleLinks(const ATL::CStringW& configPath, const ATL::CStringW& root, const ATL::CStringW& productName)
{
    const ATL::CStringW customize = common::ReadIniString(configPath, names::kSectionSetting, names::kKeyCustomize,
                                                          kCustomizeDefault, names::kConfigValueChars);
    if (customize != names::kEditionPartnerGame || root.IsEmpty()) return;
    const ATL::CStringW config = common::JoinRootPath(root, kConfigInRoot);
    if (!DownloadBundleList(root))
    {
        common::WriteIniString(names::kSectionSetting, names::kKeyCreateDeskFailure, L"1", config);
        const ATL::CStringW desktop = DesktopFolder();
        if (!desktop.IsEmpty())
        {
            const ATL::CStringW link = desktop + L"\\" + productName + L".lnk";
            if (::IsFileExist(link)) ::DeleteFileW(link);
            CSysUtil::GetInstance().CreateShortcut(common::JoinRootPath(root, names::kMainProgramInRoot), link,
                                                   nullptr, names::kShortcutBundleApkFallback);
        }
    }
    common::WriteIniString(names::kSectionFileDownload, names::kKeyIsFirstBindRun, L"1", config);
}

} // namespace installdesk

void CSetupCore::CreateBundleLinks()
{
    installdesk::CreateBundleLinks(strConfigPath, strInstallRoot, strProductName);
}
