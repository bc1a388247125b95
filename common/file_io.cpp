#include "common/file_io.h"

#include <algorithm>
#include <cwchar>
#include <vector>

#include "common/handles.h"

namespace
{
// One WriteFile or ReadFile moves at most this much.
constexpr size_t kChunk = 16u * 1024 * 1024;

bool WriteAll(HANDLE file, const char* data, size_t size)
{
    size_t written = 0;
    while (written < size)
    {
        const DWORD want = static_cast<DWORD>(std::min(size - written, kChunk));
        DWORD done = 0;
        if (!::WriteFile(file, data + written, want, &done, nullptr) || done != want) return false;
        written += done;
    }
    return true;
}

// Whether the file behind `file`, read from its start, holds exactly `bytes`.
bool HoldsExactly(HANDLE file, const std::string& bytes)
{
    std::vector<char> buffer(std::min(bytes.size() + 1, size_t(1) << 20));
    size_t checked = 0;
    for (;;)
    {
        DWORD got = 0;
        if (!::ReadFile(file, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr)) return false;
        if (got == 0) return checked == bytes.size();
        if (got > bytes.size() - checked || bytes.compare(checked, got, buffer.data(), got) != 0) return false;
        checked += got;
    }
}

void SetWhy(std::wstring* why, const wchar_t* what, DWORD code)
{
    if (why) *why = std::wstring(what) + L" (error " + std::to_wstring(code) + L")";
}

// The folder part of `path` ("." when it has none; a drive keeps its root).
std::wstring FolderOf(const std::wstring& path)
{
    const size_t slash = path.find_last_of(L"\\/");
    if (slash == std::wstring::npos) return L".";
    if (slash == 2 && path[1] == L':') return path.substr(0, 3);
    return path.substr(0, slash);
}
} // namespace

int IsFileExist(const wchar_t* path)
{
    if (!path || !*path || std::wcspbrk(path, L"*?")) return 0;
    WIN32_FIND_DATAW data = {};
    common::unique_hfind find(::FindFirstFileW(path, &data));
    return find && !(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? 1 : 0;
}

std::string ReadFileToString(const wchar_t* path)
{
    if (!path || !*path) return std::string();
    common::unique_hfile file(::CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return std::string();
    std::string bytes;
    char buffer[64 * 1024];
    for (;;)
    {
        DWORD got = 0;
        if (!::ReadFile(file.get(), buffer, sizeof(buffer), &got, nullptr)) return std::string();
        if (got == 0) return bytes;
        bytes.append(buffer, got);
    }
}

int WriteStringToFile(const char* buffer, size_t length, const wchar_t* path)
{
    if (!path || !*path || (!buffer && length)) return 0;
    common::unique_hfile file(
        ::CreateFileW(path, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return 0;
    return WriteAll(file.get(), buffer, length) ? 1 : 0;
}

namespace common
{

bool ReplaceFileContents(const wchar_t* path, const std::string& bytes, std::wstring* why)
{
    if (!path || !*path)
    {
        SetWhy(why, L"no file named", ERROR_INVALID_PARAMETER);
        return false;
    }
    // Windows refuses to replace a read-only file; not every file system
    // under Wine does, so ask first.
    const DWORD attributes = ::GetFileAttributesW(path);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY)))
    {
        SetWhy(why, L"the file is read-only or a folder", ERROR_ACCESS_DENIED);
        return false;
    }
    wchar_t temp[MAX_PATH] = {};
    if (!::GetTempFileNameW(FolderOf(path).c_str(), L"rpl", 0, temp))
    {
        SetWhy(why, L"cannot create a temporary file beside the target", ::GetLastError());
        return false;
    }
    auto removeTemp = scope_exit([&] { ::DeleteFileW(temp); });

    {
        unique_hfile file(::CreateFileW(temp, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                        FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file)
        {
            SetWhy(why, L"cannot open the temporary file", ::GetLastError());
            return false;
        }
        if (!WriteAll(file.get(), bytes.data(), bytes.size()) || !::FlushFileBuffers(file.get()))
        {
            SetWhy(why, L"cannot write the file", ::GetLastError());
            return false;
        }
        if (::SetFilePointer(file.get(), 0, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER ||
            !HoldsExactly(file.get(), bytes))
        {
            SetWhy(why, L"the written file does not read back as written", ::GetLastError());
            return false;
        }
        if (!::CloseHandle(file.release()))
        {
            SetWhy(why, L"cannot close the file", ::GetLastError());
            return false;
        }
    }
    if (!::MoveFileExW(temp, path, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    {
        SetWhy(why, L"cannot move the file into place", ::GetLastError());
        return false;
    }
    removeTemp.release();
    return true;
}

} // namespace common
