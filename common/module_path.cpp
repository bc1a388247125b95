#include "common/module_path.h"

#include <shlwapi.h>

namespace common
{

ATL::CStringW GetModulePath(HMODULE module)
{
    wchar_t path[MAX_PATH] = {};
    const DWORD n = ::GetModuleFileNameW(module, path, MAX_PATH);
    // A full buffer means the path was cut (the terminator may be missing too).
    if (n == 0 || n >= MAX_PATH) return ATL::CStringW();
    return ATL::CStringW(path, static_cast<int>(n));
}

ATL::CStringW CombinePath(const wchar_t* path, const wchar_t* relative)
{
    if (!path || !*path || !relative) return ATL::CStringW();
    wchar_t combined[MAX_PATH] = {};
    if (!::PathCombineW(combined, path, relative)) return ATL::CStringW();
    return ATL::CStringW(combined);
}

ATL::CStringW ModuleRelativePath(const wchar_t* relative, HMODULE module)
{
    return CombinePath(GetModulePath(module), relative);
}

bool PinModule(HMODULE module) noexcept
{
    HMODULE pinned = nullptr;
    return ::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_PIN | GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                                reinterpret_cast<LPCWSTR>(module), &pinned) != FALSE;
}

} // namespace common

ATL::CStringW GetModuleDir()
{
    return common::ModuleRelativePath(L"..\\");
}
