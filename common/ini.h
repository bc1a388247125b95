// INI files through the Win32 profile functions, with two guards: a read or
// write never reaches the profile functions without an absolute file path
// (they would fall back to the Windows folder), and every write whose section,
// key or value came from outside the process (network replies, other
// processes, command lines, web pages, downloaded files, UI scripts) goes
// through WriteIniString, which refuses texts that would add lines to the file.
#pragma once

#include <windows.h>

#include <atlbase.h>
#include <atlstr.h>

#include <string>
#include <string_view>

namespace common
{

// A text for the INI writer that keeps its full length (an embedded NUL stays
// visible to the checks) and tells a null text from an empty one.
class IniText
{
public:
    IniText(std::nullptr_t) noexcept {}
    IniText(const wchar_t* s) noexcept : m_null(s == nullptr), m_text(s ? std::wstring_view(s) : std::wstring_view()) {}
    IniText(std::wstring_view s) noexcept : m_null(false), m_text(s) {}
    IniText(const std::wstring& s) noexcept : m_null(false), m_text(s) {}
    IniText(const ATL::CStringW& s) noexcept
        : m_null(false), m_text(s.GetString(), static_cast<size_t>(s.GetLength()))
    {
    }
    IniText(const ATL::CComBSTR& s) noexcept : IniText(FromBstr(s.m_str)) {}
    // A BSTR with its recorded length (null stays null).
    static IniText FromBstr(BSTR s) noexcept
    {
        return s ? IniText(std::wstring_view(s, ::SysStringLen(s))) : IniText(nullptr);
    }

    bool IsNull() const noexcept { return m_null; }
    std::wstring_view View() const noexcept { return m_text; }

private:
    bool m_null = true;
    std::wstring_view m_text;
};

// True for "X:\...", "X:/..." and UNC or device paths ("\\server\share", "\\?\").
bool IsAbsolutePath(std::wstring_view path) noexcept;

// Value of [section] key from the file at `path`, read into a buffer of
// `bufferChars` wide characters (so at most bufferChars - 1 are returned).
// `defaultValue` when the key is missing, and without touching any file when
// `path` is empty.
ATL::CStringW ReadIniString(const wchar_t* path, const wchar_t* section, const wchar_t* key,
                            const wchar_t* defaultValue, DWORD bufferChars = MAX_PATH);

// Integer value of [section] key (GetPrivateProfileIntW); `defaultValue` when
// the key is missing or `path` is empty.
int ReadIniInt(const wchar_t* path, const wchar_t* section, const wchar_t* key, int defaultValue);

// Writes [section] key = value into the file at `path`; a null value deletes
// the key. Refuses, writing nothing and logging one WARN line without the value:
//   - a value that holds CR, LF or NUL;
//   - a null or empty section or key, or one that holds CR, LF or NUL;
//   - a key that holds "=" or begins with "[";
//   - a section that holds "]";
//   - a path that is empty or not absolute.
// Returns false for a refusal or a failed write. Callers with stricter rules
// for a value check them before calling.
bool WriteIniString(IniText section, IniText key, IniText value, const wchar_t* path);

// Makes `path` an empty UTF-16 INI file (a byte-order mark only) when no file is
// there, so that the profile functions write it in UTF-16 and texts outside the
// ANSI code page (game names) survive. An existing file is left as it is.
// False when the file is missing and cannot be made.
bool CreateUnicodeIniFile(const wchar_t* path);

} // namespace common
