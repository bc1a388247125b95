// Library entry points of scriptbag.dll.
#include <atlbase.h>
#include <atlcom.h>

#include "scriptbag/scriptbag_objects.h"

using scriptbag::CDataCenter;
using scriptbag::CScriptbag;

OBJECT_ENTRY_AUTO(CLSID_Scriptbag, CScriptbag)
OBJECT_ENTRY_AUTO(CLSID_DataCenter, CDataCenter)

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved)
{
    if (reason == DLL_PROCESS_ATTACH)
    {
        ::DisableThreadLibraryCalls(instance);
        AtlModule().SetAppId(&APPID_Scriptbag, L"Scriptbag");
    }
    else if (reason == DLL_PROCESS_DETACH && reserved == nullptr)
    {
        // FreeLibrary while the process goes on: the shared bag lets go of
        // its members. At process exit nothing is released, since the
        // script engine that owns them may already be gone.
        AtlModule().Term();
    }
    return TRUE;
}

ATL_DEFINE_DLL_EXPORTS()
