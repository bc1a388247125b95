#include "fetchworks/FileSaver.h"

#include <windows.h>

#include "common/file_io.h"
#include "common/ini.h"

namespace fetchworks
{
namespace
{
// The path without its last component ("C:\a\b.txt" -> "C:\a"); empty when
// there is no folder part.
std::wstring ParentOf(const std::wstring& path)
{
    size_t slash = path.find_last_of(L"\\/");
    if (slash == std::wstring::npos) return std::wstring();
    return path.substr(0, slash);
}
} // namespace

void CreateParentFolders(const std::wstring& path)
{
    if (path.size() > MAX_PATH - 1) return;
    std::wstring folder = ParentOf(path);
    if (folder.size() < 3 || ::GetFileAttributesW(folder.c_str()) != INVALID_FILE_ATTRIBUTES) return;
    CreateParentFolders(folder);
    ::CreateDirectoryW(folder.c_str(), nullptr);
}

bool IsFullSavePath(const std::wstring& path) noexcept
{
    return common::IsAbsolutePath(path);
}

bool SaveBody(const std::wstring& path, const std::string& body, std::wstring& error)
{
    CreateParentFolders(path);
    return common::ReplaceFileContents(path.c_str(), body, &error);
}

} // namespace fetchworks
