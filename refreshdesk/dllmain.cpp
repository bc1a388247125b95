// Library entry points of Refreshdesk.dll. The outside updater creates the hub
// from the library file by its class id; registration covers the type library
// and the class's ProgIDs.
#include "refreshdesk/update_core.h"

namespace
{
const hub::HubRegistration kRegistration = {nullptr, nullptr, nullptr};
} // namespace

OBJECT_ENTRY_AUTO(CLSID_UpdateCore, CUpdateCore)

HUB_DEFINE_DLL_EXPORTS(kRegistration)
