#include "common/ini.h"

#include "common/handles.h"
#include "common/logging.h"
#include "common/path_guard.h"

#include <vector>

namespace common
{
namespace
{
bool HasLineBreakOrNul(std::wstring_view s) noexcept
{
    return s.find_first_of(std::wstring_view(L"\r\n\0", 3)) != std::wstring_view::npos;
}

// Why a write must not happen, or nullptr when it may.
const wchar_t* RefusalReason(IniText section, IniText key, IniText value, const wchar_t* path)
{
    if (!path || !*path || !IsAbsolutePath(path)) return L"the file path is empty or not absolute";
    if (section.IsNull() || section.View().empty()) return L"the section is empty";
    if (HasLineBreakOrNul(section.View())) return L"the section holds CR, LF or NUL";
    if (section.View().find(L']') != std::wstring_view::npos) return L"the section holds ']'";
    if (key.IsNull() || key.View().empty()) return L"the key is empty";
    if (HasLineBreakOrNul(key.View())) return L"the key holds CR, LF or NUL";
    if (key.View().find(L'=') != std::wstring_view::npos) return L"the key holds '='";
    if (key.View().front() == L'[') return L"the key begins with '['";
    if (!value.IsNull() && HasLineBreakOrNul(value.View())) return L"the value holds CR, LF or NUL";
    return nullptr;
}

class CIniWriter
{
public:
    DECLARE_CLASS_LOGGER(CIniWriter)

    static bool Write(IniText section, IniText key, IniText value, const wchar_t* path)
    {
        if (const wchar_t* reason = RefusalReason(section, key, value, path))
        {
            LOG_WARN(L"refused to write [" << LogSafe(section.View()) << L"] " << LogSafe(key.View()) << L" in "
                                           << (path ? path : L"(null)") << L": " << reason);
            return false;
        }
        const std::wstring s(section.View()), k(key.View());
        if (value.IsNull()) return ::WritePrivateProfileStringW(s.c_str(), k.c_str(), nullptr, path) != FALSE;
        const std::wstring v(value.View());
        return ::WritePrivateProfileStringW(s.c_str(), k.c_str(), v.c_str(), path) != FALSE;
    }
};
} // namespace

bool IsAbsolutePath(std::wstring_view path) noexcept
{
    if (path.size() >= 3 && path[1] == L':' && IsPathSeparator(path[2]))
    {
        const wchar_t d = path[0];
        return (d >= L'A' && d <= L'Z') || (d >= L'a' && d <= L'z');
    }
    return path.size() >= 3 && IsPathSeparator(path[0]) && IsPathSeparator(path[1]);
}

ATL::CStringW ReadIniString(const wchar_t* path, const wchar_t* section, const wchar_t* key,
                            const wchar_t* defaultValue, DWORD bufferChars)
{
    const wchar_t* fallback = defaultValue ? defaultValue : L"";
    if (!path || !*path || !section || !key || bufferChars == 0) return ATL::CStringW(fallback);
    std::vector<wchar_t> buffer(bufferChars, L'\0');
    const DWORD n = ::GetPrivateProfileStringW(section, key, fallback, buffer.data(), bufferChars, path);
    return ATL::CStringW(buffer.data(), static_cast<int>(n < bufferChars ? n : bufferChars - 1));
}

int ReadIniInt(const wchar_t* path, const wchar_t* section, const wchar_t* key, int defaultValue)
{
    if (!path || !*path || !section || !key) return defaultValue;
    return static_cast<int>(::GetPrivateProfileIntW(section, key, defaultValue, path));
}

bool WriteIniString(IniText section, IniText key, IniText value, const wchar_t* path)
{
    return CIniWriter::Write(section, key, value, path);
}

bool CreateUnicodeIniFile(const wchar_t* path)
{
    if (!path || !IsAbsolutePath(path)) return false;
    bool ok = false;
    {
        const unique_hfile file(
            ::CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file) return ::GetLastError() == ERROR_FILE_EXISTS;
        static const unsigned char kBom[] = {0xFF, 0xFE};
        DWORD written = 0;
        ok = ::WriteFile(file.get(), kBom, sizeof(kBom), &written, nullptr) && written == sizeof(kBom);
    }
    if (!ok) ::DeleteFileW(path);
    return ok;
}

} // namespace common
