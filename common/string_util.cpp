#include "common/string_util.h"

#include <shellapi.h>

#include <string_view>

namespace
{
// Pieces of `text` between occurrences of `delimiter` (non-empty); false with
// no pieces when it never occurs.
template <class Char, class Add>
bool SplitPieces(std::basic_string_view<Char> text, std::basic_string_view<Char> delimiter, Add add)
{
    size_t start = 0;
    size_t hit = text.find(delimiter, start);
    if (hit == std::basic_string_view<Char>::npos) return false;
    do
    {
        add(text.substr(start, hit - start));
        start = hit + delimiter.size();
        hit = text.find(delimiter, start);
    } while (hit != std::basic_string_view<Char>::npos);
    add(text.substr(start));
    return true;
}

// The pieces of `text` at `delimiter` into `out`; false when it never occurs.
bool SplitWide(const ATL::CStringW& text, const ATL::CStringW& delimiter, std::vector<ATL::CStringW>& out)
{
    const std::wstring_view all(text.GetString(), static_cast<size_t>(text.GetLength()));
    const std::wstring_view delim(delimiter.GetString(), static_cast<size_t>(delimiter.GetLength()));
    return SplitPieces<wchar_t>(all, delim, [&](std::wstring_view piece) {
        out.emplace_back(piece.data(), static_cast<int>(piece.size()));
    });
}
} // namespace

BOOL SplitStringA(std::vector<std::string>& out, const std::string& delimiter, const std::string& text)
{
    out.clear();
    if (delimiter.empty()) return FALSE;
    return SplitPieces<char>(text, delimiter, [&](std::string_view piece) { out.emplace_back(piece); }) ? TRUE
                                                                                                      : FALSE;
}

BOOL SplitStringW(const ATL::CStringW& text, const ATL::CStringW& separator, std::vector<ATL::CStringW>& out)
{
    out.clear();
    if (separator.IsEmpty()) return FALSE;
    return SplitWide(text, separator, out) ? TRUE : FALSE;
}

void SplitString(const ATL::CStringW& text, const ATL::CStringW& delimiter, std::vector<ATL::CStringW>& out)
{
    out.clear();
    if (delimiter.IsEmpty()) return;
    if (!SplitWide(text, delimiter, out)) out.push_back(text);
}

bool SplitCommandLine(const ATL::CStringW& commandLine, std::vector<ATL::CStringW>& out)
{
    out.clear();
    if (commandLine.IsEmpty()) return false;
    int count = 0;
    LPWSTR* args = ::CommandLineToArgvW(commandLine, &count);
    if (!args) return false;
    try
    {
        for (int i = 0; i < count; ++i) out.emplace_back(args[i]);
    }
    catch (...)
    {
        ::LocalFree(args);
        throw;
    }
    ::LocalFree(args);
    return true;
}

// The extractors read every input before they write `out`, so `out` may be
// the text itself.
void GetStringBetween(const std::string& startMarker, std::string& out, const std::string& text,
                      const std::string& endMarker, size_t startPos)
{
    std::string result;
    // find() answers npos for any start position past the end; a found marker
    // lies inside the text, so the sums below cannot wrap.
    const size_t start = text.find(startMarker, startPos);
    if (start != std::string::npos)
    {
        const size_t from = start + startMarker.size();
        const size_t end = text.find(endMarker, from);
        if (end != std::string::npos) result.assign(text, from, end - from);
    }
    out.swap(result);
}

void GetQuotedAttr(std::string& out, const std::string& text, const std::string& lineKey,
                   const std::string& attrKey)
{
    const size_t line = text.find(lineKey);
    const size_t attr = line == std::string::npos ? std::string::npos : text.find(attrKey, line);
    const size_t lineEnd = line == std::string::npos ? std::string::npos : text.find('\n', line);
    if (attr == std::string::npos || lineEnd == std::string::npos || attr >= lineEnd)
    {
        out.clear();
        return;
    }
    GetStringBetween("'", out, text, "'", attr);
}

void GetQuotedValue(std::string& out, const std::string& text, const std::string& key)
{
    const size_t at = text.find(key);
    if (at == std::string::npos)
    {
        out.clear();
        return;
    }
    GetStringBetween("'", out, text, "'", at);
}
