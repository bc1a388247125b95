// Starting a program from a private copy of itself in the temporary folder, so
// that it can delete the folder it came from (the uninstaller's second stage).
#pragma once

#include <windows.h>

#include <atlstr.h>

namespace common
{

// Copies `program` into a new folder with a random name under the temporary
// folder (created afresh, never reused: an elevated program loads DLLs planted
// beside it) and starts the copy through ShellStart with `params` and `verb`
// (null: the default action; "runas" elevates), hidden, with that folder as its
// working folder; no process handle is kept and nothing waits for it. True when
// the copy started; `copy` then holds its full path. When a step fails, the
// folder and the copy are removed again.
bool StartPrivateCopy(const wchar_t* program, const wchar_t* params, const wchar_t* verb,
                      ATL::CStringW* copy = nullptr);

} // namespace common
