// Test server for the ATL subset's COM chain.
#include <atlbase.h>
#include <atlcom.h>

#include "sample.h"

namespace
{
volatile LONG g_liveObjects = 0;
}

class ATL_NO_VTABLE CSample : public CComObjectRootEx<CComSingleThreadModel>,
                              public CComCoClass<CSample, &CLSID_Sample>,
                              public IDispatchImpl<ISample, &IID_ISample, &LIBID_SampleLib>,
                              public IConnectionPointContainerImpl<CSample>,
                              public IConnectionPointImpl<CSample, &DIID__ISampleEvents>
{
public:
    DECLARE_REGISTRY(CSample, L"AtlSample.Sample.1", L"AtlSample.Sample", L"ATL subset test object",
                     THREADFLAGS_APARTMENT)
    DECLARE_NOT_AGGREGATABLE(CSample)

    BEGIN_COM_MAP(CSample)
        COM_INTERFACE_ENTRY(ISample)
        COM_INTERFACE_ENTRY(IDispatch)
        COM_INTERFACE_ENTRY(IConnectionPointContainer)
    END_COM_MAP()

    BEGIN_CONNECTION_POINT_MAP(CSample)
        CONNECTION_POINT_ENTRY(DIID__ISampleEvents)
    END_CONNECTION_POINT_MAP()

    HRESULT FinalConstruct()
    {
        ::InterlockedIncrement(&g_liveObjects);
        return S_OK;
    }
    void FinalRelease() { ::InterlockedDecrement(&g_liveObjects); }

    // "echo" answers param1; "fire" fires Notify(param1 as the event, param2, count);
    // "throw" proves that a C++ exception stops at the COM boundary.
    STDMETHOD(call)(BSTR method, VARIANT param1, VARIANT param2, VARIANT* result) override
    {
        return AtlGuarded([&]() -> HRESULT {
            ++m_count;
            CComBSTR name(method);
            name.ToUpper();
            if (name == L"ECHO")
                return result ? ::VariantCopy(result, &param1) : E_POINTER;
            if (name == L"FIRE")
            {
                if (param1.vt != VT_BSTR) return E_INVALIDARG;
                CComVariant args[3] = {CComVariant(param1.bstrVal), CComVariant(param2), CComVariant(m_count)};
                return Fire_(1, args, 3);
            }
            if (name == L"THROW") throw std::bad_alloc();
            return S_OK;
        });
    }
    STDMETHOD(get_Count)(LONG* value) override
    {
        if (!value) return E_POINTER;
        *value = m_count;
        return S_OK;
    }

private:
    LONG m_count = 0;
};

OBJECT_ENTRY_AUTO(CLSID_Sample, CSample)

ATL_DEFINE_DLL_EXPORTS()

extern "C" LONG WINAPI SampleLiveObjects()
{
    return g_liveObjects;
}
