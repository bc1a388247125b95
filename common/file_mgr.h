// Folder and file-tree operations: creating folders, the two recursive
// deletions, moving, counting and walking a tree, and reading one INI value.
// Every path is wide: a folder name outside the ANSI code page stays itself.
//
// No tree operation ever follows a link. The deletions remove an entry whose
// attributes carry FILE_ATTRIBUTE_REPARSE_POINT (a junction or symbolic link)
// as a link (RemoveDirectoryW for a folder link, DeleteFileW for a file link)
// and never list it, so nothing outside the tree is touched; the same holds
// when the folder named by the caller is itself a link. The move and the walk
// pass such an entry over (logged): the folders they walk can be writable by
// the user, and a junction loop would never end.
#pragma once

#include <windows.h>

#include <atlstr.h>

#include <functional>
#include <string>

namespace common
{

// Creates `path` and every missing folder above it (SHCreateDirectoryExW, so
// the path must be absolute). True when `path` is a folder afterwards,
// including when it already was; false when it cannot be made or a file has
// its name.
bool CreateFolderPath(const ATL::CStringW& path);

// Deletes `path` only when it is an existing regular file (no folder, no
// reparse point) whose name ends in ".lnk" (any case): a desktop link named in
// a file the user can write. The checks and the delete go through one handle
// opened on the entry itself, so nothing put in its place meanwhile is
// followed. True when it was deleted; otherwise `why` (when given) says why not.
bool DeleteRegularLinkFile(const wchar_t* path, const wchar_t** why = nullptr);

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

// Moves the tree `source` into `destination`: creates the destination path,
// copies every file over the destination's file of the same name and deletes
// the source file once its copy succeeded, does the same for every subfolder,
// then removes each emptied source folder (a folder that still holds something,
// such as a file whose copy failed, stays). 1 when the source is a folder, else
// 0 (nothing is created then).
BOOL MoveFolderTree(const wchar_t* source, const wchar_t* destination);

// The number of files in `folder`, plus for each subfolder 1 (not recursive)
// or its own count (recursive); 0 when the folder does not exist.
int CountFolderEntries(const wchar_t* folder, bool recursive);

class CFileMgr
{
public:
    // The kinds EnumFiles reports.
    static constexpr int kEnumFile = 1;
    static constexpr int kEnumFolder = 2;
    typedef std::function<void(const ATL::CStringW& path, int kind)> EnumCallback;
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

    // Walks `folder` depth first, in the order the file system lists the
    // entries: a folder is reported as callback(path, kEnumFolder) and then
    // walked, a file as callback(path, kEnumFile). 0 when the folder does not
    // exist, else 1.
    static int EnumFiles(const ATL::CStringW& folder, const EnumCallback& callback);

    // [section] key of the INI file at `path` (at most MAX_PATH - 1 characters),
    // or an empty string.
    static ATL::CStringW GetIniString(const wchar_t* section, const wchar_t* key, const wchar_t* path);
};
