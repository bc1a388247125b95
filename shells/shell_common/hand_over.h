// What the programs that take over from another process share: the command
// line's arguments, a process id read from an argument, and the wait for the
// process that hands over, which ends it only when it is one of the product's
// own. Their command lines may come from anywhere and they may run elevated.
#pragma once

#include <windows.h>

#include <atlstr.h>

#include <string>
#include <vector>

namespace shells
{

// This process's arguments as CommandLineToArgvW splits its command line (the
// program first).
std::vector<std::wstring> CommandLineArguments();

// The decimal number at the start of `text`, as _wtoi reads a process id; 0
// when there are no digits.
DWORD LeadingProcessId(const std::wstring& text);

// The full, canonical form of a path (long names where it exists); empty when
// it does not resolve.
ATL::CStringW CanonicalPath(const wchar_t* path);

// Whether `path` lies below `folder` (canonical, ending in a backslash),
// compared without case on whole components.
bool LiesIn(const ATL::CStringW& path, const ATL::CStringW& folder);

enum class HandOverWait
{
    NoProcess,   // 0, this process, or no process of that id opens
    Ended,       // it ended within the bound
    EndedHere,   // it still ran and was one of the folder's: ended with exit code 0
    LeftRunning, // it still runs and is not the folder's, or could not be ended
};

// Waits at most `boundMs` for process `pid` to end; one that still runs then is
// ended only when its image lies below `ownFolder` (canonical, ending in a
// backslash). `image` gets the image path of a process that still ran.
HandOverWait WaitForHandOver(DWORD pid, const ATL::CStringW& ownFolder, DWORD boundMs, ATL::CStringW& image);

} // namespace shells
