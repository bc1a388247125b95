// Where the plug-in finds its outside world: the page-statistics service, the
// pages allowed to drive it, the product's registry key and the drop folder.
// Each is the shipping value unless the test build's PAGECTL_TEST_SETTINGS
// ("pageStat=<host>:<port>;origins=...;productKey=...;dropFolder=...;
// httpTimeoutMs=...") says otherwise.
#pragma once

#include <windows.h>
#include <wininet.h>

#include <atlstr.h>

namespace pagectl
{

struct PageStatEndpoint
{
    ATL::CStringW host;
    INTERNET_PORT port = INTERNET_DEFAULT_HTTP_PORT;
    // WinINet's connect, send and receive time-outs.
    DWORD timeoutMs = 10000;
};

// The page-statistics service (the CMake setting DESKSHELL_PAGESTAT_HOST, port 80).
PageStatEndpoint GetPageStatEndpoint();

// The allowed page origins, "https://host[:port];..." (PAGECTL_ALLOWED_ORIGINS).
ATL::CStringW AllowedOrigins();

// The HKLM key (32-bit view) whose LastProPath names the product's program.
ATL::CStringW ProductKey();

// The drop folder, "%APPDATA%\Brisko\Downloader", without a trailing
// backslash; empty when the application-data folder is unknown.
ATL::CStringW DropFolder();

#if defined(DESKSHELL_HUB_TEST_HOOKS)
// Applies "key=value;..." to this module's test settings (read from
// PAGECTL_TEST_SETTINGS at the first use).
void ApplyTestSettings(const wchar_t* text);
#endif

} // namespace pagectl
