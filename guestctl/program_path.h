// The running program's full path, which Guestctl's default paths are relative to.
#pragma once

#include <atlstr.h>

namespace guestctl
{

// GetModuleFileNameW of the process's own program; empty when it fails or the
// path fills the whole buffer (a cut path).
ATL::CStringW ProgramPath();

// Test seam: the path ProgramPath gives; nullptr restores the real one.
void SetProgramPathForTest(const wchar_t* path);

} // namespace guestctl
