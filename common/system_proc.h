// System functions looked up at run time, for those that older Windows
// versions lack: a module that imported them would not load there.
#pragma once

#include <windows.h>

namespace common
{

// The export `name` of the already loaded system module `module` (such as
// L"kernel32.dll"), as a function pointer of type Fn; nullptr when missing.
template <class Fn>
Fn GetSystemProc(const wchar_t* module, const char* name) noexcept
{
    HMODULE handle = ::GetModuleHandleW(module);
    if (!handle) return nullptr;
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(::GetProcAddress(handle, name)));
}

} // namespace common
