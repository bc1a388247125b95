#include "testsupport/ScopedEnv.h"

#include <windows.h>

namespace testsupport
{

ScopedEnv::ScopedEnv(const wchar_t* name, const std::wstring& value) : m_name(name)
{
    const DWORD size = ::GetEnvironmentVariableW(name, nullptr, 0);
    if (size > 0)
    {
        m_old.resize(size);
        const DWORD got = ::GetEnvironmentVariableW(name, &m_old[0], size);
        m_old.resize(got < size ? got : 0);
        m_wasSet = true;
    }
    ::SetEnvironmentVariableW(name, value.c_str());
}

ScopedEnv::~ScopedEnv()
{
    ::SetEnvironmentVariableW(m_name.c_str(), m_wasSet ? m_old.c_str() : nullptr);
}

} // namespace testsupport
