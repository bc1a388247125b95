#include "common/file_mgr.h"

#include <shlobj.h>
#include <shlwapi.h>

#include "common/handles.h"
#include "common/ini.h"
#include "common/logging.h"
#include "common/path_guard.h"

#include <cwchar>

namespace common
{
namespace
{
bool IsLink(DWORD attributes) noexcept
{
    return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

// Removes a link itself, never what it points to.
void RemoveLink(const std::wstring& path, DWORD attributes)
{
    if (attributes & FILE_ATTRIBUTE_DIRECTORY)
        ::RemoveDirectoryW(path.c_str());
    else
        ::DeleteFileW(path.c_str());
}

std::wstring WithoutTrailingSeparators(std::wstring path)
{
    while (!path.empty() && IsPathSeparator(path.back())) path.pop_back();
    return path;
}

// The same, but a drive root keeps its backslash ("C:" alone would name the
// drive's current folder).
std::wstring FolderSpelling(std::wstring path)
{
    path = WithoutTrailingSeparators(std::move(path));
    if (path.size() == 2 && path[1] == L':') path += L'\\';
    return path;
}

bool IsFolder(const std::wstring& path)
{
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

struct TreeWalk
{
    DECLARE_CLASS_LOGGER(CFileMgr)

    // Calls visit(entry data, full path) for every entry of `folder` (no
    // trailing separator) but "." and "..", passing links over.
    template <class Visit>
    static bool ForEachEntry(const std::wstring& folder, Visit&& visit)
    {
        WIN32_FIND_DATAW data = {};
        unique_hfind find(::FindFirstFileW((folder + L"\\*.*").c_str(), &data));
        if (!find) return false;
        do
        {
            const wchar_t* name = data.cFileName;
            if (std::wcscmp(name, L".") == 0 || std::wcscmp(name, L"..") == 0) continue;
            const std::wstring full = folder + L"\\" + name;
            if (IsLink(data.dwFileAttributes))
            {
                LOG_WARN(L"passing over the link " << LogSafe(full));
                continue;
            }
            visit(data, full);
        } while (::FindNextFileW(find.get(), &data));
        return true;
    }

    static void Move(const std::wstring& source, const std::wstring& destination)
    {
        if (!CreateFolderPath(destination.c_str()))
            LOG_WARN(L"cannot create " << LogSafe(destination) << L", error " << ::GetLastError());
        ForEachEntry(source, [&](const WIN32_FIND_DATAW& data, const std::wstring& from) {
            const std::wstring to = destination + L"\\" + data.cFileName;
            if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            {
                Move(from, to);
            }
            else if (::CopyFileW(from.c_str(), to.c_str(), FALSE))
            {
                ::DeleteFileW(from.c_str());
            }
            else
            {
                LOG_WARN(L"cannot copy " << LogSafe(from) << L" over " << LogSafe(to) << L", error "
                                         << ::GetLastError() << L"; the source stays");
            }
        });
        // Succeeds only when everything went.
        ::RemoveDirectoryW(source.c_str());
    }

    static int Count(const std::wstring& folder, bool recursive)
    {
        int count = 0;
        WIN32_FIND_DATAW data = {};
        unique_hfind find(::FindFirstFileW((folder + L"\\*.*").c_str(), &data));
        if (!find) return 0;
        do
        {
            const wchar_t* name = data.cFileName;
            if (std::wcscmp(name, L".") == 0 || std::wcscmp(name, L"..") == 0) continue;
            // A folder link counts as one entry and is not entered.
            if (recursive && (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && !IsLink(data.dwFileAttributes))
                count += Count(folder + L"\\" + name, true);
            else
                ++count;
        } while (::FindNextFileW(find.get(), &data));
        return count;
    }

    static void Enumerate(const std::wstring& folder, const CFileMgr::EnumCallback& callback)
    {
        ForEachEntry(folder, [&](const WIN32_FIND_DATAW& data, const std::wstring& full) {
            if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            {
                callback(ATL::CStringW(full.c_str()), CFileMgr::kEnumFolder);
                Enumerate(full, callback);
            }
            else
            {
                callback(ATL::CStringW(full.c_str()), CFileMgr::kEnumFile);
            }
        });
    }

    // The folder the caller named is itself a link: logged, and not walked.
    static bool IsTopLink(const std::wstring& folder)
    {
        if (!IsLink(::GetFileAttributesW(folder.c_str()))) return false;
        LOG_WARN(L"" << LogSafe(folder) << L" is a link; not walking it");
        return true;
    }
};

// Attributes of the folder itself as its parent's listing reports them (a link
// shows there as a reparse point); INVALID_FILE_ATTRIBUTES when not found or
// for a drive root. `folder` has no trailing separator.
DWORD ListedAttributes(CFindFiles& finder, const std::wstring& folder)
{
    if (folder.empty() || folder.back() == L':') return INVALID_FILE_ATTRIBUTES;
    WIN32_FIND_DATAW data = {};
    unique_hfind find(finder.FindFirst(folder.c_str(), &data));
    return find ? data.dwFileAttributes : INVALID_FILE_ATTRIBUTES;
}

// Which subfolders a deletion leaves untouched.
struct KeepRule
{
    const wchar_t* skipPath = nullptr; // whole path, any depth, without case
    const wchar_t* keepText = nullptr; // part of the name, top level only, with case

    bool Keeps(const std::wstring& fullPath, const wchar_t* name, int depth) const
    {
        if (skipPath && ::_wcsicmp(fullPath.c_str(), skipPath) == 0) return true;
        return keepText && depth == 0 && std::wcsstr(name, keepText) != nullptr;
    }
};

// Deletes the entries of `base` (which ends in a separator): files, links and
// subfolder trees that the rule does not keep. False when the listing cannot be
// opened.
bool DeleteEntries(CFindFiles& finder, const std::wstring& base, int depth, const KeepRule& rule)
{
    WIN32_FIND_DATAW data = {};
    unique_hfind find(finder.FindFirst((base + L"*.*").c_str(), &data));
    if (!find) return false;
    do
    {
        const wchar_t* name = data.cFileName;
        if (::_wcsicmp(name, L".") == 0 || ::_wcsicmp(name, L"..") == 0) continue;
        const std::wstring full = base + name;
        const DWORD attributes = data.dwFileAttributes;
        if (attributes & FILE_ATTRIBUTE_DIRECTORY)
        {
            if (rule.Keeps(full, name, depth)) continue;
            if (IsLink(attributes))
            {
                RemoveLink(full, attributes);
                continue;
            }
            DeleteEntries(finder, full + L"\\", depth + 1, rule);
            ::RemoveDirectoryW(full.c_str());
        }
        else
        {
            // A file link is deleted like a file: DeleteFileW removes the link.
            ::DeleteFileW(full.c_str());
        }
    } while (finder.FindNext(find.get(), &data));
    return true;
}
} // namespace

BOOL DeleteDirectoryWith(CFindFiles& finder, const wchar_t* folder, const wchar_t* skipPath)
{
    if (!folder || !*folder) return FALSE;
    const std::wstring path(folder);
    const std::wstring self = WithoutTrailingSeparators(path);
    const DWORD top = ListedAttributes(finder, self);
    if (top != INVALID_FILE_ATTRIBUTES && IsLink(top))
    {
        RemoveLink(self, top);
        return TRUE;
    }
    const std::wstring work = IsPathSeparator(path.back()) ? path : path + L"\\";
    KeepRule rule;
    rule.skipPath = skipPath && *skipPath ? skipPath : nullptr;
    if (!DeleteEntries(finder, work, 0, rule)) return FALSE;
    ::RemoveDirectoryW(folder);
    return TRUE;
}

bool CreateFolderPath(const ATL::CStringW& path)
{
    if (path.IsEmpty()) return false;
    const std::wstring folder = FolderSpelling(path.GetString());
    const int result = ::SHCreateDirectoryExW(nullptr, folder.c_str(), nullptr);
    return (result == ERROR_SUCCESS || result == ERROR_ALREADY_EXISTS || result == ERROR_FILE_EXISTS) &&
           IsFolder(folder);
}

bool DeleteRegularLinkFile(const wchar_t* path, const wchar_t** why)
{
    const wchar_t* ignored = nullptr;
    const wchar_t*& reason = why ? *why : ignored;
    if (!path || !*path || ::_wcsicmp(::PathFindExtensionW(path), L".lnk") != 0)
    {
        reason = L"not a .lnk file";
        return false;
    }
    unique_hfile file(::CreateFileW(path, DELETE | FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    BY_HANDLE_FILE_INFORMATION info = {};
    if (!file || !::GetFileInformationByHandle(file.get(), &info))
    {
        reason = L"it does not open";
        return false;
    }
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
    {
        reason = L"a folder";
        return false;
    }
    if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
    {
        reason = L"a reparse point";
        return false;
    }
    FILE_DISPOSITION_INFO dispose = {};
    dispose.DeleteFile = TRUE;
    if (!::SetFileInformationByHandle(file.get(), FileDispositionInfo, &dispose, sizeof(dispose)))
    {
        reason = L"it cannot be deleted";
        return false;
    }
    return true;
}

bool DeleteDirWith(CFindFiles& finder, const std::wstring& folder, const wchar_t* keepText)
{
    if (folder.empty()) return false;
    const std::wstring self = WithoutTrailingSeparators(folder);
    const DWORD top = ListedAttributes(finder, self);
    if (top != INVALID_FILE_ATTRIBUTES && IsLink(top))
    {
        // With a keep text the top folder stays; so does a top link.
        if (!keepText) RemoveLink(self, top);
        return true;
    }
    const std::wstring base = IsPathSeparator(folder.back()) ? folder : folder + L"\\";
    KeepRule rule;
    rule.keepText = keepText;
    if (!DeleteEntries(finder, base, 0, rule)) return false;
    if (!keepText) ::RemoveDirectoryW(folder.c_str());
    return true;
}

} // namespace common

BOOL DeleteDirectory(const wchar_t* folder, const wchar_t* skipPath)
{
    common::CFindFiles finder;
    return common::DeleteDirectoryWith(finder, folder, skipPath);
}

BOOL MoveFolderTree(const wchar_t* source, const wchar_t* destination)
{
    if (!source || !*source || !destination || !*destination) return FALSE;
    const std::wstring from = common::FolderSpelling(source);
    if (!common::IsFolder(from)) return FALSE;
    if (common::TreeWalk::IsTopLink(from)) return TRUE;
    common::TreeWalk::Move(common::WithoutTrailingSeparators(from), common::WithoutTrailingSeparators(destination));
    return TRUE;
}

int CountFolderEntries(const wchar_t* folder, bool recursive)
{
    if (!folder || !*folder) return 0;
    return common::TreeWalk::Count(common::WithoutTrailingSeparators(folder), recursive);
}

int CFileMgr::EnumFiles(const ATL::CStringW& folder, const EnumCallback& callback)
{
    if (folder.IsEmpty()) return 0;
    const std::wstring path = common::FolderSpelling(folder.GetString());
    if (!common::IsFolder(path)) return 0;
    if (common::TreeWalk::IsTopLink(path)) return 1;
    common::TreeWalk::Enumerate(common::WithoutTrailingSeparators(path), callback);
    return 1;
}

BOOL CFileMgr::CreateDir(std::wstring path)
{
    return ::CreateDirectoryW(path.c_str(), nullptr);
}

bool CFileMgr::IsEndWithSlash(std::wstring path)
{
    return !path.empty() && common::IsPathSeparator(path.back());
}

bool CFileMgr::DeleteDir(std::wstring path, const wchar_t* keepText)
{
    common::CFindFiles finder;
    return common::DeleteDirWith(finder, path, keepText);
}

ATL::CStringW CFileMgr::GetIniString(const wchar_t* section, const wchar_t* key, const wchar_t* path)
{
    return common::ReadIniString(path, section, key, L"", MAX_PATH);
}
