// RAII owner of a WinINet handle (InternetOpen, InternetConnect,
// HttpOpenRequest), kept apart from handles.h so only WinINet users pull in
// <wininet.h>.
#pragma once

#include <windows.h>
#include <wininet.h>

#include "common/handles.h"

namespace common
{

namespace handle_traits
{
struct hinternet
{
    typedef HINTERNET type;
    static HINTERNET invalid() noexcept { return nullptr; }
    static void close(HINTERNET h) noexcept { ::InternetCloseHandle(h); }
};
} // namespace handle_traits

typedef unique_any<handle_traits::hinternet> unique_hinternet;

} // namespace common
