#include "common/product_root.h"

#include <shlobj.h>
#include <shlwapi.h>
#include <userenv.h>

#include <string_view>
#include <vector>

#include "common/elevated_launch.h"
#include "common/file_io.h"
#include "common/ini.h"
#include "common/path_guard.h"
#include "common/product_registry.h"
#include "common/shared_names.h"
#include "common/special_folders.h"

namespace
{
constexpr wchar_t kProgramInRoot[] = L"\\Program";

// The canonical spelling of an absolute folder: full path, long names where it
// exists, no trailing backslash unless it is a root. Empty when `path` is empty
// or does not resolve.
ATL::CStringW Canonical(const ATL::CStringW& path)
{
    if (path.IsEmpty()) return ATL::CStringW();
    wchar_t full[MAX_PATH] = {};
    DWORD n = ::GetFullPathNameW(path, MAX_PATH, full, nullptr);
    if (n == 0 || n >= MAX_PATH) return ATL::CStringW();
    wchar_t longName[MAX_PATH] = {};
    n = ::GetLongPathNameW(full, longName, MAX_PATH);
    ATL::CStringW canonical(n > 0 && n < MAX_PATH ? longName : full);
    while (canonical.GetLength() > 1 && canonical[canonical.GetLength() - 1] == L'\\' &&
           !::PathIsRootW(canonical))
        canonical.Truncate(canonical.GetLength() - 1);
    return canonical;
}

// A full path ("X:\..." or UNC) that names the same folder from any current
// folder. Device paths ("\\?\", "\\.\") are refused: the guarded folders'
// spellings would not match them.
bool IsFullyQualified(const ATL::CStringW& path)
{
    const std::wstring_view view(path.GetString(), static_cast<size_t>(path.GetLength()));
    if (view.size() >= 4 && common::IsPathSeparator(view[0]) && common::IsPathSeparator(view[1]) &&
        (view[2] == L'?' || view[2] == L'.') && common::IsPathSeparator(view[3]))
        return false;
    return common::IsAbsolutePath(view);
}

bool SamePath(const ATL::CStringW& a, const ATL::CStringW& b)
{
    return !a.IsEmpty() && !b.IsEmpty() &&
           ::CompareStringOrdinal(a, a.GetLength(), b, b.GetLength(), TRUE) == CSTR_EQUAL;
}

template <class Getter>
ATL::CStringW SystemFolder(Getter getter)
{
    wchar_t path[MAX_PATH] = {};
    const UINT n = getter(path, MAX_PATH);
    return n > 0 && n < MAX_PATH ? ATL::CStringW(path) : ATL::CStringW();
}

ATL::CStringW ProfilesFolder()
{
    wchar_t path[MAX_PATH] = {};
    DWORD chars = MAX_PATH;
    return ::GetProfilesDirectoryW(path, &chars) ? ATL::CStringW(path) : ATL::CStringW();
}

// Folders that hold far more than a product: never removed as one.
std::vector<std::pair<const wchar_t*, ATL::CStringW>> GuardedFolders()
{
    return {
        {L"the Windows folder", SystemFolder(::GetWindowsDirectoryW)},
        {L"the Windows folder", SystemFolder(::GetSystemWindowsDirectoryW)},
        {L"the system folder", SystemFolder(::GetSystemDirectoryW)},
        {L"the system folder", GetSpecialFolder(CSIDL_SYSTEMX86)},
        {L"a Program Files folder", GetSpecialFolder(CSIDL_PROGRAM_FILES)},
        {L"a Program Files folder", GetSpecialFolder(CSIDL_PROGRAM_FILESX86)},
        {L"a Program Files folder", common::GetNativeProgramFilesDir()},
        {L"the user profile", GetSpecialFolder(CSIDL_PROFILE)},
        {L"the profiles folder", ProfilesFolder()},
        {L"an application-data root", GetSpecialFolder(CSIDL_APPDATA)},
        {L"an application-data root", GetSpecialFolder(CSIDL_LOCAL_APPDATA)},
        {L"an application-data root", GetSpecialFolder(CSIDL_COMMON_APPDATA)},
        {L"the temporary folder", SystemFolder([](wchar_t* p, UINT n) { return ::GetTempPathW(n, p); })},
    };
}
} // namespace

namespace common
{

bool IsRemovableProductRoot(const ATL::CStringW& root, ATL::CStringW& reason)
{
    return IsRemovableProductRoot(root, GetRegText(names::kProductKey, names::kValueInstallPath), reason);
}

bool IsRemovableProductRoot(const ATL::CStringW& root, const ATL::CStringW& installPath, ATL::CStringW& reason)
{
    if (!IsFullyQualified(root))
    {
        reason = L"not a full path";
        return false;
    }
    const ATL::CStringW canonical = Canonical(root);
    if (canonical.IsEmpty())
    {
        reason = L"no folder named";
        return false;
    }
    if (::PathIsRootW(canonical))
    {
        reason = L"a drive root";
        return false;
    }
    for (const auto& guarded : GuardedFolders())
    {
        if (SamePath(canonical, Canonical(guarded.second)))
        {
            reason = guarded.first;
            return false;
        }
    }
    if (IsFullyQualified(installPath) && SamePath(canonical, Canonical(installPath)))
    {
        reason = L"the installed product's root";
        return true;
    }
    if (IsFileExist(canonical + L'\\' + names::kMainProgramInRoot) &&
        IsFileExist(canonical + L"\\Program\\" + names::kConfigIniName))
    {
        reason = L"it holds the product's program and settings";
        return true;
    }
    reason = L"neither the installed product's root nor a folder holding the product";
    return false;
}

ATL::CStringW BuildUninstallerStageParams(const ATL::CStringW& root, bool keepAppData, DWORD pid)
{
    const ATL::CStringW folder = keepAppData ? root + kProgramInRoot : root;
    ATL::CStringW params;
    params.Format(L"%s %s %lu", names::kUninstallerStageSwitch, QuoteArg(folder).GetString(),
                  static_cast<unsigned long>(pid));
    return params;
}

} // namespace common
