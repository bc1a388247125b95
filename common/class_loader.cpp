#include "common/class_loader.h"

namespace common
{

HRESULT CreateInstanceFromModule(HMODULE module, REFCLSID clsid, REFIID iid, void** out) noexcept
{
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!module) return E_POINTER;
    typedef HRESULT(STDAPICALLTYPE * GetClassObject)(REFCLSID, REFIID, void**);
    auto getClassObject =
        reinterpret_cast<GetClassObject>(reinterpret_cast<void*>(::GetProcAddress(module, "DllGetClassObject")));
    if (!getClassObject) return E_FAIL;
    IClassFactory* factory = nullptr;
    if (FAILED(getClassObject(clsid, IID_IClassFactory, reinterpret_cast<void**>(&factory))) || !factory)
    {
        if (factory) factory->Release();
        return E_FAIL;
    }
    const HRESULT hr = factory->CreateInstance(nullptr, iid, out);
    factory->Release();
    return hr;
}

HRESULT CoCreateInstanceFromDll(const wchar_t* dllPath, REFCLSID clsid, REFIID iid, void** out) noexcept
{
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!dllPath) return E_FAIL;
    // Kept loaded for the life of the process.
    HMODULE module = ::LoadLibraryW(dllPath);
    if (!module) return E_FAIL;
    return CreateInstanceFromModule(module, clsid, iid, out);
}

} // namespace common
