// The one exception barrier of every Typecrate COM member: no C++ exception
// crosses the COM boundary, and the caller finds the matching code in the
// thread's last-error value. The object stays usable.
#pragma once

#include <atlbase.h>

#include "typecrate/core/typecrate_constants.h"

namespace typecrate_com
{

// Runs f and returns its HRESULT, behind the project's one barrier
// (ATL::ResultFromCaughtException): running out of memory (std::bad_alloc, or a
// string or vector asked to grow past its limit) gives E_OUTOFMEMORY with last
// error 20100009; an ATL::CAtlException its HRESULT and any other exception
// E_FAIL, both with 20100001.
template <class F>
HRESULT Guarded(F&& f) noexcept
{
    try
    {
        return f();
    }
    catch (...)
    {
        const HRESULT hr = ATL::ResultFromCaughtException();
        ::SetLastError(hr == E_OUTOFMEMORY ? tesk::encoding::TYPECRATE_ERR_NO_MEMORY
                                           : tesk::encoding::TYPECRATE_ERR_INVALID);
        return hr;
    }
}

} // namespace typecrate_com
