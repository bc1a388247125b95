// The crash handler library's one export, as the programs that install it look
// it up: "Crashcatch.dll" beside the program, loaded by full path.
#pragma once

#include <windows.h>

namespace crashcatch
{

inline constexpr wchar_t kLibraryName[] = L"Crashcatch.dll";
// The program path combined with this names the library beside the program.
inline constexpr wchar_t kLibraryBesideProgram[] = L"..\\Crashcatch.dll";

// Export "OpenCrashcatch" (ordinal 1, undecorated in the 32-bit build): installs
// the library's filter for exceptions that nothing else in the process handles
// and answers the filter it replaced. The argument has no effect; the main shell
// passes 0.
inline constexpr char kOpenExport[] = "OpenCrashcatch";
using OpenCrashcatchFn = LPTOP_LEVEL_EXCEPTION_FILTER(WINAPI*)(int);

} // namespace crashcatch
