#include "crashcatch/crash_context.h"

#include <cwchar>

#include "common/format.h"
#include "common/ini.h"
#include "common/shared_names.h"

namespace crashcatch
{

namespace
{

constexpr wchar_t kNoVersion[] = L"0.0.0.0";
constexpr ptrdiff_t kBytesBefore = 50;

ATL::CStringW LowerFileName(const wchar_t* path)
{
    const wchar_t* slash = std::wcsrchr(path, L'\\');
    ATL::CStringW name(slash ? slash + 1 : path);
    name.MakeLower();
    return name;
}

ATL::CStringW ModulePath(HMODULE module)
{
    wchar_t path[MAX_PATH] = {};
    const DWORD n = ::GetModuleFileNameW(module, path, MAX_PATH);
    return n > 0 && n < MAX_PATH ? ATL::CStringW(path, static_cast<int>(n)) : ATL::CStringW();
}

// True when every page of [start, start + size) is committed and neither
// no-access nor a guard page: reading anywhere else faults.
bool Readable(uintptr_t start, size_t size) noexcept
{
    const uintptr_t end = start + size;
    if (end < start) return false;
    for (uintptr_t at = start; at < end;)
    {
        MEMORY_BASIC_INFORMATION region = {};
        if (::VirtualQuery(reinterpret_cast<const void*>(at), &region, sizeof(region)) != sizeof(region)) return false;
        if (region.State != MEM_COMMIT || region.Protect == 0 || (region.Protect & (PAGE_NOACCESS | PAGE_GUARD)))
            return false;
        const uintptr_t next = reinterpret_cast<uintptr_t>(region.BaseAddress) + region.RegionSize;
        if (next <= at) return false;
        at = next;
    }
    return true;
}

} // namespace

ATL::CStringW HexText(uintptr_t value)
{
    return common::FormatW(L"0x%I64x", static_cast<unsigned long long>(value));
}

ATL::CStringW FileSafe(const ATL::CStringW& text)
{
    ATL::CStringW safe(text);
    for (int i = 0; i < safe.GetLength(); ++i)
    {
        const wchar_t c = safe[i];
        if (c < 0x20 || std::wcschr(L"\\/:*?\"<>|", c)) safe.SetAt(i, L'_');
    }
    return safe;
}

FaultBytes ReadFaultBytes(const void* address) noexcept
{
    // Asked first, then read through the system, never by touching memory:
    // the fault may lie at the edge of a mapping. Some systems answer a read
    // of released or no-access memory with zeros, so the pages are asked too.
    FaultBytes fault;
    const uintptr_t at = reinterpret_cast<uintptr_t>(address);
    if (at < static_cast<uintptr_t>(kBytesBefore)) return fault;
    const uintptr_t start = at - kBytesBefore;
    if (!Readable(start, sizeof(fault.bytes))) return fault;
    SIZE_T read = 0;
    fault.read = ::ReadProcessMemory(::GetCurrentProcess(), reinterpret_cast<const void*>(start), fault.bytes,
                                     sizeof(fault.bytes), &read) &&
                 read == sizeof(fault.bytes);
    return fault;
}

ATL::CStringW FormatFaultBytes(const FaultBytes& fault)
{
    if (!fault.read) return ATL::CStringW();
    ATL::CStringW text;
    for (size_t i = 0; i < sizeof(fault.bytes); ++i) text.AppendFormat(i ? L"-%02X" : L"%02X", fault.bytes[i]);
    return text;
}

CrashContext MakeCrashContext(const void* faultAddress, const FaultBytes& bytes, const wchar_t* libraryFolder,
                              const wchar_t* tempFolder)
{
    CrashContext c;
    c.exeName = LowerFileName(ModulePath(nullptr));

    const uintptr_t address = reinterpret_cast<uintptr_t>(faultAddress);
    HMODULE module = nullptr;
    if (::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                             static_cast<LPCWSTR>(faultAddress), &module) &&
        module)
    {
        c.moduleName = LowerFileName(ModulePath(module));
        c.offset = address - reinterpret_cast<uintptr_t>(module);
    }
    else
    {
        // A 32-bit address is shown as the 64-bit value it extends to.
        const unsigned long long wide = sizeof(void*) == 4 ? static_cast<unsigned long long>(static_cast<long long>(
                                                                 static_cast<int32_t>(address)))
                                                           : static_cast<unsigned long long>(address);
        c.moduleName = common::FormatW(L"NULL_VA_0x%I64X", wide);
        c.offset = address;
    }
    c.offsetText = HexText(c.offset);

    const ATL::CStringW config = ATL::CStringW(libraryFolder) + names::kConfigIniName;
    c.version = FileSafe(common::ReadIniString(config, names::kSectionSetting, names::kKeyProVersion, kNoVersion));
    if (c.version.IsEmpty()) c.version = kNoVersion;
    c.faultBytes = FormatFaultBytes(bytes);

    SYSTEMTIME now = {};
    ::GetLocalTime(&now);
    c.time = common::FormatW(L"%d%d%d%d%d%d", now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond);

    ATL::CStringW folder(tempFolder);
    if (folder.Right(1) == L"\\") folder.Truncate(folder.GetLength() - 1);
    c.dumpName = c.version + L"-" + c.time + L"-" + c.exeName + L"-" + c.moduleName + L"-" + c.offsetText + L".dmp";
    c.dumpPath = folder + L"\\" + c.dumpName;
    c.faultText = c.exeName + L"." + c.moduleName + L"." + c.offsetText;
    return c;
}

} // namespace crashcatch
