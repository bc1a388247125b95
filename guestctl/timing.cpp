#include "guestctl/timing.h"

#include "common/shared_names.h"

#include <cwchar>
#include <string>

namespace guestctl
{
namespace
{
struct Item
{
    const wchar_t* name;
    DWORD Timing::*member;
};

constexpr Item kItems[] = {
    {L"mutexWait", &Timing::mutexWaitMs},
    {L"launchWait", &Timing::launchWaitMs},
    {L"powerDownWait", &Timing::powerDownWaitMs},
    {L"serviceRetryInterval", &Timing::serviceRetryIntervalMs},
    {L"afterPowerDown", &Timing::afterPowerDownMs},
    {L"afterFailedPowerDown", &Timing::afterFailedPowerDownMs},
};

// Decimal digits only, no sign, at most 9 of them.
bool ParseMs(const std::wstring& text, DWORD& value)
{
    if (text.empty() || text.size() > 9) return false;
    DWORD v = 0;
    for (wchar_t c : text)
    {
        if (c < L'0' || c > L'9') return false;
        v = v * 10 + static_cast<DWORD>(c - L'0');
    }
    value = v;
    return true;
}

void Apply(Timing& timing, const std::wstring& item)
{
    const size_t eq = item.find(L'=');
    if (eq == std::wstring::npos) return;
    const std::wstring name = item.substr(0, eq);
    DWORD ms = 0;
    if (!ParseMs(item.substr(eq + 1), ms)) return;
    for (const Item& known : kItems)
    {
        if (::_wcsicmp(name.c_str(), known.name) != 0) continue;
        DWORD& slot = timing.*known.member;
        if (ms < slot) slot = ms;
        return;
    }
}
} // namespace

Timing Timing::Shortened(const wchar_t* text)
{
    Timing timing;
    if (!text) return timing;
    const std::wstring all(text);
    size_t start = 0;
    while (start <= all.size())
    {
        size_t end = all.find(L';', start);
        if (end == std::wstring::npos) end = all.size();
        Apply(timing, all.substr(start, end - start));
        start = end + 1;
    }
    return timing;
}

Timing Timing::FromEnvironment()
{
    wchar_t value[512] = {};
    const DWORD n = ::GetEnvironmentVariableW(names::kGuestctlTimingEnv, value, ARRAYSIZE(value));
    if (n == 0 || n >= ARRAYSIZE(value)) return Timing();
    return Shortened(value);
}

} // namespace guestctl
