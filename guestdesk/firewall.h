// Lets a program through the Windows Firewall: the VirtualBox-based engine
// authorises the program that runs the guest machine, so the guest's network
// works without a prompt. Over the firewall's COM interfaces (netfw.h); the
// caller initialises COM. Each failing call prints a console line with its name
// and code and logs it at INFO; the outcome is the caller's to judge.
#pragma once

#include <windows.h>

#include <netfw.h>

#include <functional>

namespace guestdesk::firewall
{

// Where the firewall's objects come from; tests hand in fakes, since the
// system's firewall cannot be observed here.
struct FirewallFactory
{
    std::function<HRESULT(INetFwMgr** manager)> makeManager;
    std::function<HRESULT(INetFwAuthorizedApplication** application)> makeApplication;

    // The system's objects (CoCreateInstance of NetFwMgr and
    // NetFwAuthorizedApplication, in process).
    static FirewallFactory System();
};

// The current profile of the local policy.
HRESULT WindowsFirewallInitialize(const FirewallFactory& factory, INetFwProfile** profile);

// Whether the program at `path` is an authorised application and enabled; a
// program that is not listed is not enabled.
HRESULT WindowsFirewallAppIsEnabled(INetFwProfile* profile, const wchar_t* path, bool* enabled);

// Authorises the program at `path` under `name` unless it is authorised and
// enabled already. An empty name fails with E_OUTOFMEMORY.
HRESULT WindowsFirewallAddApp(const FirewallFactory& factory, INetFwProfile* profile, const wchar_t* path,
                              const wchar_t* name);

// The whole step: the profile, then WindowsFirewallAddApp.
HRESULT AuthorizeApplication(const FirewallFactory& factory, const wchar_t* path, const wchar_t* name);

} // namespace guestdesk::firewall
