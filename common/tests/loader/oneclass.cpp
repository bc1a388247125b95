// A test library for CoCreateInstanceFromDll (never shipped): it serves one
// class whose objects answer only IUnknown and IPersist, and counts them.
#include <ocidl.h>
#include <windows.h>

#include <new>

namespace
{

// {3A9D7B41-6C2E-4F8A-9B15-2D7E4C1A8F60}
const CLSID kOneClass = {0x3A9D7B41, 0x6C2E, 0x4F8A, {0x9B, 0x15, 0x2D, 0x7E, 0x4C, 0x1A, 0x8F, 0x60}};

volatile LONG g_objects = 0;

class Object final : public IPersist
{
public:
    Object() { ::InterlockedIncrement(&g_objects); }
    STDMETHOD(QueryInterface)(REFIID riid, void** ppv) override
    {
        if (!ppv) return E_POINTER;
        if (InlineIsEqualGUID(riid, IID_IUnknown) || InlineIsEqualGUID(riid, IID_IPersist))
        {
            *ppv = static_cast<IPersist*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHOD_(ULONG, AddRef)() override { return static_cast<ULONG>(::InterlockedIncrement(&m_refs)); }
    STDMETHOD_(ULONG, Release)() override
    {
        const LONG n = ::InterlockedDecrement(&m_refs);
        if (n == 0)
        {
            ::InterlockedDecrement(&g_objects);
            delete this;
        }
        return static_cast<ULONG>(n);
    }
    STDMETHOD(GetClassID)(CLSID* id) override
    {
        if (!id) return E_POINTER;
        *id = kOneClass;
        return S_OK;
    }

private:
    volatile LONG m_refs = 0;
};

class Factory final : public IClassFactory
{
public:
    STDMETHOD(QueryInterface)(REFIID riid, void** ppv) override
    {
        if (!ppv) return E_POINTER;
        if (InlineIsEqualGUID(riid, IID_IUnknown) || InlineIsEqualGUID(riid, IID_IClassFactory))
        {
            *ppv = static_cast<IClassFactory*>(this);
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHOD_(ULONG, AddRef)() override { return 2; }
    STDMETHOD_(ULONG, Release)() override { return 1; }
    STDMETHOD(CreateInstance)(IUnknown* outer, REFIID riid, void** ppv) override
    {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        if (outer) return CLASS_E_NOAGGREGATION;
        Object* object = new (std::nothrow) Object;
        if (!object) return E_OUTOFMEMORY;
        object->AddRef();
        const HRESULT hr = object->QueryInterface(riid, ppv);
        object->Release();
        return hr;
    }
    STDMETHOD(LockServer)(BOOL) override { return S_OK; }
};

Factory g_factory;

} // namespace

extern "C" HRESULT WINAPI DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv)
{
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    // Answers a success code with no factory for an unknown class, so the
    // caller must not trust the code alone.
    if (!InlineIsEqualGUID(clsid, kOneClass)) return S_FALSE;
    return g_factory.QueryInterface(riid, ppv);
}

extern "C" HRESULT WINAPI DllCanUnloadNow()
{
    return g_objects == 0 ? S_OK : S_FALSE;
}

// Live objects of the class.
extern "C" LONG WINAPI OneClassObjects()
{
    return g_objects;
}
