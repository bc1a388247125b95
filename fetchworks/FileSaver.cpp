#include "fetchworks/FileSaver.h"

#include <windows.h>

#include <algorithm>

#include "common/handles.h"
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

std::wstring Describe(const wchar_t* what, DWORD code)
{
    return std::wstring(what) + L" (error " + std::to_wstring(code) + L")";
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
    std::wstring folder = ParentOf(path);
    if (folder.empty()) folder = L".";
    else if (folder.size() == 2 && folder[1] == L':') folder += L'\\';

    wchar_t temp[MAX_PATH] = {};
    if (!::GetTempFileNameW(folder.c_str(), L"fwk", 0, temp))
    {
        error = Describe(L"cannot create a temporary file beside the target", ::GetLastError());
        return false;
    }
    auto removeTemp = common::scope_exit([&] { ::DeleteFileW(temp); });

    {
        common::unique_hfile file(::CreateFileW(temp, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                                FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file)
        {
            error = Describe(L"cannot open the temporary file", ::GetLastError());
            return false;
        }
        size_t written = 0;
        while (written < body.size())
        {
            DWORD want = static_cast<DWORD>(std::min<size_t>(body.size() - written, 16u * 1024 * 1024));
            DWORD done = 0;
            if (!::WriteFile(file.get(), body.data() + written, want, &done, nullptr) || done != want)
            {
                error = Describe(L"cannot write the file", ::GetLastError());
                return false;
            }
            written += done;
        }
        if (!::CloseHandle(file.release()))
        {
            error = Describe(L"cannot close the file", ::GetLastError());
            return false;
        }
    }
    if (!::MoveFileExW(temp, path.c_str(), MOVEFILE_REPLACE_EXISTING))
    {
        error = Describe(L"cannot move the file into place", ::GetLastError());
        return false;
    }
    removeTemp.release();
    return true;
}

} // namespace fetchworks
