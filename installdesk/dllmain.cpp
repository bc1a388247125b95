// Library entry points of Installdesk.dll. The class is never registered: the
// installer shell's UI engine creates it from the library file by its class id.
// Registration covers the type library only.
#include "installdesk/setup_core.h"

namespace
{
// The library's module: no application id.
struct CInstalldeskModule
{
    static constexpr hub::HubRegistration kRegistration = {nullptr, nullptr, nullptr};
};
} // namespace

OBJECT_ENTRY_AUTO(CLSID_SetupCore, CSetupCore)

HUB_DEFINE_DLL_EXPORTS(CInstalldeskModule::kRegistration)
