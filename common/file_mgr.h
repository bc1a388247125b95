// Folder and file-tree operations: creating one folder, the two recursive
// deletions, and reading one INI value.
//
// Neither deletion ever follows a link: an entry whose attributes carry
// FILE_ATTRIBUTE_REPARSE_POINT (a junction or symbolic link) is removed as a
// link (RemoveDirectoryW for a folder link, DeleteFileW for a file link) and
// never listed, so nothing outside the tree is touched. The same holds when the
// folder named by the caller is itself a link.
#pragma once

#include <windows.h>

#include <atlstr.h>

#include <string>

namespace common
{

// The directory listing of the tree deletions. Tests derive from it to present
// an entry as a link without creating one.
class CFindFiles
{
public:
    virtual ~CFindFiles() = default;
    virtual HANDLE FindFirst(const wchar_t* pattern, WIN32_FIND_DATAW* data)
    {
        return ::FindFirstFileW(pattern, data);
    }
    virtual BOOL FindNext(HANDLE find, WIN32_FIND_DATAW* data) { return ::FindNextFileW(find, data); }
};

// DeleteDirectory and CFileMgr::DeleteDir over a given listing.
BOOL DeleteDirectoryWith(CFindFiles& finder, const wchar_t* folder, const wchar_t* skipPath);
bool DeleteDirWith(CFindFiles& finder, const std::wstring& folder, const wchar_t* keepText);

} // namespace common

// Deletes `folder` recursively except the subfolder whose full path equals
// `skipPath` (case-insensitive, at any depth; may be null), then tries to
// remove `folder` itself. Returns 1 when the folder could be listed, 0 for an
// empty path or a folder that cannot be listed (nothing is deleted then).
// Failures to delete single entries are ignored.
BOOL DeleteDirectory(const wchar_t* folder, const wchar_t* skipPath);

class CFileMgr
{
public:
    CFileMgr() = default;
    virtual ~CFileMgr() = default;

    // CreateDirectoryW of exactly one folder: fails when the parent is missing
    // or the folder exists.
    static BOOL CreateDir(std::wstring path);

    // The path ends in "\\" or "/" (false for an empty path).
    static bool IsEndWithSlash(std::wstring path);

    // Deletes the files of `path` and its subfolder trees, keeping every direct
    // subfolder whose name contains `keepText` (case-sensitive; may be null).
    // Without a keep text the folder itself is removed too; with one it stays.
    // True when the folder could be listed; false for an empty path or a folder
    // that cannot be listed (nothing is deleted then).
    static bool DeleteDir(std::wstring path, const wchar_t* keepText);

    // [section] key of the INI file at `path` (at most MAX_PATH - 1 characters),
    // or an empty string.
    static ATL::CStringW GetIniString(const wchar_t* section, const wchar_t* key, const wchar_t* path);
};
