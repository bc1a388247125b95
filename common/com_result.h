// The one exception barrier of the product's COM boundaries, exports and window
// procedures: run a callable, and turn an exception that leaves it into one
// ERROR line naming the place and the HRESULT of ATL::ResultFromCaughtException
// (<atlbase.h>: std::bad_alloc and std::length_error give E_OUTOFMEMORY, an
// ATL::CAtlException its HRESULT, anything else E_FAIL). Raise a chosen failure
// with ATL::AtlThrow(hr).
#pragma once

#include <atlbase.h>

#include <log4cplus/logger.h>

#include <functional>
#include <string>

namespace common
{

// Inside a catch block: the text of the exception being handled ("bad_alloc",
// the HRESULT "0x80070005", what() widened, or "unknown exception").
std::wstring CaughtExceptionText() noexcept;

// Inside a catch block: one ERROR line "<where>: exception <text>" through
// `log` (the caller's own line writer) or to `logger`, then
// ResultFromCaughtException().
HRESULT LogCaughtException(const wchar_t* where, const std::function<void(const std::wstring&)>& log) noexcept;
HRESULT LogCaughtException(const wchar_t* where, const log4cplus::Logger& logger) noexcept;

// Runs body (which returns an HRESULT) behind the barrier; `where` names the
// place in the ERROR line. `logger` is a log4cplus logger or a callable that
// takes the line (const std::wstring&).
template <class Log, class F>
HRESULT GuardedCall(const wchar_t* where, const Log& logger, F&& body) noexcept
{
    try
    {
        return body();
    }
    catch (...)
    {
        return LogCaughtException(where, logger);
    }
}

} // namespace common
