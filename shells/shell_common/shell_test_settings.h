// The names the shells share with other programs: their single-instance mutexes
// and the windows they look for. The product's own, or in the test build those
// of the shells' test settings, so that shells started by tests running at the
// same time never meet each other's mutexes and windows.
#pragma once

#include <windows.h>

#include <atlbase.h>
#include <atlstr.h>

#include <string>

namespace shells
{

// The program's own single-instance mutex: `product`, or the test setting `mutex`.
ATL::CStringW ShellMutexName(const wchar_t* product);
// The windows of the main hub, the game library hub and the update hub.
ATL::CStringW MainHubWindowTitle();
ATL::CStringW GameLibraryWindowTitle();
ATL::CStringW UpdateHubWindowTitle();

// Read by the test build only.
inline constexpr wchar_t kTestSettingsVariable[] = L"SHELLS_TEST_SETTINGS";

#if defined(DESKSHELL_HUB_TEST_HOOKS)

// Keys of SHELLS_TEST_SETTINGS ("key=value;..."); an empty value keeps the
// product's name. Each shell issue adds the keys of its own names.
struct ShellTestSettings
{
    std::wstring mutex;        // the program's own single-instance mutex
    std::wstring mainTitle;    // the main hub's window
    std::wstring gamesTitle;   // the game library hub's window
    std::wstring updateTitle;  // the update hub's window
};

// This program's settings, read once from SHELLS_TEST_SETTINGS at the first use.
ShellTestSettings& ShellTest();

#endif

} // namespace shells
