#include "common/typecrate_loader.h"

#include "common/class_loader.h"

#include <atlbase.h>

#include <mutex>

namespace
{

// Process-wide: the library's handle (null when not loaded) and its uses.
// Loads and unloads take the lock; the instance factory reads the handle
// without it (objects are made on worker threads too).
std::mutex g_lock;
PVOID volatile g_module = nullptr;
LONG g_uses = 0;

HMODULE LoadedModule() noexcept
{
    return static_cast<HMODULE>(::InterlockedCompareExchangePointer(&g_module, nullptr, nullptr));
}

} // namespace

bool LoadTypecrateDll(const wchar_t* path)
{
    std::lock_guard<std::mutex> lock(g_lock);
    if (!LoadedModule())
    {
        if (!path) return false;
        HMODULE module = ::LoadLibraryW(path);
        if (!module) return false;
        ::InterlockedExchangePointer(&g_module, module);
    }
    ++g_uses;
    return true;
}

int UnloadTypecrateDll()
{
    std::lock_guard<std::mutex> lock(g_lock);
    HMODULE module = LoadedModule();
    if (!module || g_uses == 0) return 0;
    if (--g_uses > 0) return static_cast<int>(g_uses);
    // Objects handed to scripts may outlive the last use: freeing the code under
    // them would crash their next Release. The library then stays, and the next
    // load takes the same handle.
    typedef HRESULT(STDAPICALLTYPE * CanUnloadNow)();
    auto canUnload = reinterpret_cast<CanUnloadNow>(reinterpret_cast<void*>(::GetProcAddress(module, "DllCanUnloadNow")));
    if (!canUnload || canUnload() != S_OK) return 0;
    ::InterlockedExchangePointer(&g_module, nullptr);
    return ::FreeLibrary(module);
}

bool CreateTypecrateInstance(REFCLSID clsid, REFIID iid, void** out)
{
    if (!out) return false;
    HMODULE module = LoadedModule();
    if (!module) return false;
    return SUCCEEDED(common::CreateInstanceFromModule(module, clsid, iid, out)) && *out != nullptr;
}
