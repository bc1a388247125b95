// An environment variable of the test process for one scope: child processes
// started meanwhile inherit it; the old value (or none) comes back afterwards.
#pragma once

#include <string>

namespace testsupport
{

class ScopedEnv
{
public:
    ScopedEnv(const wchar_t* name, const std::wstring& value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::wstring m_name;
    std::wstring m_old;
    bool m_wasSet = false;
};

} // namespace testsupport
