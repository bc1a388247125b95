// The BlueStacks-based runtime as the hubs find it: its install tool for this
// Windows, its two folders from the runtime's registry key, and its app list.
#pragma once

#include <atlstr.h>

namespace common
{

// "BstInstHelperX64.exe" on 64-bit Windows, else "BstInstHelperX86.exe".
const wchar_t* BstInstallToolName();

// UserDataDir and InstallDir of HKLM names::kBstRuntimeKey, read-only in the
// product's 32-bit view (GetRegText), each with a trailing backslash. A
// missing key or value, or one that is not text, leaves that folder empty.
void ReadBstRuntimeFolders(ATL::CStringW& userDataDir, ATL::CStringW& installDir);

// The runtime's app list below `userDataDir` (with or without its trailing
// backslash); empty when the folder is not an absolute path, so that nothing
// is ever looked for relative to the current folder.
ATL::CStringW BstAppListPath(const ATL::CStringW& userDataDir);

} // namespace common
