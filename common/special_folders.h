// Folders that Windows names: special folders by number, the native Program
// Files folder, and the system folder that system tools are started from.
#pragma once

#include <windows.h>

#include <atlstr.h>

#include <optional>

// The path of special folder `csidl` (SHGetFolderPathW). For the common-files
// folder (CSIDL_PROGRAM_FILES_COMMON) that gives nothing usable, the value
// "CommonFilesDir" of HKLM "SOFTWARE\Microsoft\Windows\CurrentVersion", else
// the system drive's "Program Files\Common Files", which is then written back
// there. Empty when the folder is unknown.
ATL::CStringW GetSpecialFolder(int csidl);

namespace common
{

// The Program Files folder of the native view, where 64-bit Windows keeps its
// 64-bit programs, even when this process is 32-bit: "ProgramFilesDir" of HKLM
// "SOFTWARE\Microsoft\Windows\CurrentVersion" (the 64-bit view on 64-bit
// Windows), else CSIDL_PROGRAM_FILES; no trailing backslash.
ATL::CStringW GetNativeProgramFilesDir();

// Test seam: the folder GetNativeProgramFilesDir answers (std::nullopt restores
// the system's); answers the folder it took the place of.
std::optional<ATL::CStringW> SetNativeProgramFilesDirForTest(std::optional<ATL::CStringW> folder);

// The full path of `name` (a plain file name) in the system folder
// (GetSystemDirectoryW): system tools are started by this path, never looked up
// along PATH, and files copied into the system folder go there. Empty for a name
// that is not one plain path component.
//
// In builds with test settings the system folder is a test setting that starts
// unset: until a test names a folder, every call is refused (empty, one ERROR
// line), so no test starts the prefix's own msiexec, regsvr32 or shutdown, or
// writes into its system folder.
ATL::CStringW SystemToolPath(const wchar_t* name);

// Test seam: the folder SystemToolPath uses (std::nullopt: the system's, or
// refused in builds with test settings); answers the folder it took the place of.
std::optional<ATL::CStringW> SetSystemFolderForTest(std::optional<ATL::CStringW> folder);

} // namespace common
