#include "platform/vellum/settings.h"

namespace vellum
{

std::wstring EnvironmentValue(const wchar_t* name)
{
    std::wstring value(64, L'\0');
    for (;;)
    {
        const DWORD n = ::GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size()));
        if (n == 0) return std::wstring();
        if (n < value.size())
        {
            value.resize(n);
            return value;
        }
        value.resize(n);
    }
}

VellumSettings VellumSettings::FromEnvironment()
{
    VellumSettings settings;
    settings.log = EnvironmentValue(L"VELLUM_LOG");
    settings.script = EnvironmentValue(L"VELLUM_SCRIPT");
    const std::wstring engine = EnvironmentValue(L"VELLUM_ENGINE");
    if (!engine.empty()) settings.engine = engine;

    const std::wstring timeout = EnvironmentValue(L"VELLUM_TIMEOUT_MS");
    unsigned long long ms = 0;
    bool digits = !timeout.empty() && timeout.size() <= 9;
    for (wchar_t c : timeout)
    {
        if (c < L'0' || c > L'9')
        {
            digits = false;
            break;
        }
        ms = ms * 10 + static_cast<unsigned>(c - L'0');
    }
    if (digits) settings.timeoutMs = static_cast<DWORD>(ms);
    return settings;
}

} // namespace vellum
