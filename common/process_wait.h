// Bounded waits for programs and threads: no wait on another process or
// thread is unbounded.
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

// Waits at most `timeoutMs` for `object`, handling meanwhile only the messages
// other threads send to this one (a worker may be waiting in a SendMessage to
// this thread's window); posted messages stay queued. True once it is
// signalled.
bool WaitLettingSendsThrough(HANDLE object, DWORD timeoutMs);

} // namespace common
