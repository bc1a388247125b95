// Library entry points of typecrate.dll. Hubs create objects by path through
// DllGetClassObject; registration serves script hosts only.
#include <atlbase.h>
#include <atlcom.h>

#include "typecrate/typecrate_object.h"

OBJECT_ENTRY_AUTO(CLSID_Typecrate, typecrate_com::CTypecrate)

ATL_DEFINE_DLL_EXPORTS()
