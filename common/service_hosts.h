// The web services of the lifecycle hubs and the game library hub, and the
// digests that downloaded runtime installers must have. All are build settings
// (CMake cache values DESKSHELL_UPDATE_HOST, DESKSHELL_RUNTIME_HOST,
// DESKSHELL_BUNDLE_HOST, DESKSHELL_GAMEINFO_HOST, DESKSHELL_STATIC_HOST,
// DESKSHELL_APKCHECK_HOST and DESKSHELL_RUNTIME_SHA256), compiled in: the
// hosts' defaults are placeholders under ".invalid" and the digest table is
// empty, so until a release build sets them nothing is fetched from a real
// host and every runtime installer is refused. Plain HTTP on port 80; tests
// give a host and port of their own.
#pragma once

#include <windows.h>
#include <wininet.h>

#include <atlstr.h>

#include <optional>
#include <string>
#include <string_view>

namespace common
{

enum class ServiceHost
{
    Update,   // the update check
    Runtime,  // the runtime installers, under kRuntimeNetFxPath and kRuntimeVcRedistPath
    Bundle,   // the bundle list of the bundling edition
    GameInfo, // the game information query (game library hub)
    Static,   // url_config.js and the game scripts under "/kelvo/js/" (game library hub)
    ApkCheck, // the APK version check (game library hub)
};

struct ServiceEndpoint
{
    ATL::CStringW host;
    INTERNET_PORT port = INTERNET_DEFAULT_HTTP_PORT;
};

// Where the service is reached.
ServiceEndpoint GetServiceEndpoint(ServiceHost which);

// Test seam: the endpoint of one service (std::nullopt restores the built-in
// one); answers the endpoint it took the place of.
std::optional<ServiceEndpoint> SetServiceEndpointForTest(ServiceHost which, std::optional<ServiceEndpoint> endpoint);

// The address of `path` (beginning with "/") on the service: "http://<host>"
// with ":<port>" when the port is not 80, then the path.
ATL::CStringW ServiceUrl(ServiceHost which, const wchar_t* path);

// "<host>[:<port>]" (the form test settings give an endpoint in): a host that
// is not empty and holds no slash, backslash or blank, and a whole decimal port
// from 1 to 65535 (80 when none is given); std::nullopt otherwise.
std::optional<ServiceEndpoint> ParseServiceEndpoint(std::wstring_view text);

// The runtime installers on the runtime host: the .NET installers under the
// first path, the Visual C++ runtimes under the second.
inline constexpr wchar_t kRuntimeNetFxPath[] = L"/box/";
inline constexpr wchar_t kRuntimeVcRedistPath[] = L"/kelvo/";
inline constexpr wchar_t kNetFx20Sp2X86[] = L"NetFx20SP2_x86.exe";
inline constexpr wchar_t kNetFx20Sp2X64[] = L"NetFx20SP2_x64.exe";
inline constexpr wchar_t kVcRedistX86[] = L"vcredist_x86.exe";
inline constexpr wchar_t kVcRedistX64[] = L"vcredist_x64.exe";
// What the installed runtimes' display names hold (IsMsiProductInstalled).
inline constexpr wchar_t kVcRedistX86Product[] = L"Microsoft Visual C++ 2008 Redistributable - x86";
inline constexpr wchar_t kVcRedistX64Product[] = L"Microsoft Visual C++ 2008 Redistributable - x64";
inline constexpr wchar_t kFlashPlayerInstaller[] = L"flash_player_14.0.0.145.exe";

// The table of accepted runtime installer digests as built in:
// "name=<hex>[,<hex>];name=...". RuntimeInstallerDigests (verified_file.h)
// reads it.
std::string RuntimeDigestTable();

// Test seam: the table (std::nullopt restores the built-in one); answers the
// table it took the place of.
std::optional<std::string> SetRuntimeDigestTableForTest(std::optional<std::string> table);

} // namespace common
