// Waiting for a condition that another thread or process makes true, for
// tests that have nothing to wait on but the outcome itself.
#pragma once

#include <windows.h>

#include <functional>

namespace testsupport
{

// Asks `done` at once and then every 20 ms; true as soon as it answers true,
// false once `timeoutMs` have passed without that.
inline bool WaitUntil(const std::function<bool()>& done, DWORD timeoutMs)
{
    const ULONGLONG deadline = ::GetTickCount64() + timeoutMs;
    for (;;)
    {
        if (done()) return true;
        if (::GetTickCount64() >= deadline) return false;
        ::Sleep(20);
    }
}

} // namespace testsupport
