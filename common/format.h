// Wide formatting with the Windows meaning of the conversions: in a wide format
// %s is a wide string and %S a narrow one (%ls and %hs say so explicitly);
// 64-bit values use %I64d/%I64u, pointer-sized values %Id/%Iu, addresses %p.
// Every wide formatting helper of the library goes through CStringW::FormatV,
// the one implementation that calls the system CRT's _vsnwprintf. MinGW's own
// swprintf family reads a bare %s as narrow in C++, so direct CRT calls must
// spell %ls/%hs (a source check in the tests enforces it).
#pragma once

#include <atlstr.h>

#include <cstdarg>

namespace common
{

ATL::CStringW FormatW(const wchar_t* format, ...);
ATL::CStringW FormatWV(const wchar_t* format, va_list args);

} // namespace common
