#include "fetchworks/minizip/mini_unzip.h"

#include <windows.h>

#include <unzip.h>
#include <iowin32.h>

#include <atlstr.h>

#include <string>
#include <vector>

#include "common/handles.h"
#include "common/path_guard.h"

namespace
{
const size_t kChunk = 64 * 1024;
const int kZipUtf8Flag = 1 << 11;

std::wstring Widen(const std::string& text, UINT codePage)
{
    if (text.empty()) return std::wstring();
    int n = ::MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    if (n <= 0) return std::wstring();
    std::wstring out(static_cast<size_t>(n), L'\0');
    ::MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), &out[0], n);
    return out;
}

bool FullPath(const std::wstring& path, std::wstring& full)
{
    wchar_t buffer[MAX_PATH];
    DWORD n = ::GetFullPathNameW(path.c_str(), MAX_PATH, buffer, nullptr);
    if (n == 0 || n >= MAX_PATH) return false;
    full.assign(buffer, n);
    return true;
}

bool IsLink(DWORD attributes)
{
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

// Creates `folder` and its missing parents; false when a part is a file or a link.
bool MakeFolders(const std::wstring& folder)
{
    DWORD attributes = ::GetFileAttributesW(folder.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES)
        return (attributes & FILE_ATTRIBUTE_DIRECTORY) && !IsLink(attributes);
    size_t slash = folder.find_last_of(L'\\');
    if (slash != std::wstring::npos && slash > 2 && !MakeFolders(folder.substr(0, slash))) return false;
    return ::CreateDirectoryW(folder.c_str(), nullptr) || ::GetLastError() == ERROR_ALREADY_EXISTS;
}

// Whether every existing folder between `root` (excluded) and `path` (its last
// component included) is a plain folder, so the path cannot leave the root
// through a junction or a symbolic link.
bool StaysPlain(const std::wstring& root, const std::wstring& path)
{
    for (size_t at = path.find(L'\\', root.size() + 1); ; at = path.find(L'\\', at + 1))
    {
        const std::wstring part = at == std::wstring::npos ? path : path.substr(0, at);
        if (IsLink(::GetFileAttributesW(part.c_str()))) return false;
        if (at == std::wstring::npos) return true;
    }
}

// The entry's name in UTF-16: UTF-8 when the entry says so, else the ANSI code page.
std::wstring EntryName(const std::vector<char>& raw, uLong nameLength, uLong flags)
{
    std::string name(raw.data(), nameLength);
    return Widen(name, (flags & kZipUtf8Flag) ? CP_UTF8 : CP_THREAD_ACP);
}

// Streams the current entry into `path`; on any failure no file is left.
bool WriteEntry(unzFile zip, const std::wstring& path)
{
    if (unzOpenCurrentFile(zip) != UNZ_OK) return false;
    bool ok = true;
    {
        common::unique_hfile file(
            ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        ok = static_cast<bool>(file);
        std::vector<char> buffer(kChunk);
        while (ok)
        {
            int got = unzReadCurrentFile(zip, buffer.data(), static_cast<unsigned>(buffer.size()));
            if (got < 0) ok = false;
            if (got <= 0) break;
            DWORD wrote = 0;
            ok = ::WriteFile(file.get(), buffer.data(), static_cast<DWORD>(got), &wrote, nullptr) &&
                 wrote == static_cast<DWORD>(got);
        }
        // Closing the entry checks its CRC.
        if (unzCloseCurrentFile(zip) != UNZ_OK) ok = false;
        if (file && !::CloseHandle(file.release())) ok = false;
    }
    if (!ok) ::DeleteFileW(path.c_str());
    return ok;
}
} // namespace

MINIZIP_DLL_API int mini_unzip_dll(const char* zip, const char* folder)
{
    try
    {
        if (!zip || !folder) return -1;
        std::wstring root;
        if (!FullPath(Widen(folder, CP_THREAD_ACP), root)) return -1;
        while (root.size() > 3 && root.back() == L'\\') root.pop_back();
        if (!MakeFolders(root)) return -1;

        const std::wstring archive = Widen(zip, CP_THREAD_ACP);
        zlib_filefunc64_def io;
        fill_win32_filefunc64W(&io);
        unzFile handle = unzOpen2_64(archive.c_str(), &io);
        if (!handle) return -1;
        auto close = common::scope_exit([&] { unzClose(handle); });

        int problems = 0;
        int entries = 0;
        int step = unzGoToFirstFile(handle);
        if (step != UNZ_OK) return -1;
        std::vector<char> raw(64 * 1024 + 1);
        for (; step == UNZ_OK; step = unzGoToNextFile(handle))
        {
            ++entries;
            unz_file_info64 info = {};
            if (unzGetCurrentFileInfo64(handle, &info, raw.data(), static_cast<uLong>(raw.size() - 1), nullptr, 0,
                                        nullptr, 0) != UNZ_OK ||
                info.size_filename >= raw.size())
            {
                ++problems;
                continue;
            }
            const std::wstring name = EntryName(raw, info.size_filename, info.flag);
            const bool isFolder = !name.empty() && (name.back() == L'/' || name.back() == L'\\' ||
                                                    (info.external_fa & FILE_ATTRIBUTE_DIRECTORY));
            ATL::CStringW joined;
            std::wstring target;
            if (!common::JoinUnderRoot(root.c_str(), name.c_str(), joined) ||
                !FullPath(static_cast<const wchar_t*>(joined), target) ||
                target.size() <= root.size() + 1 ||
                ::CompareStringOrdinal(target.c_str(), static_cast<int>(root.size()) + 1, (root + L"\\").c_str(),
                                       static_cast<int>(root.size()) + 1, TRUE) != CSTR_EQUAL)
            {
                ++problems; // outside the folder: passed over
                continue;
            }
            while (target.back() == L'\\') target.pop_back();
            const size_t slash = target.find_last_of(L'\\');
            const std::wstring parent = isFolder ? target : target.substr(0, slash);
            if (!MakeFolders(parent) || !StaysPlain(root, target) || (!isFolder && !WriteEntry(handle, target)))
                ++problems;
        }
        if (step != UNZ_END_OF_LIST_OF_FILE) ++problems;
        return entries == 0 ? -1 : problems;
    }
    catch (...)
    {
        return -1;
    }
}
