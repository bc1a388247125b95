// Library entry points of Pagectl.dll, the one library of the product that is
// registered (by the installer, so browsers find the control).
#include "pagectl/page_stat.h"
#include "pagectl/zyn_ctl.h"

#if defined(DESKSHELL_HUB_TEST_HOOKS)
#include "pagectl/pagectl_settings.h"
#endif

namespace
{
// {B6A86B2C-45E1-4D6A-9B4F-0C5E2A7D3F91}
const GUID kPagectlAppId = {0xB6A86B2C, 0x45E1, 0x4D6A, {0x9B, 0x4F, 0x0C, 0x5E, 0x2A, 0x7D, 0x3F, 0x91}};
} // namespace

OBJECT_ENTRY_AUTO(CLSID_ZynCtl, CZynCtl)

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved)
{
    if (reason == DLL_PROCESS_ATTACH)
        ::ATL::AtlModule().SetAppId(&kPagectlAppId, L"Pagectl", L"Pagectl.DLL");
    else if (reason == DLL_PROCESS_DETACH && reserved == nullptr)
        ::ATL::AtlModule().Term();
    return TRUE;
}

// With no control and no lock left, a started statistics sender is told to
// stop: its thread holds the library until it has ended, so the library
// unloads once it has.
STDAPI DllCanUnloadNow(void)
{
    if (::ATL::AtlModule().GetLockCount() != 0) return S_FALSE;
    pagectl::CPageStatContext::StopSender();
    return S_OK;
}
STDAPI DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv)
{
    return ::ATL::AtlDllGetClassObject(rclsid, riid, ppv);
}
STDAPI DllRegisterServer(void)
{
    return ::ATL::AtlDllRegisterServer();
}
STDAPI DllUnregisterServer(void)
{
    return ::ATL::AtlDllUnregisterServer();
}
STDAPI DllInstall(BOOL bInstall, LPCWSTR pszCmdLine)
{
    return ::ATL::AtlDllInstall(bInstall, pszCmdLine);
}

#if defined(DESKSHELL_HUB_TEST_HOOKS)
// Tests that load the library in their own process change its settings here.
extern "C" __declspec(dllexport) void WINAPI PagectlApplyTestSettings(const wchar_t* text)
{
    pagectl::ApplyTestSettings(text);
}
#endif
