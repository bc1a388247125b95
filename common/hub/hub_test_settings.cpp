#include "common/hub/hub_test_settings.h"

#include "common/logging.h"

#include <cerrno>
#include <climits>
#include <cwchar>

namespace hub::test
{

namespace
{
bool ParseWhole(const std::wstring& text, long long& value, long long low, long long high) noexcept
{
    if (text.empty() || text.size() > 20) return false;
    wchar_t* end = nullptr;
    errno = 0;
    const long long v = std::wcstoll(text.c_str(), &end, 10);
    if (errno != 0 || !end || *end != 0 || v < low || v > high) return false;
    value = v;
    return true;
}
} // namespace

bool ParseValue(const std::wstring& text, DWORD& value) noexcept
{
    long long v = 0;
    if (text.empty() || text[0] == L'-' || !ParseWhole(text, v, 0, 0xFFFFFFFFll)) return false;
    value = static_cast<DWORD>(v);
    return true;
}

bool ParseValue(const std::wstring& text, int& value) noexcept
{
    long long v = 0;
    if (!ParseWhole(text, v, INT_MIN, INT_MAX)) return false;
    value = static_cast<int>(v);
    return true;
}

bool ParseValue(const std::wstring& text, bool& value) noexcept
{
    if (text == L"1" || text == L"true")
        value = true;
    else if (text == L"0" || text == L"false")
        value = false;
    else
        return false;
    return true;
}

bool ParseValue(const std::wstring& text, std::wstring& value)
{
    value = text;
    return true;
}

std::wstring ReadVariable(const wchar_t* variable)
{
    std::wstring value(256, L'\0');
    for (;;)
    {
        const DWORD n = ::GetEnvironmentVariableW(variable, &value[0], static_cast<DWORD>(value.size()));
        if (n == 0) return std::wstring();
        if (n < value.size())
        {
            value.resize(n);
            return value;
        }
        value.resize(n);
    }
}

void ApplySettingsText(const wchar_t* variable, const std::wstring& text,
                       const std::function<bool(const std::wstring& key, const std::wstring& value)>& set)
{
    size_t start = 0;
    while (start < text.size())
    {
        size_t end = text.find(L';', start);
        if (end == std::wstring::npos) end = text.size();
        const std::wstring item = text.substr(start, end - start);
        start = end + 1;
        if (item.empty()) continue;
        const size_t eq = item.find(L'=');
        if (eq != std::wstring::npos && eq > 0 && set(item.substr(0, eq), item.substr(eq + 1))) continue;
        LOG4CPLUS_ERROR(common::GetClassLogger(L"TestSettings"),
                        variable << L": unknown key or malformed value \"" << item << L"\" ignored");
    }
}

namespace
{
std::initializer_list<TestKey<FrameworkTestSettings>> FrameworkKeys()
{
    static const auto keys = {
        TestKey<FrameworkTestSettings>{L"handBackWaitMs", &FrameworkTestSettings::handBackWaitMs},
    };
    return keys;
}
} // namespace

FrameworkTestSettings& Framework()
{
    static FrameworkTestSettings settings = LoadTestSettings(kFrameworkVariable, FrameworkKeys());
    return settings;
}

void ApplyFrameworkSettings(const std::wstring& text)
{
    ApplyTestSettings(kFrameworkVariable, text, FrameworkKeys(), Framework());
}

} // namespace hub::test
