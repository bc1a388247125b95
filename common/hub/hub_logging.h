// Logging of the hub framework: the hubs' logging configuration and the
// framework's own lines, which go where the hub's settings say.
#pragma once

#include "common/hub/hub_settings.h"

#include <string>

namespace hub
{

// Configures log4cplus from "log4cplus_Maindesk.cfg" next to `module` (the module
// path combined with "..\\log4cplus_Maindesk.cfg"). A missing or unreadable file
// leaves logging as it was; the answer says whether the file was read.
bool ConfigureHubLogging(HMODULE module) noexcept;

enum class LogLevel
{
    Debug,
    Info,
    Warn,
    Error,
};

// One line of the framework on behalf of a hub: to the logger "<module>.<class>"
// or, for hubs that write debug output only, to OutputDebugStringW.
void HubLog(const HubSettings& settings, LogLevel level, const std::wstring& text) noexcept;

} // namespace hub
