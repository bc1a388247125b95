// Firing Notify to the sinks of a hub's connection point.
#pragma once

#include <atlbase.h>
#include <atlcom.h>

namespace hub
{

// Invokes DISPID 1 (IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD) on every
// connected sink with rgvarg[0] = param2, rgvarg[1] = param1 and rgvarg[2] = the
// name as VT_BSTR. The sinks are walked on an AddRef'ed snapshot, so a sink may
// unadvise itself or others meanwhile, and each gets its own copy of the
// arguments. Answers the last sink's HRESULT, S_OK when none is connected.
HRESULT FireNotifyToSinks(CComConnectionPointBase& point, BSTR name, const VARIANT& param1,
                          const VARIANT& param2) noexcept;

} // namespace hub
