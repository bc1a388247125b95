// Entry points of the stand-in DLL. Registration writes the class under
// HKLM\Software\Classes with ThreadingModel "Both" (no ProgID, no type library).
#include "platform/vbox_com/server/objects.h"

#include <string>

namespace
{

std::wstring ClassKey()
{
    return std::wstring(L"Software\\Classes\\CLSID\\") + vboxcom::kClientClassIdText;
}

LSTATUS SetString(const std::wstring& key, const wchar_t* name, const wchar_t* value)
{
    return ::RegSetKeyValueW(HKEY_LOCAL_MACHINE, key.c_str(), name, REG_SZ, value,
                             static_cast<DWORD>((wcslen(value) + 1) * sizeof(wchar_t)));
}

} // namespace

STDAPI DllCanUnloadNow(void)
{
    return ATL::AtlDllCanUnloadNow();
}

STDAPI DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv)
{
    return ATL::AtlDllGetClassObject(rclsid, riid, ppv); // noexcept: nothing to guard
}

STDAPI DllRegisterServer(void)
{
    return ATL::AtlGuarded([] {
        wchar_t path[MAX_PATH];
        if (!ATL::AtlGetModulePath(path)) return E_FAIL;
        const std::wstring key = ClassKey(), server = key + L"\\InprocServer32";
        LSTATUS rc = SetString(key, nullptr, L"VirtualBox client stand-in");
        if (rc == ERROR_SUCCESS) rc = SetString(server, nullptr, path);
        if (rc == ERROR_SUCCESS) rc = SetString(server, L"ThreadingModel", L"Both");
        return HRESULT_FROM_WIN32(rc);
    });
}

STDAPI DllUnregisterServer(void)
{
    return ATL::AtlGuarded([] {
        LSTATUS rc = ::RegDeleteTreeW(HKEY_LOCAL_MACHINE, ClassKey().c_str());
        return rc == ERROR_SUCCESS || rc == ERROR_FILE_NOT_FOUND ? S_OK : HRESULT_FROM_WIN32(rc);
    });
}
