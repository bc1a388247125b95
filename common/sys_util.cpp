#include "common/sys_util.h"

#include "common/logging.h"

CSysUtil& CSysUtil::GetInstance()
{
    static CSysUtil instance;
    return instance;
}

BOOL CSysUtil::IsWow64()
{
    using IsWow64ProcessFn = BOOL(WINAPI*)(HANDLE, PBOOL);
    HMODULE kernel = ::GetModuleHandleW(L"kernel32");
    if (!kernel) return FALSE;
    auto isWow64Process = reinterpret_cast<IsWow64ProcessFn>(::GetProcAddress(kernel, "IsWow64Process"));
    if (!isWow64Process) return FALSE;
    BOOL wow64 = FALSE;
    if (!isWow64Process(::GetCurrentProcess(), &wow64)) return FALSE;
    return wow64;
}

std::wstring GetModuleNameNoExt()
{
    return common::ModuleBaseName(common::ThisModule());
}
