#include "common/typecrate_loader.h"

#include "common/class_loader.h"

#include <atlbase.h>

namespace
{

// Process-wide: the library's handle (null when not loaded) and its uses.
// Objects made on worker threads are handed to the UI thread, so both change
// with interlocked operations only.
PVOID volatile g_module = nullptr;
volatile LONG g_uses = 0;

HMODULE LoadedModule() noexcept
{
    return static_cast<HMODULE>(::InterlockedCompareExchangePointer(&g_module, nullptr, nullptr));
}

} // namespace

bool LoadTypecrateDll(const wchar_t* path)
{
    if (!LoadedModule())
    {
        if (!path) return false;
        HMODULE module = ::LoadLibraryW(path);
        if (!module) return false;
        // Another thread that loaded it meanwhile keeps its handle.
        if (::InterlockedCompareExchangePointer(&g_module, module, nullptr) != nullptr) ::FreeLibrary(module);
    }
    ::InterlockedIncrement(&g_uses);
    return true;
}

int UnloadTypecrateDll()
{
    HMODULE module = LoadedModule();
    if (!module) return 0;
    typedef HRESULT(STDAPICALLTYPE * CanUnloadNow)();
    if (auto canUnload = reinterpret_cast<CanUnloadNow>(::GetProcAddress(module, "DllCanUnloadNow"))) canUnload();
    const LONG left = ::InterlockedDecrement(&g_uses);
    if (left > 0) return static_cast<int>(left);
    ::InterlockedCompareExchangePointer(&g_module, nullptr, module);
    return ::FreeLibrary(module);
}

bool CreateTypecrateInstance(REFCLSID clsid, REFIID iid, void** out)
{
    if (!out) return false;
    HMODULE module = LoadedModule();
    if (!module) return false;
    return SUCCEEDED(common::CreateInstanceFromModule(module, clsid, iid, out)) && *out != nullptr;
}
