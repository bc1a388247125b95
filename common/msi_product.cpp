#include "common/msi_product.h"

#include <msi.h>

#include <algorithm>
#include <string_view>
#include <vector>

#include "common/handles.h"
#include "common/seam.h"

namespace
{
common::Seam<common::MsiEnumProductsFn>& MsiEnumSeam() noexcept
{
    static common::Seam<common::MsiEnumProductsFn> seam(&::MsiEnumProductsW);
    return seam;
}

constexpr wchar_t kUninstallKey[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
constexpr size_t kDisplayNameChars = 512 / sizeof(wchar_t);

// The product's uninstall entry, looked up in both registry views.
common::unique_hkey OpenUninstallEntry(const wchar_t* productCode)
{
    const ATL::CStringW key = ATL::CStringW(kUninstallKey) + productCode;
    for (REGSAM view : {KEY_WOW64_32KEY, KEY_WOW64_64KEY})
    {
        common::unique_hkey entry;
        if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, key, 0, KEY_READ | view, entry.put()) == ERROR_SUCCESS)
            return entry;
    }
    return common::unique_hkey();
}

// The first 512 bytes (256 characters) of "DisplayName"; empty when it is
// missing or not text. The stored text need not end in a terminator, and
// systems differ on whether a value that fills the buffer exactly fits, so the
// whole value is read and then cut.
ATL::CStringW ReadDisplayName(HKEY entry)
{
    DWORD type = 0;
    DWORD bytes = 0;
    if (::RegQueryValueExW(entry, L"DisplayName", nullptr, &type, nullptr, &bytes) != ERROR_SUCCESS ||
        (type != REG_SZ && type != REG_EXPAND_SZ))
        return ATL::CStringW();
    std::vector<wchar_t> name(bytes / sizeof(wchar_t) + 2, L'\0');
    bytes = static_cast<DWORD>((name.size() - 1) * sizeof(wchar_t));
    if (::RegQueryValueExW(entry, L"DisplayName", nullptr, &type, reinterpret_cast<BYTE*>(name.data()), &bytes) !=
            ERROR_SUCCESS ||
        (type != REG_SZ && type != REG_EXPAND_SZ))
        return ATL::CStringW();
    const size_t stored = std::min<size_t>(bytes / sizeof(wchar_t), name.size() - 1);
    const size_t length = std::find(name.begin(), name.begin() + stored, L'\0') - name.begin();
    return ATL::CStringW(name.data(), static_cast<int>(std::min(length, kDisplayNameChars)));
}
} // namespace

BOOL IsMsiProductInstalled(const ATL::CStringW& text)
{
    const common::MsiEnumProductsFn enumProducts = MsiEnumSeam().Get();
    for (DWORD index = 0;; ++index)
    {
        wchar_t productCode[39] = {};
        if (enumProducts(index, productCode) != ERROR_SUCCESS) return FALSE;
        common::unique_hkey entry = OpenUninstallEntry(productCode);
        if (!entry) continue;
        // An empty text occurs in every name (the C runtimes differ on
        // wcsstr with an empty name).
        const ATL::CStringW name = ReadDisplayName(entry.get());
        if (std::wstring_view(name.GetString()).find(text.GetString()) != std::wstring_view::npos) return TRUE;
    }
}

namespace common
{

MsiEnumProductsFn SetMsiEnumProductsForTest(MsiEnumProductsFn fn) noexcept
{
    return MsiEnumSeam().Set(fn);
}

} // namespace common
