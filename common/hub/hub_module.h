// The server entry points of a hub library, driven by its registration table.
#pragma once

#include <atlbase.h>
#include <atlcom.h>

namespace hub
{

// What DllRegisterServer and DllInstall write besides the classes that carry a
// ProgID (DECLARE_REGISTRY): the embedded type library and the application id.
struct HubRegistration
{
    bool typeLibrary;          // register the module's TYPELIB 1
    const GUID* appId;         // null: no application id
    const wchar_t* appIdName;  // default value of AppID\{appId}
    const wchar_t* appIdAlias; // key AppID\<alias> whose value "AppID" names appId ("Maindesk.DLL")
};

// Registers (or removes) everything the table names, under HKEY_CLASSES_ROOT or,
// per user, under HKCU\Software\Classes with RegisterTypeLibForUser. A failed
// step undoes the steps before it.
HRESULT RegisterHub(const HubRegistration& reg, bool perUser) noexcept;
HRESULT UnregisterHub(const HubRegistration& reg, bool perUser) noexcept;
// DllInstall: the command line "user" (any case) switches to per-user.
HRESULT InstallHub(const HubRegistration& reg, BOOL install, LPCWSTR cmdLine) noexcept;

HRESULT HubDllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv) noexcept;
// S_OK when no object and no lock keeps the module.
HRESULT HubDllCanUnloadNow() noexcept;

} // namespace hub

// Defines DllMain and the five server exports (listed in the library's .def
// file). DllMain loads nothing and waits for nothing.
#define HUB_DEFINE_DLL_EXPORTS(registration)                                                          \
    extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }                        \
    STDAPI DllCanUnloadNow(void) { return ::hub::HubDllCanUnloadNow(); }                             \
    STDAPI DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv)                              \
    {                                                                                                \
        return ::hub::HubDllGetClassObject(rclsid, riid, ppv);                                       \
    }                                                                                                \
    STDAPI DllRegisterServer(void) { return ::hub::RegisterHub(registration, false); }               \
    STDAPI DllUnregisterServer(void) { return ::hub::UnregisterHub(registration, false); }           \
    STDAPI DllInstall(BOOL bInstall, LPCWSTR pszCmdLine)                                             \
    {                                                                                                \
        return ::hub::InstallHub(registration, bInstall, pszCmdLine);                                \
    }
