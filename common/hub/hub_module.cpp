#include "common/hub/hub_module.h"

namespace hub
{

BOOL HubDllMain(const HubRegistration& reg, DWORD reason, LPVOID reserved) noexcept
{
    if (reason == DLL_PROCESS_ATTACH)
    {
        if (reg.appId) ::ATL::AtlModule().SetAppId(reg.appId, reg.appIdName, reg.appIdAlias);
    }
    else if (reason == DLL_PROCESS_DETACH && reserved == nullptr)
    {
        ::ATL::AtlModule().Term();
    }
    return TRUE;
}

} // namespace hub
