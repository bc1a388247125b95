// Library entry points of Removaldesk.dll. The uninstaller UI's engine creates
// the class from the library file by its class id; registration covers the
// type library and the class's program ids.
#include "removaldesk/uninstall_core.h"

namespace
{
// The library's module: no application id.
struct CRemovaldeskModule
{
    static constexpr hub::HubRegistration kRegistration = {nullptr, nullptr, nullptr};
};
} // namespace

OBJECT_ENTRY_AUTO(CLSID_UninstallCore, CUninstallCore)

HUB_DEFINE_DLL_EXPORTS(CRemovaldeskModule::kRegistration)
