#include "guestctl/pr.h"

#include "common/sys_util.h"

#include <log4cplus/loggingmacros.h>

namespace pr
{

log4cplus::Logger& _Logger()
{
    static log4cplus::Logger logger = log4cplus::Logger::getInstance(GetModuleNameNoExt() + L".pr");
    return logger;
}

void Print(const wchar_t* a, const wchar_t* b, const wchar_t* c)
{
    LOG4CPLUS_INFO(_Logger(), L"[pr::Print] " << (a ? a : L"") << L", " << (b ? b : L"") << L", " << (c ? c : L""));
}

} // namespace pr
