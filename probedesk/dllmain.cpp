// Library entry points of Probedesk.dll. The product never registers the hub
// (the UI engine creates it from the library file by its class id);
// registration covers the class, its ProgIDs and the type library.
#include "probedesk/environ_mgr.h"

namespace
{
const hub::HubRegistration kRegistration = {nullptr, nullptr, nullptr};
} // namespace

OBJECT_ENTRY_AUTO(CLSID_EnvironMgr, CEnvironMgr)

HUB_DEFINE_DLL_EXPORTS(kRegistration)
