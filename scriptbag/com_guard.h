// Keeps C++ exceptions from crossing a COM boundary.
#pragma once

#include <windows.h>

#include <new>

namespace scriptbag
{

// Runs f and returns its HRESULT; std::bad_alloc becomes E_OUTOFMEMORY and
// any other exception E_FAIL.
template <class F>
HRESULT Guarded(F&& f) noexcept
{
    try
    {
        return f();
    }
    catch (const std::bad_alloc&)
    {
        return E_OUTOFMEMORY;
    }
    catch (...)
    {
        return E_FAIL;
    }
}

} // namespace scriptbag
