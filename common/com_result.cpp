#include "common/com_result.h"

#include <log4cplus/loggingmacros.h>

#include <cstdio>
#include <exception>
#include <new>
#include <stdexcept>

namespace common
{

std::wstring CaughtExceptionText() noexcept
{
    try
    {
        try
        {
            throw;
        }
        catch (const ATL::CAtlException& e)
        {
            wchar_t text[16];
            std::swprintf(text, 16, L"0x%08lX", static_cast<unsigned long>(e.m_hr));
            return text;
        }
        catch (const std::bad_alloc&)
        {
            return L"bad_alloc";
        }
        catch (const std::exception& e)
        {
            const char* what = e.what();
            std::wstring text;
            for (; what && *what; ++what) text += static_cast<wchar_t>(static_cast<unsigned char>(*what));
            return text;
        }
        catch (...)
        {
            return L"unknown exception";
        }
    }
    catch (...)
    {
        return std::wstring(); // no memory left for the text
    }
}

HRESULT LogCaughtException(const wchar_t* where, const std::function<void(const std::wstring&)>& log) noexcept
{
    const HRESULT hr = ATL::ResultFromCaughtException();
    try
    {
        std::wstring line = where ? where : L"";
        line += L": exception ";
        line += CaughtExceptionText();
        if (log) log(line);
    }
    catch (...)
    {
        // Logging never takes the caller down.
    }
    return hr;
}

HRESULT LogCaughtException(const wchar_t* where, const log4cplus::Logger& logger) noexcept
{
    const HRESULT hr = ATL::ResultFromCaughtException();
    try
    {
        LOG4CPLUS_ERROR(logger, (where ? where : L"") << L": exception " << CaughtExceptionText());
    }
    catch (...)
    {
    }
    return hr;
}

} // namespace common
