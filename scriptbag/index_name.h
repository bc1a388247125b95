// Member names that stand for array indexes.
#pragma once

#include <windows.h>

#include <string>

namespace scriptbag
{

// A name is an index name when it is exactly the decimal text of the number
// that _wtol reads from it: "0", "17" and "-3" are; "007", "+1", "1a", " 5",
// "-0" and numbers beyond 32 bits are not. *id receives the number.
bool IsIndexName(const std::wstring& name, DISPID* id) noexcept;

// The decimal text of an id ("%d").
std::wstring IndexText(DISPID id);

} // namespace scriptbag
