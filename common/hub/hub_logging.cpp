#include "common/hub/hub_logging.h"

#include "common/logging.h"

#include <log4cplus/loglevel.h>

namespace hub
{

bool ConfigureHubLogging(HMODULE module) noexcept
{
    try
    {
        return common::ConfigureLogging(L"log4cplus_Maindesk.cfg", module);
    }
    catch (...)
    {
        return false;
    }
}

void HubLog(const HubSettings& settings, LogLevel level, const std::wstring& text) noexcept
{
    try
    {
        if (settings.logging == HubLogging::DebugOutput)
        {
            std::wstring line = L"[";
            line += settings.className;
            line += L"] ";
            line += text;
            line += L"\n";
            ::OutputDebugStringW(line.c_str());
            return;
        }
        log4cplus::LogLevel ll = log4cplus::DEBUG_LOG_LEVEL;
        switch (level)
        {
        case LogLevel::Debug: ll = log4cplus::DEBUG_LOG_LEVEL; break;
        case LogLevel::Info: ll = log4cplus::INFO_LOG_LEVEL; break;
        case LogLevel::Warn: ll = log4cplus::WARN_LOG_LEVEL; break;
        case LogLevel::Error: ll = log4cplus::ERROR_LOG_LEVEL; break;
        }
        log4cplus::Logger logger = common::GetClassLogger(settings.className);
        if (logger.isEnabledFor(ll)) logger.forcedLog(ll, text, __FILE__, __LINE__, __func__);
    }
    catch (...)
    {
        // Logging never takes the hub down.
    }
}

} // namespace hub
