// COM on the calling thread for one scope.
#pragma once

#include <objbase.h>

namespace common
{

// CoInitializeEx with `flags` now, CoUninitialize at the end of the scope when
// that call succeeded (S_OK or S_FALSE). A thread already in another apartment
// (RPC_E_CHANGED_MODE) keeps it and is not uninitialised.
class ScopedComInit
{
public:
    explicit ScopedComInit(DWORD flags = COINIT_APARTMENTTHREADED) noexcept
        : m_hr(::CoInitializeEx(nullptr, flags))
    {
    }
    ~ScopedComInit()
    {
        if (SUCCEEDED(m_hr)) ::CoUninitialize();
    }
    ScopedComInit(const ScopedComInit&) = delete;
    ScopedComInit& operator=(const ScopedComInit&) = delete;

    HRESULT result() const noexcept { return m_hr; }

private:
    HRESULT m_hr;
};

} // namespace common
