#include "installdesk/shortcut_steps.h"

#include "common/drop_folder.h"
#include "common/file_io.h"
#include "common/file_mgr.h"
#include "common/product_registry.h"
#include "common/shared_names.h"
#include "common/special_folders.h"
#include "common/sys_util.h"
#include "installdesk/install_thread.h"
#include "installdesk/installdesk_settings.h"
#include "installdesk/setup_core.h"

#include <shlobj.h>

namespace installdesk
{

namespace
{
// "uninstall", before the product's name on the uninstaller's link.
const wchar_t kUninstallLinkPrefix[] = L"\u5378\u8F7D";
// The partner-store edition's desktop links, which point at its own program.
const wchar_t* const kEditionDesktopLinks[] = {L"Tavoli.lnk", L"Deskshell.exe.lnk"};
const wchar_t kEditionProgramInRoot[] = L"Program\\deskshell.exe";

// Deletes `link` when it exists and saves it anew to `target`.
void RemakeLink(const ATL::CStringW& target, const ATL::CStringW& link)
{
    if (::IsFileExist(link)) ::DeleteFileW(link);
    if (!CSysUtil::GetInstance().CreateShortcut(target, link, nullptr, nullptr))
        SetupLog(hub::LogLevel::Warn, L"could not save the shortcut " + std::wstring(link));
}

ATL::CStringW WithoutTrailingSlashes(ATL::CStringW folder)
{
    folder.TrimRight(L"\\/");
    return folder;
}
} // namespace

ATL::CStringW DesktopFolder()
{
    return WithoutTrailingSlashes(GetSpecialFolder(CSIDL_DESKTOPDIRECTORY));
}

bool CreateDesktopLink(const ATL::CStringW& root, const ATL::CStringW& productName)
{
    if (root.IsEmpty()) return false;
    const ATL::CStringW program = common::JoinRootPath(root, names::kMainProgramInRoot);
    if (!::IsFileExist(program)) return false;
    const ATL::CStringW desktop = DesktopFolder();
    if (desktop.IsEmpty())
    {
        SetupLog(hub::LogLevel::Warn, L"the desktop folder is unknown: no desktop shortcut");
        return true;
    }
    RemakeLink(program, desktop + L"\\" + productName + L".lnk");
    return true;
}

void CreateProgramsLinks(const ATL::CStringW& root, const ATL::CStringW& productName)
{
    if (root.IsEmpty()) return;
    const ATL::CStringW programs = WithoutTrailingSlashes(GetSpecialFolder(CSIDL_PROGRAMS));
    if (programs.IsEmpty())
    {
        SetupLog(hub::LogLevel::Warn, L"the programs folder is unknown: no program-menu shortcuts");
        return;
    }
    const ATL::CStringW folder = programs + L"\\" + productName + L"\\";
    common::CreateFolderPath(folder);
    const ATL::CStringW program = common::JoinRootPath(root, names::kMainProgramInRoot);
    if (::IsFileExist(program)) RemakeLink(program, folder + productName + L".lnk");
    const ATL::CStringW uninstaller = common::JoinRootPath(root, names::kUninstallerInRoot);
    if (::IsFileExist(uninstaller))
        RemakeLink(uninstaller, folder + kUninstallLinkPrefix + productName + L".lnk");
}

void CreateDropFolderLinks(const ATL::CStringW& root)
{
    const ATL::CStringW dropFolder = common::DropFolderPath();
    if (dropFolder.IsEmpty()) return;
    common::DropIconPlaces places;
    places.desktop = DesktopFolder();
    places.iconFolder = common::JoinRootPath(root, names::kZynLnkFolderInRoot);
    places.program = common::JoinRootPath(root, names::kMainProgramInRoot);
    if (places.desktop.IsEmpty()) return;
    CFileMgr::EnumFiles(dropFolder, [&places](const ATL::CStringW& path, int kind) {
        if (kind != CFileMgr::kEnumFile) return;
        switch (common::MakeDropIconShortcut(path, places))
        {
        case common::DropIconResult::Refused:
            SetupLog(hub::LogLevel::Warn, L"left in the drop folder (no game id and name, or refused ones): " +
                                              std::wstring(path));
            break;
        case common::DropIconResult::NotMade:
            SetupLog(hub::LogLevel::Warn, L"could not save the shortcut of " + std::wstring(path));
            break;
        default:
            break;
        }
    });
}

void RemoveEditionLinks(const ATL::CStringW& root, const ATL::CStringW& customize)
{
    if (customize != names::kEditionPartnerStore) return;
    ::DeleteFileW(common::JoinRootPath(root, kEditionProgramInRoot));
    const ATL::CStringW desktop = DesktopFolder();
    if (desktop.IsEmpty()) return;
    for (const wchar_t* name : kEditionDesktopLinks)
    {
        const ATL::CStringW link = desktop + L"\\" + name;
        if (::IsFileExist(link)) ::DeleteFileW(link);
    }
}

} // namespace installdesk

void installdesk::CInstallThread::CreateDropFolderLinks()
{
    installdesk::CreateDropFolderLinks(m_job.strInstallRoot);
}

void installdesk::CInstallThread::RemoveEditionLinks()
{
    installdesk::RemoveEditionLinks(m_job.strInstallRoot, m_job.strCustomize);
}

HRESULT CSetupCore::CreateDesktopLink(const VARIANT&, const VARIANT&, VARIANT*)
{
    installdesk::CreateDesktopLink(strInstallRoot, strProductName);
    return S_OK;
}

HRESULT CSetupCore::CreateProgramsLinks(const VARIANT&, const VARIANT&, VARIANT*)
{
    installdesk::CreateProgramsLinks(strInstallRoot, strProductName);
    return S_OK;
}
