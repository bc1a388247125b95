// The server entry points of a hub library, driven by its registration table.
#pragma once

#include <atlbase.h>
#include <atlcom.h>

namespace hub
{

// What DllRegisterServer and DllInstall write besides the embedded type library
// and the classes that carry a ProgID (DECLARE_REGISTRY): the application id.
struct HubRegistration
{
    const GUID* appId;         // null: no application id
    const wchar_t* appIdName;  // default value of AppID\{appId}
    const wchar_t* appIdAlias; // key AppID\<alias> whose value AppID names appId ("Maindesk.DLL")
};

// DllMain of a hub library: takes the registration table on attach and, when
// the library is freed while the process goes on, runs the module's
// termination functions. It loads nothing and waits for nothing.
BOOL HubDllMain(const HubRegistration& reg, DWORD reason, LPVOID reserved) noexcept;

} // namespace hub

// Defines DllMain and the five server exports (listed in the library's .def
// file). DllCanUnloadNow counts live objects and server locks; registration
// (per user with DllInstall's command line "user", any case) covers the type
// library, the application id and the classes with a ProgID, and a failed step
// undoes the others.
#define HUB_DEFINE_DLL_EXPORTS(registration)                                  \
    extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) \
    {                                                                        \
        return ::hub::HubDllMain(registration, reason, reserved);            \
    }                                                                        \
    ATL_DEFINE_DLL_EXPORTS()
