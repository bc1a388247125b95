// Finding another program's window by its exact title.
#pragma once

#include <windows.h>

namespace common
{

// The top-level or message-only window titled exactly `title`: FindWindowW
// first, then the message-only windows, which FindWindowW does not search on
// Windows (the hubs' windows are message-only). Null for a null title.
HWND FindWindowByTitle(const wchar_t* title) noexcept;

} // namespace common
