#include "fetchworks/minizip/mini_unzip.h"

#include <windows.h>

#include <atlstr.h>

#include <string>

#include "common/zip_extract.h"
#include "fetchworks/TextCodec.h"

namespace
{
bool IsLink(DWORD attributes)
{
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

// Full path of `path` (the same text when it is already canonical).
bool FullPath(const wchar_t* path, std::wstring& full)
{
    wchar_t buffer[MAX_PATH];
    const DWORD n = ::GetFullPathNameW(path, MAX_PATH, buffer, nullptr);
    if (n == 0 || n >= MAX_PATH) return false;
    full.assign(buffer, n);
    return true;
}

// Whether `target` lies below `root` and no existing part of it below the
// root is a junction or a symbolic link, so that writing it cannot leave the
// root.
bool StaysBelow(const std::wstring& root, const ATL::CStringW& target)
{
    std::wstring full;
    if (!FullPath(target, full)) return false;
    while (!full.empty() && full.back() == L'\\') full.pop_back();
    const std::wstring prefix = root + L"\\";
    if (full.size() <= prefix.size() ||
        ::CompareStringOrdinal(full.c_str(), static_cast<int>(prefix.size()), prefix.c_str(),
                               static_cast<int>(prefix.size()), TRUE) != CSTR_EQUAL)
        return false;
    for (size_t at = full.find(L'\\', prefix.size());; at = full.find(L'\\', at + 1))
    {
        if (IsLink(::GetFileAttributesW(full.substr(0, at).c_str()))) return false;
        if (at == std::wstring::npos) return true;
    }
}

// Creates `folder` and its missing parents (a full path).
bool MakeFolder(const std::wstring& folder)
{
    const DWORD attributes = ::GetFileAttributesW(folder.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    const size_t slash = folder.find_last_of(L'\\');
    if (slash != std::wstring::npos && slash > 2 && !MakeFolder(folder.substr(0, slash))) return false;
    return ::CreateDirectoryW(folder.c_str(), nullptr) || ::GetLastError() == ERROR_ALREADY_EXISTS;
}

} // namespace

MINIZIP_DLL_API int mini_unzip_dll(const char* zip, const char* folder)
{
    try
    {
        if (!zip || !folder) return -1;
        std::wstring root;
        if (!FullPath(fetchworks::AnsiToWide(folder).c_str(), root)) return -1;
        while (root.size() > 3 && root.back() == L'\\') root.pop_back();
        if (!MakeFolder(root) || IsLink(::GetFileAttributesW(root.c_str()))) return -1;

        common::unique_unzfile archive = common::OpenZipArchive(fetchworks::AnsiToWide(zip).c_str());
        if (!archive || ::unzGoToFirstFile(archive.get()) != UNZ_OK) return -1;
        const ATL::CStringW rootText(root.c_str());
        int problems = 0;
        int step = UNZ_OK;
        for (; step == UNZ_OK; step = ::unzGoToNextFile(archive.get()))
        {
            common::ZipEntry entry;
            ATL::CStringW target;
            // Refused names (absolute, drive, UNC, "..", device names, ...) and
            // paths through links are passed over, and counted.
            if (!common::ReadCurrentZipEntry(archive.get(), entry) ||
                !common::ZipEntryTarget(rootText, entry.name, target) || !StaysBelow(root, target))
            {
                ++problems;
                continue;
            }
            if (entry.isFolder)
            {
                if (target[target.GetLength() - 1] != L'\\') target += L'\\';
                if (!common::CreateFoldersBelow(rootText, target) || !StaysBelow(root, target)) ++problems;
                continue;
            }
            if (!common::CreateFoldersBelow(rootText, target) || !StaysBelow(root, target) ||
                !common::ExtractCurrentZipEntry(archive.get(), entry, target, GENERIC_WRITE, 0))
                ++problems;
        }
        if (step != UNZ_END_OF_LIST_OF_FILE) ++problems;
        return problems;
    }
    catch (...)
    {
        return -1;
    }
}
