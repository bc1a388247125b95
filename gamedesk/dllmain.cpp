// Library entry points of Gamedesk.dll. The product never registers the class:
// the UI engine creates it from the library file by its class id. By hand,
// registration writes the class with both ProgIDs and the type library; the
// hub has no application id.
#include "gamedesk/app_mgr.h"

namespace
{
const hub::HubRegistration kRegistration = {nullptr, nullptr, nullptr};
} // namespace

OBJECT_ENTRY_AUTO(CLSID_AppMgr, gamedesk::CAppMgr)

HUB_DEFINE_DLL_EXPORTS(kRegistration)
