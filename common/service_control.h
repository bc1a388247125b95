// Starting, querying and deleting Windows services by name. Each call opens
// the local service control manager itself and closes what it opened; the
// debugger output tells how far it got.
#pragma once

#include <windows.h>

#include <map>
#include <string>

// Starts the service unless it runs or is starting, then waits while it is
// start-pending (100 polls, 100 ms apart: up to about 10 s). Answers 0 when it
// runs, 2 when it is still starting or stopping, -1 when it cannot be opened
// or ended in another state.
int suplibOsStartService(const wchar_t* name);

// The service's current state (SERVICE_STOPPED 1 to SERVICE_PAUSED 7), or -1
// when the manager or the service cannot be opened or queried.
int GetServiceState(const wchar_t* name);

// Marks the service for deletion. Answers 0 when that worked or the service
// does not exist, -1 otherwise.
int DeleteServiceByName(const wchar_t* name);

namespace common
{

// Test seam: the pause between two polls of suplibOsStartService, in ms
// (100 unless a test sets it); answers the previous pause.
DWORD SetServicePollIntervalForTest(DWORD ms) noexcept;

// A service whose answers a test scripts, in place of the service control
// manager (the engines' drivers and services cannot be installed here).
struct ScriptedService
{
    int state = SERVICE_STOPPED;            // GetServiceState's answer (-1: no such service)
    int startAnswer = 0;                    // suplibOsStartService's answer
    int stateAfterStart = SERVICE_RUNNING;  // the state that a start leaves
};

// Test seam: GetServiceState and suplibOsStartService answer the services of
// `script` (names compared without case) from it; every other name still goes
// to the manager. An empty script restores the manager for all. Answers the
// script it took the place of (with the states starts left).
std::map<std::wstring, ScriptedService> SetServiceScriptForTest(std::map<std::wstring, ScriptedService> script);

} // namespace common
