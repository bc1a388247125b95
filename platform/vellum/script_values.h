// Values on their way into a script, in the types the script engine takes.
// Under Wine's JScript (and older Windows engines) a VT_I8, VT_UI8, VT_UINT,
// VT_DATE, VT_DECIMAL, VT_CY or VT_ERROR handed to a script raises
// E_NOTIMPL instead of arriving, so they are converted first:
//   - VT_I8/VT_UI8 become VT_R8 when the double holds them exactly, else a
//     decimal VT_BSTR; VT_UINT becomes VT_UI4;
//   - VT_DATE, VT_DECIMAL and VT_CY become VT_BSTR (invariant locale);
//   - VT_ERROR (also a missing optional argument) becomes VT_EMPTY, undefined;
//   - one VT_BYREF level is unwrapped first.
// Everything else is copied as it is.
#pragma once

#include <oaidl.h>

namespace vellum
{

// `out` must be initialised (VariantInit); it is cleared first.
HRESULT ToScriptValue(const VARIANT& in, VARIANT* out);

} // namespace vellum
