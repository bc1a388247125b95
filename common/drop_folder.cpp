#include "common/drop_folder.h"

#include "common/elevated_launch.h"
#include "common/file_mgr.h"
#include "common/path_guard.h"
#include "common/shared_names.h"
#include "common/special_folders.h"
#include "common/sys_util.h"

#include <shlobj.h>
#include <shlwapi.h>

namespace common
{

namespace
{
const wchar_t kIconExtension[] = L".ico";
const wchar_t kTargetSeparator[] = L"-----";
const size_t kShortcutIdMaxChars = 64;

bool IsFile(const ATL::CStringW& path)
{
    const DWORD attributes = ::GetFileAttributesW(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}
} // namespace

ATL::CStringW DropFolderPath()
{
    const ATL::CStringW appData = GetSpecialFolder(CSIDL_APPDATA);
    if (appData.IsEmpty()) return ATL::CStringW();
    return appData + names::kDropFolderInAppData;
}

bool IsShortcutId(std::wstring_view id) noexcept
{
    if (id.empty() || id.size() > kShortcutIdMaxChars) return false;
    for (wchar_t c : id)
    {
        const bool plain = (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z') || (c >= L'0' && c <= L'9') ||
                           c == L'.' || c == L'_' || c == L'-';
        if (!plain) return false;
    }
    return true;
}

DropIconResult MakeDropIconShortcut(const ATL::CStringW& iconFile, const DropIconPlaces& places)
{
    const ATL::CStringW fileName = ::PathFindFileNameW(iconFile);
    const int extension = fileName.GetLength() - static_cast<int>(::wcslen(kIconExtension));
    if (extension < 0 || fileName.Mid(extension).CompareNoCase(kIconExtension) != 0) return DropIconResult::NotAnIcon;

    const ATL::CStringW stem = fileName.Left(extension);
    const int separator = stem.Find(kTargetSeparator);
    if (separator < 0) return DropIconResult::Refused;
    const ATL::CStringW target = stem.Left(separator);
    const ATL::CStringW name = stem.Mid(separator + static_cast<int>(::wcslen(kTargetSeparator)));
    const std::wstring_view nameView(name.GetString(), static_cast<size_t>(name.GetLength()));
    if (!IsShortcutId(std::wstring_view(target.GetString(), static_cast<size_t>(target.GetLength()))) ||
        !IsPlainPathComponent(nameView))
        return DropIconResult::Refused;

    ATL::CStringW link, icon;
    if (!JoinUnderRoot(places.desktop, name + L".lnk", link) ||
        !JoinUnderRoot(places.iconFolder, target + kIconExtension, icon))
        return DropIconResult::Refused;

    if (IsFile(link)) ::DeleteFileW(link);
    CreateFolderPath(places.iconFolder);
    ::CopyFileW(iconFile, icon, FALSE);
    // The target passed IsShortcutId, so the quoted text is exactly "<target>".
    const ATL::CStringW arguments = ATL::CStringW(names::kShortcutRunApkSwitches) + L" " + QuoteArg(target);
    const BOOL made = CSysUtil::GetInstance().CreateShortcut(places.program, link, icon, arguments);
    ::DeleteFileW(iconFile);
    return made ? DropIconResult::Made : DropIconResult::NotMade;
}

} // namespace common
