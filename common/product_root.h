// The product root: whether a folder may be removed as the product's, and the
// parameters that hand it to the uninstaller's second stage.
#pragma once

#include <windows.h>

#include <atlstr.h>

namespace common
{

// Whether `root` may be removed as a product root. It must be a full path
// ("X:\..." or a UNC path). True only when its
// canonical path equals the product key's InstallPath (compared without case,
// on whole components) or when it holds both Program\Deskshell.exe and
// Program\ZynConfig.ini. Always false for a drive root, the Windows and system
// folders, either Program Files folder, the user profile, the profiles folder,
// the application-data roots and the temporary folder itself, whatever the
// registry or the folder says. `reason` tells why, for the log.
bool IsRemovableProductRoot(const ATL::CStringW& root, ATL::CStringW& reason);
// The same against `installPath`, the InstallPath text that the caller read
// (the uninstaller reads it before it deletes the product key).
bool IsRemovableProductRoot(const ATL::CStringW& root, const ATL::CStringW& installPath, ATL::CStringW& reason);

// The parameters that start the uninstaller's second stage: "-u", the folder
// to remove as one quoted argument (QuoteArg doubles a backslash at its end, so
// the second stage gets the text back unchanged) and `pid` in decimal. The
// folder is `root` (the product root, ending in a backslash), followed by
// "\\Program" when `keepAppData` is set: then only the Program folder goes.
ATL::CStringW BuildUninstallerStageParams(const ATL::CStringW& root, bool keepAppData, DWORD pid);

} // namespace common
