// Finding hub windows, and the message record that PreTranslateMessage receives.
#pragma once

#include <windows.h>

namespace hub
{

// A hub or player window by its exact title (common::FindWindowByTitle: the
// message-only windows too).
HWND FindHubWindow(const wchar_t* title) noexcept;

// The MSG record whose address PreTranslateMessage receives (pointer width, from
// the UI engine of the same process); null for a null address.
inline const MSG* MsgFromParam(LONG_PTR lMsg) noexcept
{
    return reinterpret_cast<const MSG*>(lMsg);
}

} // namespace hub
