#include "common/sys_util.h"

#include <strsafe.h>

#include <climits>
#include <cwctype>
#include <vector>

#include "common/core/md5.h"
#include "common/file_mgr.h"
#include "common/format.h"
#include "common/handles.h"
#include "common/logging.h"
#include "common/process_walk.h"
#include "common/shared_names.h"
#include "common/system_proc.h"

namespace
{
bool IsAsciiDigit(char c) noexcept
{
    return c >= '0' && c <= '9';
}

// The fixed-info version words of `path`'s version resource.
bool ReadFixedVersion(const wchar_t* path, VS_FIXEDFILEINFO& fixed)
{
    DWORD ignored = 0;
    const DWORD size = ::GetFileVersionInfoSizeW(path, &ignored);
    if (size == 0) return false;
    std::vector<BYTE> data(size);
    if (!::GetFileVersionInfoW(path, 0, size, data.data())) return false;
    void* block = nullptr;
    UINT length = 0;
    if (!::VerQueryValueW(data.data(), L"\\", &block, &length) || !block || length < sizeof(VS_FIXEDFILEINFO))
        return false;
    fixed = *static_cast<const VS_FIXEDFILEINFO*>(block);
    return true;
}

BOOL FormatVersion(const wchar_t* path, wchar_t* version, bool product)
{
    VS_FIXEDFILEINFO fixed = {};
    if (!path || !version || !ReadFixedVersion(path, fixed)) return FALSE;
    const DWORD ms = product ? fixed.dwProductVersionMS : fixed.dwFileVersionMS;
    const DWORD ls = product ? fixed.dwProductVersionLS : fixed.dwFileVersionLS;
    const ATL::CStringW text = common::FormatW(L"%d.%d.%d.%d", HIWORD(ms), LOWORD(ms), HIWORD(ls), LOWORD(ls));
    return SUCCEEDED(::StringCchCopyW(version, CSysUtil::kVersionChars, text)) ? TRUE : FALSE;
}

// Reads a decimal number the way _wtoi does (leading white space, an optional
// sign, the leading digits; 0 without digits), clamped to the int range.
int ParseIdClamped(const wchar_t* text)
{
    if (!text) return 0;
    while (*text && std::iswspace(*text)) ++text;
    bool negative = false;
    if (*text == L'+' || *text == L'-') negative = *text++ == L'-';
    long long value = 0;
    for (; *text >= L'0' && *text <= L'9'; ++text)
    {
        value = value * 10 + (*text - L'0');
        if (value > static_cast<long long>(INT_MAX) + 1) break; // clamped below either way
    }
    if (negative) value = -value;
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int>(value);
}
} // namespace

CSysUtil& CSysUtil::GetInstance()
{
    static CSysUtil instance;
    return instance;
}

BOOL CSysUtil::GetFileVersion(const wchar_t* path, wchar_t* version)
{
    return FormatVersion(path, version, false);
}

BOOL CSysUtil::GetProductVersion(const wchar_t* path, wchar_t* version)
{
    return FormatVersion(path, version, true);
}

std::string CSysUtil::QuoteDottedNumbers(const std::string& json)
{
    std::string result;
    result.reserve(json.size() + 16);
    size_t start = 0; // how far the text is copied to the result
    for (size_t dot = json.find('.'); dot != std::string::npos; dot = json.find('.', dot + 1))
    {
        if (dot < start || dot == 0 || dot + 1 >= json.size()) continue;
        if (!IsAsciiDigit(json[dot - 1]) || !IsAsciiDigit(json[dot + 1])) continue;

        // The nearest double quote before the dot, not before `start`; without
        // one the character at `start` stands for it.
        size_t quote = start;
        for (size_t i = dot; i > start; --i)
        {
            if (json[i - 1] == '"')
            {
                quote = i - 1;
                break;
            }
        }
        const size_t colon = quote + 1;
        if (colon < json.size() && json[colon] == ':')
        {
            // A value after a key: quote it up to the end of its member.
            size_t end = json.find_first_of(",}]\r\n", colon + 1);
            if (end == std::string::npos) end = json.size();
            result.append(json, start, colon + 1 - start);
            result += '"';
            result.append(json, colon + 1, end - colon - 1);
            result += '"';
            start = end;
            if (end < json.size() && json[end] == ',')
            {
                result += ',';
                start = end + 1;
            }
        }
        else
        {
            result.append(json, start, dot + 1 - start);
            start = dot + 1;
        }
    }
    result.append(json, start, std::string::npos);
    return result;
}

BOOL CSysUtil::DeleteDir(const ATL::CStringW& folder, const wchar_t* keepFolder)
{
    return ::DeleteDirectory(folder, keepFolder);
}

COLORREF CSysUtil::GetCurPosColor()
{
    POINT cursor = {};
    if (!::GetCursorPos(&cursor)) return CLR_INVALID;
    HDC screen = ::GetDC(nullptr);
    if (!screen) return CLR_INVALID;
    auto release = common::scope_exit([&] { ::ReleaseDC(nullptr, screen); });
    return ::GetPixel(screen, cursor.x, cursor.y);
}

BOOL CSysUtil::IsWow64()
{
    typedef BOOL(WINAPI * IsWow64ProcessFn)(HANDLE, PBOOL);
    const auto isWow64Process = common::GetSystemProc<IsWow64ProcessFn>(L"kernel32.dll", "IsWow64Process");
    if (!isWow64Process) return FALSE;
    BOOL wow64 = FALSE;
    if (!isWow64Process(::GetCurrentProcess(), &wow64)) return FALSE;
    return wow64;
}

DWORD CSysUtil::GetProcessIdByName(const wchar_t* exeName)
{
    if (!exeName) return 0;
    return common::ProcessSnapshot().FindFirst(
        [&](const PROCESSENTRY32W& entry) { return ::_wcsicmp(entry.szExeFile, exeName) == 0; });
}

ATL::CStringW CSysUtil::RemoveNbsp(const ATL::CStringW& text)
{
    ATL::CStringW copy(text);
    copy.Remove(L'\u00A0');
    return copy;
}

ATL::CStringW CSysUtil::GetAppIdPath(int id)
{
    const std::string hashed = std::to_string(id) + names::kAppIdPathSuffix;
    MD5_CTX context;
    MD5Init(&context);
    MD5Update(&context, reinterpret_cast<const unsigned char*>(hashed.data()), hashed.size());
    unsigned char digest[16];
    MD5Final(digest, &context);
    const std::string hex = Md5DigestToHex(digest);
    return common::FormatW(L"%c%c/%c%c/%d", hex[0], hex[1], hex[30], hex[31], id);
}

ATL::CStringW CSysUtil::GetAppIdPath(const wchar_t* id)
{
    return GetAppIdPath(ParseIdClamped(id));
}

std::wstring GetModuleNameNoExt()
{
    return common::ModuleBaseName(common::ThisModule());
}

namespace common
{
ATL::CStringW FormatDebugTextV(const wchar_t* format, va_list args)
{
    constexpr int kMaxDebugChars = 1023;
    ATL::CStringW text = FormatWV(format, args);
    text.Truncate(kMaxDebugChars);
    return text;
}
} // namespace common

void OutputDebugPrintf(const wchar_t* format, ...)
{
    va_list args;
    va_start(args, format);
    const ATL::CStringW text = common::FormatDebugTextV(format, args);
    va_end(args);
    ::OutputDebugStringW(text);
}
