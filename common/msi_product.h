// Whether an installed Windows Installer product has a given display name.
#pragma once

#include <windows.h>

#include <atlstr.h>

// TRUE when an installed product's "DisplayName" in its uninstall entry
// (HKLM ...\Uninstall\{product code}, 32-bit view first, then 64-bit view)
// contains `text` (case-sensitive); only the name's first 256 characters
// count. An empty text matches the first product whose uninstall entry opens.
BOOL IsMsiProductInstalled(const ATL::CStringW& text);

namespace common
{

// Test seam: replaces MsiEnumProductsW (nullptr restores it); answers the
// replacement it took the place of.
typedef UINT(WINAPI* MsiEnumProductsFn)(DWORD index, LPWSTR productCode);
MsiEnumProductsFn SetMsiEnumProductsForTest(MsiEnumProductsFn fn) noexcept;

} // namespace common
