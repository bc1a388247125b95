// Values as hubprobe prints them and the UI engine's stand-in writes them to
// its transcript: "VT_EMPTY", "VT_I4:2", "VT_BSTR:text", "VT_ERROR:0x80020004".
#pragma once

#include <oaidl.h>

#include <string>

namespace hubhost
{

// The type name, with "VT_BYREF|" or "VT_ARRAY|" in front where set, then ":"
// and the value in the invariant locale (a BSTR whole, embedded zeros kept);
// the name alone for empty, null, object and unconvertible values.
std::wstring FormatVariant(const VARIANT& v);

} // namespace hubhost
