// Guestctl's run: one verb on the product's guest machine, answered by the exit
// code (0 success, -1 failure).
#pragma once

#include <string>
#include <vector>

class CGuestctl;

namespace guestctl
{

// The whole run: waits for the single-instance mutex, configures logging,
// splits the command line and runs its verb. The exit code.
int RunGuestctl();

// The command line split by the system's rules (CommandLineToArgvW); empty when
// it cannot be split.
std::vector<std::wstring> SplitCommandLine(const wchar_t* commandLine);

// The verb of `args` (program, verb, path, extra) on `guestctl`; the exit code.
int RunVerb(CGuestctl& guestctl, const std::vector<std::wstring>& args);

} // namespace guestctl
