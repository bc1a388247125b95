#include "guestctl/tests/install_dir.h"

#include "common/handles.h"
#include "common/shared_names.h"

#include <stdexcept>

namespace guestctl_tests
{
namespace
{
common::unique_hkey OpenKey(REGSAM view)
{
    common::unique_hkey key;
    if (::RegCreateKeyExW(HKEY_LOCAL_MACHINE, vboxcom::kInstallKey, 0, nullptr, 0, KEY_READ | KEY_SET_VALUE | view,
                          nullptr, key.put(), nullptr) != ERROR_SUCCESS)
        throw std::runtime_error("cannot open VirtualBox's key");
    return key;
}

void SetValue(REGSAM view, DWORD type, const void* data, DWORD bytes)
{
    common::unique_hkey key = OpenKey(view);
    if (::RegSetValueExW(key.get(), vboxcom::kInstallDirValue, 0, type, static_cast<const BYTE*>(data), bytes) !=
        ERROR_SUCCESS)
        throw std::runtime_error("cannot write InstallDir");
}
} // namespace

ScopedInstallDir::ScopedInstallDir()
{
    common::unique_hkey key = OpenKey(KEY_WOW64_64KEY);
    wchar_t value[MAX_PATH + 1] = {};
    DWORD bytes = MAX_PATH * sizeof(wchar_t);
    DWORD type = 0;
    m_had = ::RegQueryValueExW(key.get(), vboxcom::kInstallDirValue, nullptr, &type, reinterpret_cast<BYTE*>(value),
                               &bytes) == ERROR_SUCCESS &&
            type == REG_SZ;
    if (m_had) m_original = value;
}

ScopedInstallDir::~ScopedInstallDir()
{
    try
    {
        if (m_had)
            Set(m_original);
        else
            Remove();
        if (m_wrote32)
        {
            common::unique_hkey key = OpenKey(KEY_WOW64_32KEY);
            ::RegDeleteValueW(key.get(), vboxcom::kInstallDirValue);
        }
    }
    catch (...)
    {
    }
}

void ScopedInstallDir::Remove()
{
    common::unique_hkey key = OpenKey(KEY_WOW64_64KEY);
    ::RegDeleteValueW(key.get(), vboxcom::kInstallDirValue);
}

void ScopedInstallDir::Set(const std::wstring& text, DWORD type)
{
    SetValue(KEY_WOW64_64KEY, type, text.c_str(), static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
}

void ScopedInstallDir::SetNumber(DWORD value)
{
    SetValue(KEY_WOW64_64KEY, REG_DWORD, &value, sizeof(value));
}

void ScopedInstallDir::SetIn32BitViewOnly(const std::wstring& text)
{
    Remove();
    SetValue(KEY_WOW64_32KEY, REG_SZ, text.c_str(), static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
    m_wrote32 = true;
}

} // namespace guestctl_tests
