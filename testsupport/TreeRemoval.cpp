#include "testsupport/TreeRemoval.h"

#include "common/handles.h"

namespace testsupport
{
namespace
{
constexpr DWORD kRetryMs = 20;

bool IsLink(DWORD attributes)
{
    return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

bool IsFolder(DWORD attributes)
{
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Deletes one entry as it was listed; a failure is left to the next pass.
void DeleteEntry(const std::wstring& path, DWORD attributes);

// One pass over `folder` (no trailing separator). Each entry is acted on as
// listed: one that has gone since fails quietly instead of being retried here.
void DeleteEntries(const std::wstring& folder)
{
    WIN32_FIND_DATAW data = {};
    common::unique_hfind find(::FindFirstFileW((folder + L"\\*").c_str(), &data));
    if (!find) return;
    do
    {
        const std::wstring name = data.cFileName;
        if (name == L"." || name == L"..") continue;
        DeleteEntry(folder + L"\\" + name, data.dwFileAttributes);
    } while (::FindNextFileW(find.get(), &data));
}

void DeleteEntry(const std::wstring& path, DWORD attributes)
{
    if (attributes & FILE_ATTRIBUTE_READONLY)
        ::SetFileAttributesW(path.c_str(), attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
    if (!IsFolder(attributes))
    {
        ::DeleteFileW(path.c_str()); // a file link goes like a file
        return;
    }
    if (!IsLink(attributes)) DeleteEntries(path);
    ::RemoveDirectoryW(path.c_str());
}
} // namespace

bool RemoveTree(const std::wstring& path, DWORD timeoutMs)
{
    std::wstring root = path;
    while (root.size() > 3 && (root.back() == L'\\' || root.back() == L'/')) root.pop_back();
    if (root.empty()) return false;
    const DWORD start = ::GetTickCount();
    for (;;)
    {
        const DWORD attributes = ::GetFileAttributesW(root.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES)
        {
            const DWORD error = ::GetLastError();
            if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return true;
        }
        else
        {
            DeleteEntry(root, attributes);
        }
        if (::GetTickCount() - start >= timeoutMs) return false;
        ::Sleep(kRetryMs);
    }
}

} // namespace testsupport
