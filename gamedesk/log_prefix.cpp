#include "gamedesk/log_prefix.h"

#include <atlstr.h>

namespace gamedesk
{

std::wstring LogPrefix(const void* object, const std::wstring& loggerName, const char* method)
{
    const size_t dot = loggerName.rfind(L'.');
    const std::wstring className = dot == std::wstring::npos ? loggerName : loggerName.substr(dot + 1);
    const ATL::CStringW methodName(method ? method : "");
    ATL::CStringW prefix;
    if (object)
        prefix.Format(L"[%p][%s::%s] ", object, className.c_str(), methodName.GetString());
    else
        prefix.Format(L"[%s::%s] ", className.c_str(), methodName.GetString());
    return std::wstring(prefix.GetString(), prefix.GetLength());
}

} // namespace gamedesk
