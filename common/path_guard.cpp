#include "common/path_guard.h"

#include <windows.h>

#include <algorithm>
#include <cwchar>
#include <string>
#include <string_view>

namespace common
{
namespace
{
bool IsPortDigit(wchar_t c) noexcept
{
    // Windows also reserves the superscript digits one to three.
    return (c >= L'1' && c <= L'9') || c == L'\u00B9' || c == L'\u00B2' || c == L'\u00B3';
}

bool IsAcceptableComponent(std::wstring_view component)
{
    if (component.empty()) return true; // a doubled or trailing separator
    if (component == L"..") return false;
    const wchar_t last = component.back();
    if (last == L'.' || last == L' ') return false;
    return !IsDeviceName(component);
}

bool IsAcceptableName(std::wstring_view name)
{
    if (name.empty() || IsPathSeparator(name.front())) return false;
    if (name.find_first_of(std::wstring_view(L":\0", 2)) != std::wstring_view::npos) return false;
    size_t start = 0;
    for (;;)
    {
        size_t end = start;
        while (end < name.size() && !IsPathSeparator(name[end])) ++end;
        if (!IsAcceptableComponent(name.substr(start, end - start))) return false;
        if (end == name.size()) return true;
        start = end + 1;
    }
}
} // namespace

// Windows ignores spaces before the extension ("con .txt").
bool IsDeviceName(std::wstring_view component)
{
    std::wstring_view stem = component.substr(0, component.find(L'.'));
    while (!stem.empty() && stem.back() == L' ') stem.remove_suffix(1);
    static const wchar_t* const kPlain[] = {L"CON", L"PRN", L"AUX", L"NUL"};
    if (stem.size() == 3)
    {
        const std::wstring plain(stem);
        for (const wchar_t* device : kPlain)
            if (::_wcsicmp(plain.c_str(), device) == 0) return true;
        return false;
    }
    if (stem.size() == 4 && IsPortDigit(stem[3]))
    {
        const std::wstring prefix(stem.substr(0, 3));
        return ::_wcsicmp(prefix.c_str(), L"COM") == 0 || ::_wcsicmp(prefix.c_str(), L"LPT") == 0;
    }
    // The console's own input and output.
    const std::wstring console(stem);
    return ::_wcsicmp(console.c_str(), L"CONIN$") == 0 || ::_wcsicmp(console.c_str(), L"CONOUT$") == 0;
}

bool IsPlainPathComponent(std::wstring_view name)
{
    for (wchar_t c : name)
        if (IsPathSeparator(c)) return false;
    return IsAcceptableName(name);
}

bool IsAndroidPackageName(std::wstring_view text)
{
    constexpr size_t kMaxChars = 255;
    if (text.empty() || text.size() > kMaxChars) return false;
    auto ascii = [](wchar_t c, bool digits) {
        return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z') || c == L'_' || (digits && c >= L'0' && c <= L'9');
    };
    if (!ascii(text[0], false) || text[0] == L'_') return false;
    bool sawDot = false;
    size_t segment = 1; // characters since the last dot
    for (size_t i = 1; i < text.size(); ++i)
    {
        if (text[i] == L'.')
        {
            if (segment == 0) return false;
            sawDot = true;
            segment = 0;
        }
        else if (ascii(text[i], true))
            ++segment;
        else
            return false;
    }
    return sawDot && segment > 0 && IsPlainPathComponent(text);
}

bool JoinUnderRoot(const ATL::CStringW& root, const ATL::CStringW& name, ATL::CStringW& joined)
{
    joined.Empty();
    const std::wstring_view nameView(name.GetString(), static_cast<size_t>(name.GetLength()));
    if (root.IsEmpty() || !IsAcceptableName(nameView)) return false;
    std::wstring path(root.GetString(), static_cast<size_t>(root.GetLength()));
    if (!IsPathSeparator(path.back())) path += L'\\';
    for (wchar_t c : nameView) path += c == L'/' ? L'\\' : c;
    if (path.size() > MAX_PATH - 1) return false;
    joined = ATL::CStringW(path);
    return true;
}

std::wstring AddressFileName(std::wstring_view address)
{
    const std::wstring_view path = address.substr(0, std::min(address.find_first_of(L"?#"), address.size()));
    const size_t scheme = path.find(L"://");
    if (scheme != std::wstring_view::npos && path.find_first_of(L"/\\", scheme + 3) == std::wstring_view::npos)
        return std::wstring();
    const size_t slash = path.find_last_of(L"/\\");
    return std::wstring(slash == std::wstring_view::npos ? path : path.substr(slash + 1));
}

std::wstring PlainFileExtension(std::wstring_view name)
{
    const size_t slash = name.find_last_of(L"/\\");
    if (slash != std::wstring_view::npos) name.remove_prefix(slash + 1);
    const size_t dot = name.rfind(L'.');
    if (dot == std::wstring_view::npos) return std::wstring();
    const std::wstring_view ext = name.substr(dot + 1);
    auto plain = [](wchar_t c) { return (c >= L'0' && c <= L'9') || (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z'); };
    if (ext.empty() || ext.size() > 8 || !std::all_of(ext.begin(), ext.end(), plain)) return std::wstring();
    return L"." + std::wstring(ext);
}

} // namespace common

