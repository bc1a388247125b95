// Start-up order events: processes that start independently order some of
// their steps by named manual-reset events, one per point, named by the
// module-wide prefix followed by the point's id in decimal. One process sets a
// point, another waits for it with a time-out.
//
// A process that sets a point keeps its handle of that event until it ends,
// whether it created or opened it: otherwise a set made while a waiter holds the
// only other handle vanishes with that waiter, and the next waiter creates a
// fresh, unsignalled event. So once set, a point stays set while its setter
// lives.
#pragma once

#include <windows.h>

#include <atlstr.h>

namespace common
{

// The name prefix of this module (names::kOrderEventPrefix unless changed).
// Set it once at module start, before any other thread uses the events.
void SetOrderEventPrefix(const wchar_t* prefix);
ATL::CStringW OrderEventName(int id);

enum class OrderWaitResult
{
    Signalled,
    TimedOut,
    Failed, // the event could be neither opened nor created (the wait returned at once)
};

// Like WaitOrderEvent, and says how the wait ended.
OrderWaitResult WaitOrderEventEx(int id, DWORD timeoutMs);

} // namespace common

// Sets the point `id` and keeps the event for the life of the process. Always 1.
int SetOrderEvent(int id);
// Waits at most `timeoutMs` for the point `id` (creating its event unsignalled
// when nobody has). Always 1; WaitOrderEventEx reports the outcome.
int WaitOrderEvent(int id, DWORD timeoutMs);
