#include "common/window_find.h"

namespace common
{

HWND FindWindowByTitle(const wchar_t* title) noexcept
{
    // A null title would match any window.
    if (!title) return nullptr;
    if (HWND h = ::FindWindowW(nullptr, title)) return h;
    return ::FindWindowExW(HWND_MESSAGE, nullptr, nullptr, title);
}

} // namespace common
