// Logging through log4cplus: a property file next to the module, one logger per
// class named "<module file name>.<class>", and the method trace lines
// "ENTER: " and "EXIT:  ". Each event carries function, file and line, which the
// layout of the property file prints.
#pragma once

#include <windows.h>

#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>

#include <string>
#include <string_view>

#include "common/module_path.h"

namespace common
{

// File name of `module` without folder and extension ("Maindesk").
std::wstring ModuleBaseName(HMODULE module = ThisModule());

// Configures log4cplus from the property file `fileName` in the folder of
// `module`. Returns false when the file does not exist; logging then stays
// unconfigured (log4cplus drops the events). In the file, "${ModuleDir}" is the
// module's folder without a trailing backslash (for file appenders beside the
// module); other "${name}"s are environment variables.
bool ConfigureLogging(const wchar_t* fileName, HMODULE module = ThisModule());

// `text` for a log line, with control characters shown as '?', so a name from
// outside cannot forge log lines.
std::wstring LogSafe(std::wstring_view text);

// The logger "<module base name>.<className>".
log4cplus::Logger GetClassLogger(const wchar_t* className, HMODULE module = ThisModule());

} // namespace common

// Inside a class: declares its logger accessor `_Logger()`.
#define DECLARE_CLASS_LOGGER(ClassName)                                               \
    static log4cplus::Logger& _Logger()                                               \
    {                                                                                 \
        static log4cplus::Logger logger = ::common::GetClassLogger(L"" #ClassName);  \
        return logger;                                                                \
    }

// "ENTER: <function>" now and "EXIT:  <function>" when the scope ends (TRACE).
#define LOG_TRACE_METHOD() \
    LOG4CPLUS_TRACE_METHOD(_Logger(), LOG4CPLUS_C_STR_TO_TSTRING(__func__))

#define LOG_TRACE(...) LOG4CPLUS_TRACE(_Logger(), __VA_ARGS__)
#define LOG_DEBUG(...) LOG4CPLUS_DEBUG(_Logger(), __VA_ARGS__)
#define LOG_INFO(...) LOG4CPLUS_INFO(_Logger(), __VA_ARGS__)
#define LOG_WARN(...) LOG4CPLUS_WARN(_Logger(), __VA_ARGS__)
#define LOG_ERROR(...) LOG4CPLUS_ERROR(_Logger(), __VA_ARGS__)
