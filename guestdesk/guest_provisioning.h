// What INIT prepares for the guest besides the engine: the launch image and
// custom configuration moved into the guest's shared folder, and the guest's
// identity, provisioned by a worker from the configuration service's reply
// (CVmMgr's members in guest_provisioning.cpp, the identity in imei_provider.h).
#pragma once

#include <atlstr.h>

#include <memory>

class CImeiProvider;

namespace guestdesk
{

// What one configuration worker takes along: copies of the settings and the
// hub's identity provider, never the hub object.
struct ConfigRequest
{
    ATL::CStringW serviceUrl; // scheme, host and port
    ATL::CStringW checksum;
    std::shared_ptr<CImeiProvider> provider;
};

} // namespace guestdesk
