#include "common/hub/hub_window.h"

namespace hub
{

HWND FindHubWindow(const wchar_t* title) noexcept
{
    if (!title) return nullptr;
    if (HWND h = ::FindWindowW(nullptr, title)) return h;
    return ::FindWindowExW(HWND_MESSAGE, nullptr, nullptr, title);
}

} // namespace hub
