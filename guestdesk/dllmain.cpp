// Library entry points of Guestdesk.dll. The product never registers the hub
// (the UI engine and the game library hub create it from the library file by
// its class id); registration covers the class, its ProgIDs, the type library
// and the application id.
#include "guestdesk/vm_mgr.h"

namespace
{
// {5BA9F302-3103-419A-9D2D-23863101C7F9}
const GUID kGuestdeskAppId = {0x5BA9F302, 0x3103, 0x419A, {0x9D, 0x2D, 0x23, 0x86, 0x31, 0x01, 0xC7, 0xF9}};
const hub::HubRegistration kRegistration = {&kGuestdeskAppId, L"Guestdesk", L"Guestdesk.DLL"};
} // namespace

OBJECT_ENTRY_AUTO(CLSID_VmMgr, CVmMgr)

HUB_DEFINE_DLL_EXPORTS(kRegistration)
