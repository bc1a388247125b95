// The stand-in for an engine back end that this build does not carry yet: it
// takes Init and the callback, and every game operation logs one WARN line and
// answers 0, so the hub's command fails instead of reporting a start that never
// happened. CGenyVm (geny_vm.h) and CBlueVm (blue_vm.h) are built on it until
// each engine's own code replaces its file.
#pragma once

#include "guestdesk/vm_engine.h"

#include <log4cplus/logger.h>

#include <atomic>

namespace guestdesk
{

class PlaceholderVm : public IVm
{
public:
    // `className` names the logger ("Guestdesk.<className>").
    explicit PlaceholderVm(const wchar_t* className);

    int Init() override { return 1; }
    void SetCallBack(IVmCallBack* callback) override { m_callback.store(callback); }
    IVmCallBack* CallBack() const noexcept { return m_callback.load(); }

    int closevm(tesk::sim_class::typecrate&) override { return NotAvailable(L"closevm"); }
    int installapk(tesk::sim_class::typecrate&) override { return NotAvailable(L"installapk"); }
    int uninstallapk(tesk::sim_class::typecrate&) override { return NotAvailable(L"uninstallapk"); }
    int startapk(tesk::sim_class::typecrate&) override { return NotAvailable(L"startapk"); }
    int checkapkInstalled(tesk::sim_class::typecrate&) override { return NotAvailable(L"checkapkInstalled"); }
    int playgame(tesk::sim_class::typecrate&) override { return NotAvailable(L"playgame"); }
    int SetResolution(tesk::sim_class::typecrate&) override { return NotAvailable(L"SetResolution"); }

private:
    int NotAvailable(const wchar_t* operation);

    log4cplus::Logger m_logger;
    std::atomic<IVmCallBack*> m_callback{nullptr};
};

} // namespace guestdesk
