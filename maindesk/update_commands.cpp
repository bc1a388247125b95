// The update and restart commands: the outside updater's update hub is steered
// by posts to its window (nothing comes back), a waiting updater goes on
// through an order event, and Windows restarts through common/reboot.h.
#include "maindesk/maindesk_core.h"

#include "common/order_event.h"
#include "common/reboot.h"
#include "maindesk/maindesk_settings.h"

namespace
{
// Only to the update hub's window, when it exists: the same number on another
// window means something else (WM_STARTUP_READY on the main hub's own).
void PostToUpdateHub(UINT message)
{
    const HWND window = hub::FindHubWindow(maindesk::UpdateHubTitle());
    if (window && ::IsWindow(window)) ::PostMessageW(window, message, 0, 0);
}
} // namespace

HRESULT CMaindeskCore::KillUpdatePro(const VARIANT&, const VARIANT&, VARIANT*)
{
    PostToUpdateHub(WM_UPDATER_QUIT);
    return S_OK;
}

HRESULT CMaindeskCore::BeginUpdate(const VARIANT&, const VARIANT&, VARIANT*)
{
    PostToUpdateHub(WM_UPDATER_BEGIN);
    return S_OK;
}

HRESULT CMaindeskCore::PauseUpdate(const VARIANT&, const VARIANT&, VARIANT*)
{
    PostToUpdateHub(WM_UPDATER_PAUSE);
    return S_OK;
}

HRESULT CMaindeskCore::ContinueUpdate(const VARIANT&, const VARIANT&, VARIANT*)
{
    PostToUpdateHub(WM_UPDATER_CONTINUE);
    return S_OK;
}

HRESULT CMaindeskCore::RestartForUpdate(const VARIANT&, const VARIANT&, VARIANT*)
{
    SetOrderEvent(names::kOrderRestartForUpdate);
    return S_OK;
}

HRESULT CMaindeskCore::Restart(const VARIANT&, const VARIANT&, VARIANT*)
{
    common::RestartWindows();
    return S_OK;
}
