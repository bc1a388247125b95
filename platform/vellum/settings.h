// The stand-in's settings, read from the environment whenever the engine is
// initialised (the stand-in is never shipped, so they are always read).
#pragma once

#include <windows.h>

#include <string>

namespace vellum
{

struct VellumSettings
{
    // VELLUM_LOG: the transcript file, created anew; none when unset.
    std::wstring log;
    // VELLUM_SCRIPT: a script file that replaces the layout's scripts.
    std::wstring script;
    // VELLUM_TIMEOUT_MS: the run's watchdog in milliseconds; 0 (unset, or not a
    // positive decimal number) for none.
    DWORD timeoutMs = 0;
    // VELLUM_ENGINE: the script engine's ProgID.
    std::wstring engine = L"JScript";

    static VellumSettings FromEnvironment();
};

// An environment variable; empty when unset.
std::wstring EnvironmentValue(const wchar_t* name);

} // namespace vellum
