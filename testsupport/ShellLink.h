// Reading a saved shell link back, for tests of code that makes shortcuts.
#pragma once

#include <string>

namespace testsupport
{

struct ShellLinkFields
{
    bool read = false; // the file loaded as a shell link
    std::wstring target, folder, arguments, icon;
    int iconIndex = -1;
};

// The link at `path` as IShellLinkW gives it (the target as stored). COM is
// initialised on the calling thread for the call when needed.
ShellLinkFields ReadShellLink(const std::wstring& path);

} // namespace testsupport
