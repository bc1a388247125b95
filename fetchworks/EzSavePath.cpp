#include "fetchworks/EzSavePath.h"

#include <windows.h>
#include <shlwapi.h>

#include <cstdint>
#include <cwchar>

#include "common/module_path.h"
#include "common/path_guard.h"
#include "fetchworks/TextCodec.h"

namespace fetchworks
{
namespace
{
uint64_t HashUrl(const std::string& url)
{
    // FNV-1a, 64 bits.
    uint64_t h = 14695981039346656037ull;
    for (unsigned char c : url)
    {
        h ^= c;
        h *= 1099511628211ull;
    }
    return h;
}

bool StartsWithNoCase(const std::wstring& text, const std::wstring& prefix)
{
    return text.size() >= prefix.size() &&
           ::CompareStringOrdinal(text.c_str(), static_cast<int>(prefix.size()), prefix.c_str(),
                                  static_cast<int>(prefix.size()), TRUE) == CSTR_EQUAL;
}

bool FullPath(const std::wstring& path, std::wstring& full)
{
    wchar_t buf[MAX_PATH];
    DWORD n = ::GetFullPathNameW(path.c_str(), MAX_PATH, buf, nullptr);
    if (n == 0 || n >= MAX_PATH) return false;
    full.assign(buf, n);
    return true;
}
} // namespace

bool IsPlainFileName(const std::wstring& name)
{
    if (name.empty() || name.find(L"..") != std::wstring::npos) return false;
    for (wchar_t c : name)
        if (c < 32 || std::wcschr(L"<>:\"/\\|?*", c)) return false;
    if (name.back() == L'.' || name.back() == L' ') return false;
    return !common::IsDeviceName(name);
}

std::wstring EzFileName(const std::string& url)
{
    std::string path = url.substr(0, url.find_first_of("?#"));
    size_t slash = path.find_last_of("/\\");
    std::wstring name = slash == std::string::npos ? std::wstring() : AnsiToWide(path.substr(slash + 1));
    if (IsPlainFileName(name)) return name;
    wchar_t hashed[32];
    std::swprintf(hashed, 32, L"dl_%016llx", static_cast<unsigned long long>(HashUrl(url)));
    return hashed;
}

bool BuildEzSavePaths(const std::deque<std::string>& urls, std::vector<std::string>& paths, std::wstring& error)
{
    paths.clear();
    const ATL::CStringW program = common::GetModulePath(nullptr);
    if (program.IsEmpty())
    {
        error = L"the host program's path cannot be read";
        return false;
    }
    const std::wstring programPath(program.GetString());
    std::wstring folder;
    if (!FullPath(programPath.substr(0, programPath.find_last_of(L'\\') + 1) + L"apkdownload", folder))
    {
        error = L"the download folder's path is too long";
        return false;
    }
    const std::wstring prefix = folder + L"\\";

    for (const std::string& url : urls)
    {
        std::wstring name = EzFileName(url);
        wchar_t combined[MAX_PATH] = {};
        std::wstring full;
        if (!::PathCombineW(combined, folder.c_str(), name.c_str()) || !FullPath(combined, full) ||
            !StartsWithNoCase(full, prefix) || full.find(L'\\', prefix.size()) != std::wstring::npos ||
            full.size() > MAX_PATH - 1)
        {
            error = L"no path inside " + folder + L" for " + name;
            return false;
        }
        bool lossless = false;
        std::string narrow = WideToAnsi(full, &lossless);
        if (!lossless)
        {
            error = L"the path " + full + L" has no form in the ANSI code page";
            return false;
        }
        paths.push_back(std::move(narrow));
    }
    return true;
}

} // namespace fetchworks
