// Sets the test prefix up for the stand-in, and takes it down again:
//   vboxcom_prefix install   registers the stand-in DLL (its DllRegisterServer)
//                            and writes HKLM "SOFTWARE\Oracle\VirtualBox"
//                            InstallDir (native 64-bit view) = its folder
//   vboxcom_prefix remove    undoes both
#include "platform/vbox_com/testkit/testkit.h"

#include "common/handles.h"

#include <windows.h>

#include <cstdio>
#include <string>

namespace
{

using namespace vboxcom;

HRESULT CallServerEntry(const char* entry)
{
    common::unique_hmodule dll(::LoadLibraryW(testkit::StandinDll().c_str()));
    if (!dll) return HRESULT_FROM_WIN32(::GetLastError());
    auto fn = reinterpret_cast<HRESULT(WINAPI*)()>(reinterpret_cast<void*>(::GetProcAddress(dll.get(), entry)));
    return fn ? fn() : HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND);
}

LSTATUS WriteInstallDir()
{
    common::unique_hkey key;
    LSTATUS rc = ::RegCreateKeyExW(HKEY_LOCAL_MACHINE, kInstallKey, 0, nullptr, 0, KEY_SET_VALUE | KEY_WOW64_64KEY,
                                   nullptr, key.put(), nullptr);
    if (rc != ERROR_SUCCESS) return rc;
    const std::wstring folder = testkit::StandinFolder() + L"\\";
    return ::RegSetValueExW(key.get(), kInstallDirValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(folder.c_str()),
                            static_cast<DWORD>((folder.size() + 1) * sizeof(wchar_t)));
}

LSTATUS RemoveInstallDir()
{
    LSTATUS rc = ::RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, kInstallKey, kInstallDirValue);
    if (rc == ERROR_FILE_NOT_FOUND) rc = ERROR_SUCCESS;
    // The keys go when nothing else is left in them.
    ::RegDeleteKeyExW(HKEY_LOCAL_MACHINE, kInstallKey, KEY_WOW64_64KEY, 0);
    ::RegDeleteKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Oracle", KEY_WOW64_64KEY, 0);
    return rc;
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    const struct
    {
        const wchar_t* action;
        const char* entry;
        LSTATUS (*registry)();
    } actions[] = {
        {L"install", "DllRegisterServer", WriteInstallDir},
        {L"remove", "DllUnregisterServer", RemoveInstallDir},
    };
    const std::wstring action = argc > 1 ? argv[1] : L"";
    for (const auto& a : actions)
    {
        if (action != a.action) continue;
        HRESULT hr = CallServerEntry(a.entry);
        LSTATUS rc = a.registry();
        std::printf("%s 0x%08lX, InstallDir %ld\n", a.entry, static_cast<unsigned long>(hr), static_cast<long>(rc));
        return SUCCEEDED(hr) && rc == ERROR_SUCCESS ? 0 : 1;
    }
    std::printf("usage: vboxcom_prefix install|remove\n");
    return 2;
}
