// The form of Gamedesk's log lines: the object's address and the method, each
// in square brackets, then a blank and the text:
//
//   [000000000A2C3F10][CAppMgr::LoadDependDlls] load typecrate.dll failed.
//
// The address is printed through %p, so it has the pointer's width in each
// build. The class comes from the DECLARE_CLASS_LOGGER logger in scope, whose
// name is "<module base name>.<class>".
#pragma once

#include "common/logging.h"

#include <string>

namespace gamedesk
{

// "[<object>][<class>::<method>] ", where <class> is the part of `loggerName`
// after its last full stop; "[<class>::<method>] " for a null object.
std::wstring LogPrefix(const void* object, const std::wstring& loggerName, const char* method);

} // namespace gamedesk

// Inside a member function of a class with DECLARE_CLASS_LOGGER: one line at
// `level` (TRACE, DEBUG, INFO, WARN, ERROR) whose stream `text` follows the
// prefix of this object and the function. Not inside lambdas (their __func__
// is "operator()").
#define GAMEDESK_LOG(level, text) \
    LOG4CPLUS_##level(_Logger(), ::gamedesk::LogPrefix(this, _Logger().getName(), __func__) << text)
// The same without the object's address.
#define GAMEDESK_LOG_NO_ADDRESS(level, text) \
    LOG4CPLUS_##level(_Logger(), ::gamedesk::LogPrefix(nullptr, _Logger().getName(), __func__) << text)
