// The Windows side of the text-config parser: loading a file and the wide
// accessors.
#include "common/core/cfg_parser.h"

#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "common/handles.h"

namespace
{
// `text` converted with the thread's ANSI code page into a malloc'd string;
// null when allocation fails.
wchar_t* MallocWide(const std::string& text)
{
    const int length = text.empty() ? 0
                                    : ::MultiByteToWideChar(CP_THREAD_ACP, 0, text.data(),
                                                            static_cast<int>(text.size()), nullptr, 0);
    wchar_t* wide = static_cast<wchar_t*>(std::malloc((static_cast<size_t>(length) + 1) * sizeof(wchar_t)));
    if (!wide) return nullptr;
    if (length > 0)
        ::MultiByteToWideChar(CP_THREAD_ACP, 0, text.data(), static_cast<int>(text.size()), wide, length);
    wide[length] = L'\0';
    return wide;
}

// The whole file, or false when it cannot be opened or read or is too large.
bool ReadWholeFile(const wchar_t* path, std::vector<char>& bytes)
{
    common::unique_hfile file(::CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return false;
    LARGE_INTEGER size = {};
    if (!::GetFileSizeEx(file.get(), &size) || size.QuadPart < 0 ||
        static_cast<unsigned long long>(size.QuadPart) > CCfgNode::kMaxFileBytes)
        return false;
    try
    {
        bytes.assign(static_cast<size_t>(size.QuadPart) + 1, '\0');
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }
    size_t done = 0;
    const size_t total = static_cast<size_t>(size.QuadPart);
    while (done < total)
    {
        DWORD read = 0;
        if (!::ReadFile(file.get(), bytes.data() + done, static_cast<DWORD>(total - done), &read, nullptr)) return false;
        if (read == 0) break; // the file shrank; parse what there is
        done += read;
    }
    bytes[done] = '\0';
    return true;
}
} // namespace

void CCfgNode::LoadFile(const wchar_t* path, int type)
{
    if (IsMissing()) return;
    ClearChildren();
    std::vector<char> bytes;
    if (!path || !ReadWholeFile(path, bytes)) return;
    // The text ends at its first zero byte, like any C string.
    CCfgParser(this, type).Parse(bytes.data(), std::strlen(bytes.data()));
}

wchar_t* CCfgNode::GetTextW() const
{
    return MallocWide(GetText(this));
}

wchar_t* CCfgNode::GetStringW() const
{
    return MallocWide(m_text);
}
