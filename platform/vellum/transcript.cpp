#include "platform/vellum/transcript.h"

#include <cwchar>

#include "common/logging.h"

namespace vellum
{

HRESULT Transcript::Open(const std::wstring& path)
{
    m_file.reset();
    if (path.empty()) return S_FALSE;
    m_file.reset(::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    return m_file ? S_OK : HRESULT_FROM_WIN32(::GetLastError());
}

void Transcript::Write(std::wstring_view line)
{
    if (!m_file) return;
    const std::wstring safe = common::LogSafe(line) + L"\r\n";
    const int bytes =
        ::WideCharToMultiByte(CP_UTF8, 0, safe.data(), static_cast<int>(safe.size()), nullptr, 0, nullptr, nullptr);
    if (bytes <= 0) return;
    std::string utf8(static_cast<size_t>(bytes), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, safe.data(), static_cast<int>(safe.size()), utf8.data(), bytes, nullptr,
                          nullptr);
    // One WriteFile per line: each record is in the file as soon as it is written.
    DWORD written = 0;
    ::WriteFile(m_file.get(), utf8.data(), static_cast<DWORD>(utf8.size()), &written, nullptr);
}

std::wstring HexCode(HRESULT hr)
{
    wchar_t text[16];
    swprintf(text, 16, L"0x%08lX", static_cast<unsigned long>(hr));
    return text;
}

} // namespace vellum
