// Changes VirtualBox's InstallDir value in the test prefix for one test and
// puts the fixture's value back afterwards.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace guestctl_tests
{

class ScopedInstallDir
{
public:
    ScopedInstallDir();
    ~ScopedInstallDir();
    ScopedInstallDir(const ScopedInstallDir&) = delete;
    ScopedInstallDir& operator=(const ScopedInstallDir&) = delete;

    // The value in the native (64-bit) view: removed, or set as `type`.
    void Remove();
    void Set(const std::wstring& text, DWORD type = REG_SZ);
    void SetNumber(DWORD value);
    // A value in the 32-bit view only (the native one is removed).
    void SetIn32BitViewOnly(const std::wstring& text);

    // The fixture's folder (with its trailing backslash).
    const std::wstring& Original() const noexcept { return m_original; }

private:
    std::wstring m_original;
    bool m_had = false;
    bool m_wrote32 = false;
};

} // namespace guestctl_tests
