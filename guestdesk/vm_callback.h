// The guest machine hub's side of IVmCallBack: what an engine's status reports
// become. Each hub gives the selector one link; the link holds the hub's shared
// state (never the COM object), so an engine that reports after the hub was
// released still sends its statistics and its player message, while the
// framework drops the Notify. Reports arrive on the engines' threads; no lock
// is held across one.
#pragma once

#include "common/hub/hub_shared.h"
#include "guestdesk/vm_engine.h"

#include <memory>

namespace guestdesk
{

class VmCallbackLink final : public IVmCallBack
{
public:
    explicit VmCallbackLink(std::shared_ptr<hub::HubShared> shared);

    // The status word of kStatusKey, for the package of kPkgName (or the file
    // title of kApkPathName), in the status table's order: statistics, Notify,
    // then WM_SHOW_VM_CONTENT to the player's window when it exists.
    tesk::sim_class::typecrate updateVm(tesk::sim_class::typecrate& record) override;
    // Unpacks the record's data package beside the game's APK.
    tesk::sim_class::typecrate updateDataPackage(tesk::sim_class::typecrate& record) override;

private:
    void OnStatus(const std::string& word, const ATL::CStringW& package);
    void Fire(const wchar_t* name, const VARIANT& param1, const VARIANT& param2);

    std::shared_ptr<hub::HubShared> m_shared;
};

} // namespace guestdesk
