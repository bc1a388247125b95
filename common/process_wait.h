// Bounded waits for programs: no wait on another process is unbounded.
#pragma once

#include <windows.h>

namespace common
{

enum class WaitResult
{
    Ended,     // the program ended; its exit code was read
    TimedOut,  // the bound passed first
    Failed,    // no process (not started, or no handle), or the wait failed
};

// Waits at most `boundMs` for the process behind `process`. Ended puts its exit
// code in `exitCode`; a program that times out keeps running. The handle stays
// the caller's.
WaitResult WaitProcess(HANDLE process, DWORD boundMs, DWORD& exitCode);

// Starts the program at `path` with CreateProcessW, with no command line of its
// own, no console window (CREATE_NO_WINDOW) and hidden (SW_HIDE), in this
// process's current folder, and waits at most `boundMs` for it. At the bound
// it ends the program and answers TimedOut; Failed when it could not start it.
WaitResult RunHiddenAndWait(const wchar_t* path, DWORD boundMs, DWORD& exitCode);

} // namespace common
