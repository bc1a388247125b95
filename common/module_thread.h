// Threads that keep their module loaded. The thread holds a reference on the
// module that contains this code (taken before it starts) and gives it back
// with FreeLibraryAndExitThread, so a DLL never unloads under a running thread
// of its own, yet unloads normally once they are done. Nobody has to join such
// a thread from DllMain.
#pragma once

#include <windows.h>

#include <functional>

#include "common/handles.h"

namespace common
{

// Runs `body` on a new thread; its result is the thread's exit code, and an
// exception leaving it ends the thread with 0xFFFFFFFF. The body (and what it
// holds) is destroyed before the module reference goes. Answers the thread's
// handle and id; a null handle leaves the reason in GetLastError.
unique_handle StartModuleThread(std::function<DWORD()> body, DWORD* threadId = nullptr) noexcept;

} // namespace common
