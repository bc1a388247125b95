#include "common/format.h"

namespace common
{

ATL::CStringW FormatWV(const wchar_t* format, va_list args)
{
    ATL::CStringW text;
    if (format) text.FormatV(format, args);
    return text;
}

ATL::CStringW FormatW(const wchar_t* format, ...)
{
    va_list args;
    va_start(args, format);
    ATL::CStringW text = FormatWV(format, args);
    va_end(args);
    return text;
}

} // namespace common
