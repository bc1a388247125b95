// Vellum.dll, the UI engine's stand-in: never shipped (a release takes the real
// engine). The shells create its one class by id through DllGetClassObject.
#include <atlbase.h>
#include <atlcom.h>

#include "platform/vellum/vellum_engine_object.h"

OBJECT_ENTRY_AUTO(names::kVellumClassId, vellum::CVellumEngine)

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH) ::DisableThreadLibraryCalls(instance);
    return TRUE;
}

ATL_DEFINE_DLL_EXPORTS()
