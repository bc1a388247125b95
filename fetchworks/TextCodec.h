// Narrow text of the interface (the thread's ANSI code page) to and from the
// UTF-16 that WinINet, file names and the registry take.
#pragma once

#include <windows.h>

#include <string>

namespace fetchworks
{

inline std::wstring AnsiToWide(const std::string& text)
{
    if (text.empty()) return std::wstring();
    int n = ::MultiByteToWideChar(CP_THREAD_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    if (n <= 0) return std::wstring();
    std::wstring out(static_cast<size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_THREAD_ACP, 0, text.data(), static_cast<int>(text.size()), &out[0], n);
    return out;
}

// `lossless` (when given) tells whether the narrow text converts back to the
// same wide text, that is whether every character had a narrow form.
inline std::string WideToAnsi(const std::wstring& text, bool* lossless = nullptr)
{
    if (lossless) *lossless = true;
    if (text.empty()) return std::string();
    int n = ::WideCharToMultiByte(CP_THREAD_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                  nullptr, nullptr);
    if (n <= 0)
    {
        if (lossless) *lossless = false;
        return std::string();
    }
    std::string out(static_cast<size_t>(n), '\0');
    ::WideCharToMultiByte(CP_THREAD_ACP, 0, text.data(), static_cast<int>(text.size()), &out[0], n, nullptr,
                          nullptr);
    if (lossless) *lossless = AnsiToWide(out) == text;
    return out;
}

} // namespace fetchworks
