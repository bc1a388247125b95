// The PSAPI functions of psapi.dll; version 2 imports them from kernel32
// under names that Windows XP lacks.
#define PSAPI_VERSION 1

#include "common/process_walk.h"

#include <psapi.h>

#include <cstring>
#include <cwchar>
#include <vector>

#include "common/system_proc.h"

namespace common
{
namespace
{
typedef BOOL(WINAPI* QueryFullProcessImageNameFn)(HANDLE process, DWORD flags, LPWSTR name, PDWORD size);

// Longest path the system can hand back, in characters.
constexpr DWORD kMaxImagePathChars = 32768;

// Before Vista: the file name of the process's first module, through PSAPI
// (which cannot read a 64-bit process from a 32-bit one).
bool QueryFirstModulePath(DWORD pid, ATL::CStringW& path)
{
    unique_handle process(::OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, pid));
    if (!process) return false;
    HMODULE module = nullptr;
    DWORD needed = 0;
    if (!::EnumProcessModules(process.get(), &module, sizeof(module), &needed)) return false;
    std::vector<wchar_t> name(kMaxImagePathChars, L'\0');
    const DWORD n = ::GetModuleFileNameExW(process.get(), module, name.data(), kMaxImagePathChars);
    // A name that fills the buffer may have been cut.
    if (n == 0 || n >= kMaxImagePathChars - 1) return false;
    path = ATL::CStringW(name.data(), static_cast<int>(n));
    return true;
}
} // namespace

bool ExeNameStartsWithBytes(const PROCESSENTRY32W& entry, const wchar_t* prefix, size_t bytes) noexcept
{
    if (!prefix || !*prefix) return false;
    const size_t prefixBytes = std::wcslen(prefix) * sizeof(wchar_t);
    if (bytes > prefixBytes) bytes = prefixBytes;
    if (bytes > sizeof(entry.szExeFile)) bytes = sizeof(entry.szExeFile);
    if (bytes == 0) return false;
    return std::memcmp(entry.szExeFile, prefix, bytes) == 0;
}

bool QueryProcessImagePath(DWORD pid, ATL::CStringW& path)
{
    static const QueryFullProcessImageNameFn queryFullName =
        GetSystemProc<QueryFullProcessImageNameFn>(L"kernel32.dll", "QueryFullProcessImageNameW");
    if (!queryFullName) return QueryFirstModulePath(pid, path);

    unique_handle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    if (!process) return false;
    std::vector<wchar_t> name(kMaxImagePathChars, L'\0');
    DWORD size = kMaxImagePathChars;
    if (!queryFullName(process.get(), 0, name.data(), &size) || size == 0) return false;
    path = ATL::CStringW(name.data(), static_cast<int>(size));
    return true;
}

} // namespace common
