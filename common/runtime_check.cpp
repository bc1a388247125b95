#include "common/runtime_check.h"

#include "common/handles.h"
#include "common/seam.h"

#include <cwchar>

namespace
{
constexpr wchar_t kNdpKey[] = L"SOFTWARE\\Microsoft\\NET Framework Setup\\NDP";
constexpr wchar_t kNet20Marker[] = L"v2.0";
constexpr wchar_t kServicePackValue[] = L"SP";
constexpr DWORD kServicePack2 = 2;

// 1800 MiB: the least memory the guest machine runs with.
constexpr DWORDLONG kLeastMemory = 0x70800000;
constexpr DWORDLONG kGiB = 1ull << 30;
constexpr DWORDLONG kMiB = 1ull << 20;
constexpr DWORDLONG kKiB = 1ull << 10;

common::ValueSeam<DWORDLONG>& MemorySeam()
{
    static common::ValueSeam<DWORDLONG> seam;
    return seam;
}

common::ValueSeam<ATL::CStringW>& NdpKeySeam()
{
    static common::ValueSeam<ATL::CStringW> seam;
    return seam;
}

DWORDLONG TotalPhysicalMemory()
{
    if (std::optional<DWORDLONG> bytes = MemorySeam().Get()) return *bytes;
    MEMORYSTATUSEX status = {};
    status.dwLength = sizeof(status);
    return ::GlobalMemoryStatusEx(&status) ? status.ullTotalPhys : 0;
}

ATL::CStringW SizeText(DWORDLONG bytes)
{
    ATL::CStringW text;
    if (bytes > kGiB)
        text.Format(L"%.2fG", static_cast<double>(bytes) / kGiB);
    else if (bytes > kMiB)
        text.Format(L"%.2fM", static_cast<double>(bytes) / kMiB);
    else if (bytes > kKiB)
        text.Format(L"%.2fK", static_cast<double>(bytes) / kKiB);
    else
        text.Format(L"%I64uB", static_cast<unsigned long long>(bytes));
    return text;
}
} // namespace

int CheckPhysicalMemory(ATL::CStringW& text)
{
    const DWORDLONG bytes = TotalPhysicalMemory();
    text = SizeText(bytes);
    return bytes > kLeastMemory ? 1 : 0;
}

int IsNet20Sp2Installed()
{
    const std::optional<ATL::CStringW> replacement = NdpKeySeam().Get();
    const ATL::CStringW path = replacement ? *replacement : ATL::CStringW(kNdpKey);
    common::unique_hkey ndp;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, ndp.put()) != ERROR_SUCCESS) return 0;
    for (DWORD index = 0;; ++index)
    {
        wchar_t name[256] = {};
        DWORD chars = ARRAYSIZE(name);
        const LSTATUS status = ::RegEnumKeyExW(ndp.get(), index, name, &chars, nullptr, nullptr, nullptr, nullptr);
        if (status == ERROR_MORE_DATA) continue;
        if (status != ERROR_SUCCESS) return 0;
        if (!std::wcsstr(name, kNet20Marker)) continue;

        common::unique_hkey version;
        if (::RegOpenKeyExW(ndp.get(), name, 0, KEY_READ, version.put()) != ERROR_SUCCESS) return 0;
        DWORD servicePack = 0;
        DWORD bytes = sizeof(servicePack);
        if (::RegGetValueW(version.get(), nullptr, kServicePackValue, RRF_RT_REG_DWORD, nullptr, &servicePack,
                           &bytes) != ERROR_SUCCESS)
            return 0;
        return servicePack >= kServicePack2 ? 1 : 0;
    }
}

namespace common
{

std::optional<DWORDLONG> SetPhysicalMemoryForTest(std::optional<DWORDLONG> totalBytes)
{
    return MemorySeam().Set(totalBytes);
}

std::optional<ATL::CStringW> SetNdpKeyPathForTest(std::optional<ATL::CStringW> keyPath)
{
    return NdpKeySeam().Set(std::move(keyPath));
}

} // namespace common
