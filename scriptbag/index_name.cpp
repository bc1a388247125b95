#include "scriptbag/index_name.h"

#include <climits>

namespace scriptbag
{
namespace
{

bool IsBlank(wchar_t c) noexcept
{
    return c == L' ' || (c >= L'\t' && c <= L'\r');
}

// What _wtol reads: leading blanks, an optional sign, decimal digits up to the
// first other character. Values beyond 32 bits saturate here, so their text
// never matches the name they came from.
long long ReadLikeWtol(const std::wstring& text) noexcept
{
    size_t i = 0;
    while (i < text.size() && IsBlank(text[i])) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == L'-' || text[i] == L'+'))
    {
        negative = text[i] == L'-';
        ++i;
    }
    long long value = 0;
    for (; i < text.size() && text[i] >= L'0' && text[i] <= L'9'; ++i)
    {
        if (value <= LLONG_MAX / 100) value = value * 10 + (text[i] - L'0');
    }
    return negative ? -value : value;
}

} // namespace

bool IsIndexName(const std::wstring& name, DISPID* id) noexcept
{
    // The decimal text of a 32-bit number has at most 11 characters.
    if (name.empty() || name.size() > 11) return false;
    const long long value = ReadLikeWtol(name);
    if (value < INT_MIN || value > INT_MAX) return false;

    // Its decimal text, written backwards from the last digit.
    wchar_t text[12];
    size_t pos = sizeof(text) / sizeof(text[0]);
    unsigned long long magnitude = static_cast<unsigned long long>(value < 0 ? -value : value);
    do
    {
        text[--pos] = static_cast<wchar_t>(L'0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude);
    if (value < 0) text[--pos] = L'-';

    const size_t length = sizeof(text) / sizeof(text[0]) - pos;
    if (name.compare(0, std::wstring::npos, text + pos, length) != 0) return false;
    *id = static_cast<DISPID>(value);
    return true;
}

std::wstring IndexText(DISPID id)
{
    return std::to_wstring(static_cast<long>(id));
}

} // namespace scriptbag
