// Library entry points of Maindesk.dll. The class is never registered: the UI
// engine creates it from the library file by its class id. Registration covers
// the type library and the application id.
#include "maindesk/maindesk_core.h"

namespace
{
// {87CA76F0-600E-48A0-8687-98701E6769A3}
const GUID kMaindeskAppId = {0x87CA76F0, 0x600E, 0x48A0, {0x86, 0x87, 0x98, 0x70, 0x1E, 0x67, 0x69, 0xA3}};
const hub::HubRegistration kRegistration = {&kMaindeskAppId, L"Maindesk", L"Maindesk.DLL"};
} // namespace

OBJECT_ENTRY_AUTO(CLSID_MaindeskCore, CMaindeskCore)

HUB_DEFINE_DLL_EXPORTS(kRegistration)
