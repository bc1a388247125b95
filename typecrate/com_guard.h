// The one exception barrier of every Typecrate COM member: no C++ exception
// crosses the COM boundary, and the caller finds the matching code in the
// thread's last-error value. The object stays usable.
#pragma once

#include <windows.h>

#include <new>
#include <stdexcept>

#include "typecrate/core/typecrate_constants.h"

namespace typecrate_com
{

// Runs f and returns its HRESULT. Running out of memory (std::bad_alloc, or a
// string or vector asked to grow past its limit) gives E_OUTOFMEMORY with last
// error 20100009; any other exception E_FAIL with 20100001.
template <class F>
HRESULT Guarded(F&& f) noexcept
{
    try
    {
        return f();
    }
    catch (const std::bad_alloc&)
    {
        ::SetLastError(tesk::encoding::TYPECRATE_ERR_NO_MEMORY);
        return E_OUTOFMEMORY;
    }
    catch (const std::length_error&)
    {
        ::SetLastError(tesk::encoding::TYPECRATE_ERR_NO_MEMORY);
        return E_OUTOFMEMORY;
    }
    catch (...)
    {
        ::SetLastError(tesk::encoding::TYPECRATE_ERR_INVALID);
        return E_FAIL;
    }
}

} // namespace typecrate_com
