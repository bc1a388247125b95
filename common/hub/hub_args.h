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

// Readers for arguments whose type the command table fixes ("BSTR" rows):
// anything but the asked type answers E_INVALIDARG and leaves *out alone. They
// look through one VT_BYREF|VT_VARIANT level; a missing optional argument counts
// as VT_EMPTY. E_POINTER for a null out, E_OUTOFMEMORY when the copy fails.

// VT_BSTR only; a null BSTR is the empty text. Copied with its length.
HRESULT RequireText(const VARIANT& arg, CStringW* out) noexcept;
// VT_BSTR, or the empty text for an absent argument (VT_EMPTY or missing).
HRESULT OptionalText(const VARIANT& arg, CStringW* out) noexcept;
// A 32-bit integer carried as VT_I4 (or the narrower VT_I2, VT_I1, VT_UI1,
// VT_UI2 and VT_INT); no other type is converted.
HRESULT RequireInt32(const VARIANT& arg, int32_t* out) noexcept;

// Converting readers, for arguments that a command table marks "any".

// The argument as text: a BSTR as it is (with its length); "" for an empty, null
// or missing argument; any other type through VariantChangeType ("" when that
// fails).
CStringW ArgText(const VARIANT& arg);

// The argument as a 32-bit integer: VT_I4 as it is, other types coerced, 0 when
// the coercion fails.
int32_t ArgInt32(const VARIANT& arg) noexcept;

} // namespace hub
