// CImeiProvider: the guest's device identity (brisko.gsm.deviceid in section
// prop of AndroidProp.ini), provisioned once. An identity already in the file
// wins; otherwise the identity service named by the configuration reply is
// asked, and product versions 2.3.x make a local IMEI instead. One provider per
// hub, shared with the hub's configuration workers: all its work runs under one
// lock, so concurrent INITs provision one at a time.
#pragma once

#include <windows.h>

#include <atlstr.h>

#include <functional>
#include <mutex>
#include <string>

#include "common/logging.h"

class CImeiProvider
{
public:
    DECLARE_CLASS_LOGGER(CImeiProvider)

    // The provider of `propPath` (an AndroidProp.ini).
    explicit CImeiProvider(ATL::CStringW propPath);
    CImeiProvider(const CImeiProvider&) = delete;
    CImeiProvider& operator=(const CImeiProvider&) = delete;

    // The AndroidProp.ini beside the library that contains this code.
    static ATL::CStringW LibraryPropPath();

    // Whether the provider's work may still write: false once its hub is gone.
    using StillWanted = std::function<bool()>;

    // Sets the identity service's address, then CheckDeviceId.
    int Provision(const ATL::CStringW& url, const StillWanted& stillWanted);

    // 0 when AndroidProp.ini is missing; 1 without a request when it holds an
    // identity; otherwise the service is asked (the address + "mac=" and the
    // escaped MAC address): 0 when no reply came (or the hub went meanwhile),
    // else the reply is stored and 1.
    int CheckDeviceId(const StillWanted& stillWanted = {});

    // The text between the marker "imei":" and the next double quote becomes the
    // identity when it is 1 to 32 letters and digits (otherwise the old value
    // stays, with a WARN line); a local IMEI replaces it; the value is written,
    // even when empty.
    void StoreReply(const std::string& reply);

    // A local IMEI when the product version (of Maindesk.dll when it is loaded,
    // else of the host program) begins "2.3."; else empty.
    static ATL::CStringW MakeLocalImei();

    const ATL::CStringW& PropPath() const noexcept { return m_propPath; }
    ATL::CStringW Url();
    ATL::CStringW Value();

private:
    const ATL::CStringW m_propPath;
    std::recursive_mutex m_lock;
    ATL::CStringW m_url;   // empty until a configuration reply names the service
    ATL::CStringW m_value; // the identity last obtained
};
