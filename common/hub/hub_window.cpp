#include "common/hub/hub_window.h"

#include "common/window_find.h"

namespace hub
{

HWND FindHubWindow(const wchar_t* title) noexcept
{
    return common::FindWindowByTitle(title);
}

} // namespace hub
