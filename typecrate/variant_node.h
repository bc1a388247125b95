// The conversions between VARIANT values and nodes behind every put, get and
// comparison of the Typecrate object.
#pragma once

#include <windows.h>
#include <oleauto.h>

#include "typecrate/core/typecrate.h"

namespace typecrate_com
{

// The node of a Typecrate object made by this very module, or null for
// anything else (a null pointer, another object, a copy of the library loaded
// from elsewhere).
using NodeLookup = const tesk::encoding::typecrate* (*)(IUnknown* object);

// Stores value into target: integers with the sub-type of their width, text
// up to its first NUL, byte arrays, a copy of another object's node, or
// VT_EMPTY as an emptied value. E_INVALIDARG for any other value or object,
// with target unchanged.
HRESULT AssignVariant(tesk::encoding::typecrate& target, const VARIANT& value, NodeLookup lookup);

// A STR or INT node as a VARIANT: text as VT_BSTR, other strings as a byte
// array, integers by their sub-type. *out must be empty.
HRESULT ScalarToVariant(const tesk::encoding::typecrate& node, VARIANT* out);

// Whether node equals value: integers by the value's width, text as the
// whole BSTR, byte arrays, or another object's node deeply.
bool EqualsVariant(const tesk::encoding::typecrate& node, const VARIANT& value, NodeLookup lookup);

} // namespace typecrate_com
