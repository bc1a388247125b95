// Guestctl's own records outside CGuestctl (command line, help).
#pragma once

#include <log4cplus/logger.h>

namespace pr
{

// The logger "<program base name>.pr".
log4cplus::Logger& _Logger();

// One INFO record "[pr::Print] a, b, c"; nothing on the console.
void Print(const wchar_t* a, const wchar_t* b, const wchar_t* c);

} // namespace pr
