#include "common/special_folders.h"

#include <shlobj.h>

#include "common/handles.h"
#include "common/logging.h"
#include "common/os_version.h"
#include "common/path_guard.h"
#include "common/seam.h"

namespace
{
constexpr wchar_t kCurrentVersionKey[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion";
constexpr wchar_t kCommonFilesValue[] = L"CommonFilesDir";
constexpr wchar_t kProgramFilesValue[] = L"ProgramFilesDir";
constexpr wchar_t kCommonFilesBelowDrive[] = L"Program Files\\Common Files";

struct SpecialFolders
{
    DECLARE_CLASS_LOGGER(SpecialFolders)
};

common::ValueSeam<ATL::CStringW>& NativeProgramFilesSeam()
{
    static common::ValueSeam<ATL::CStringW> seam;
    return seam;
}

common::ValueSeam<ATL::CStringW>& SystemFolderSeam()
{
    static common::ValueSeam<ATL::CStringW> seam;
    return seam;
}

// A string value (REG_SZ, or REG_EXPAND_SZ expanded) of at most 259
// characters, read from HKLM `keyPath` in `view`; empty when missing.
ATL::CStringW ReadMachineText(const wchar_t* keyPath, const wchar_t* valueName, REGSAM view)
{
    common::unique_hkey key;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, keyPath, 0, KEY_READ | view, key.put()) != ERROR_SUCCESS)
        return ATL::CStringW();
    wchar_t buffer[MAX_PATH] = {};
    DWORD bytes = sizeof(buffer);
    if (::RegGetValueW(key.get(), nullptr, valueName, RRF_RT_REG_SZ, nullptr, buffer, &bytes) != ERROR_SUCCESS)
        return ATL::CStringW();
    return ATL::CStringW(buffer);
}

ATL::CStringW ShellFolder(int csidl)
{
    wchar_t path[MAX_PATH] = {};
    if (FAILED(::SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, path))) return ATL::CStringW();
    return ATL::CStringW(path);
}

// "C:\" of the drive that holds the system folder.
ATL::CStringW SystemDriveRoot()
{
    wchar_t system[MAX_PATH] = {};
    const UINT n = ::GetSystemDirectoryW(system, MAX_PATH);
    if (n < 3 || n >= MAX_PATH) return ATL::CStringW();
    return ATL::CStringW(system, 3);
}

ATL::CStringW CommonFilesFallback()
{
    ATL::CStringW folder = ReadMachineText(kCurrentVersionKey, kCommonFilesValue, 0);
    if (!folder.IsEmpty()) return folder;
    folder = SystemDriveRoot();
    if (folder.IsEmpty()) return folder;
    folder += kCommonFilesBelowDrive;
    common::unique_hkey key;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, kCurrentVersionKey, 0, KEY_SET_VALUE, key.put()) == ERROR_SUCCESS)
    {
        ::RegSetValueExW(key.get(), kCommonFilesValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(folder.GetString()),
                         static_cast<DWORD>((folder.GetLength() + 1) * sizeof(wchar_t)));
    }
    return folder;
}
} // namespace

ATL::CStringW GetSpecialFolder(int csidl)
{
    ATL::CStringW folder = ShellFolder(csidl);
    if (csidl == CSIDL_PROGRAM_FILES_COMMON && folder.GetLength() < 2) return CommonFilesFallback();
    return folder;
}

namespace common
{

ATL::CStringW GetNativeProgramFilesDir()
{
    ATL::CStringW folder;
    if (std::optional<ATL::CStringW> replacement = NativeProgramFilesSeam().Get())
        folder = *replacement;
    else
    {
        folder = ReadMachineText(kCurrentVersionKey, kProgramFilesValue, Is64BitWindows() ? KEY_WOW64_64KEY : 0);
        if (folder.IsEmpty()) folder = ShellFolder(CSIDL_PROGRAM_FILES);
    }
    folder.TrimRight(L'\\');
    return folder;
}

std::optional<ATL::CStringW> SetNativeProgramFilesDirForTest(std::optional<ATL::CStringW> folder)
{
    return NativeProgramFilesSeam().Set(std::move(folder));
}

ATL::CStringW SystemToolPath(const wchar_t* name)
{
    if (!name || !IsPlainPathComponent(name))
    {
        LOG4CPLUS_ERROR(SpecialFolders::_Logger(), L"not a plain file name for the system folder: "
                                                       << LogSafe(name ? name : L"(null)"));
        return ATL::CStringW();
    }
    ATL::CStringW folder;
    if (std::optional<ATL::CStringW> replacement = SystemFolderSeam().Get())
    {
        folder = *replacement;
    }
    else
    {
#if defined(DESKSHELL_HUB_TEST_HOOKS)
        LOG4CPLUS_ERROR(SpecialFolders::_Logger(),
                        L"refusing " << name << L": the test settings name no system folder");
        return ATL::CStringW();
#else
        wchar_t system[MAX_PATH] = {};
        const UINT n = ::GetSystemDirectoryW(system, MAX_PATH);
        if (n == 0 || n >= MAX_PATH) return ATL::CStringW();
        folder = system;
#endif
    }
    folder.TrimRight(L'\\');
    if (folder.IsEmpty()) return folder;
    return folder + L'\\' + name;
}

std::optional<ATL::CStringW> SetSystemFolderForTest(std::optional<ATL::CStringW> folder)
{
    return SystemFolderSeam().Set(std::move(folder));
}

} // namespace common
