// Argument and result helpers for hub command handlers. Handlers receive their
// arguments as `const VARIANT&` (already normalised by `call`) and write results
// only through SetResult.
#pragma once

#include <atlbase.h>
#include <atlstr.h>

#include <cstdint>

namespace hub
{

// The empty VARIANT that stands for an absent argument.
const VARIANT& EmptyArg() noexcept;

// What a handler sees for an argument: a missing optional argument
// (VT_ERROR/DISP_E_PARAMNOTFOUND) becomes VT_EMPTY and one level of
// VT_BYREF|VT_VARIANT is unwrapped. Shallow: nothing is copied.
const VARIANT& NormalizeArg(const VARIANT& arg) noexcept;

// Writes `value` into `result` when the caller asked for one: the old content is
// cleared, then the new value moved in.
inline HRESULT SetResult(VARIANT* result, CComVariant&& value) noexcept
{
    if (!result) return S_OK;
    return value.Detach(result);
}

inline bool ArgIsText(const VARIANT& arg) noexcept
{
    return arg.vt == VT_BSTR;
}

// The argument as text: a BSTR as it is (with its length); "" for an empty, null
// or missing argument; any other type through VariantChangeType ("" when that
// fails).
CStringW ArgText(const VARIANT& arg);

// The argument as a 32-bit integer: VT_I4 as it is, other types coerced, 0 when
// the coercion fails.
int32_t ArgInt32(const VARIANT& arg) noexcept;

} // namespace hub
