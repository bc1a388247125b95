// The event bridge: what WScript.ConnectObject does, for script hosts that lack
// it. Connect(source, handler) advises a sink on the source's default event
// interface; every event the sink receives goes to the script function handler
// through Invoke(DISPID_VALUE) with the same arguments.
#include "common/hub/hub_args.h"
#include "platform/hubprobe/event_sink.h"

#include <atlbase.h>
#include <atlcom.h>

#include "event_bridge.h"
#include "testhub.h"

namespace
{

class BridgeSink final : public hubhost::EventSinkBase
{
public:
    BridgeSink(const IID& events, IDispatch* handler) : EventSinkBase(events), m_handler(handler) {}

    STDMETHOD(Invoke)(DISPID, REFIID, LCID lcid, WORD, DISPPARAMS* params, VARIANT* result, EXCEPINFO* excep,
                      UINT* argErr) override
    {
        DISPPARAMS none = {nullptr, nullptr, 0, 0};
        return m_handler->Invoke(DISPID_VALUE, IID_NULL, lcid, DISPATCH_METHOD, params ? params : &none, result,
                                 excep, argErr);
    }

private:
    CComPtr<IDispatch> m_handler;
};

class ATL_NO_VTABLE CEventBridge : public CComObjectRootEx<CComSingleThreadModel>,
                                   public CComCoClass<CEventBridge, &CLSID_EventBridge>,
                                   public IDispatch
{
public:
    DECLARE_NOT_AGGREGATABLE(CEventBridge)

    BEGIN_COM_MAP(CEventBridge)
        COM_INTERFACE_ENTRY(IDispatch)
    END_COM_MAP()

    void FinalRelease() { Disconnect(); }

    STDMETHOD(GetTypeInfoCount)(UINT* count) override
    {
        if (!count) return E_POINTER;
        *count = 0;
        return S_OK;
    }
    STDMETHOD(GetTypeInfo)(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    STDMETHOD(GetIDsOfNames)(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override
    {
        if (!names || !ids || count == 0) return E_INVALIDARG;
        HRESULT hr = S_OK;
        for (UINT i = 0; i < count; ++i)
        {
            ids[i] = DISPID_UNKNOWN;
            if (i == 0 && names[0] && _wcsicmp(names[0], L"Connect") == 0)
                ids[0] = kConnect;
            else if (i == 0 && names[0] && _wcsicmp(names[0], L"Disconnect") == 0)
                ids[0] = kDisconnect;
            else
                hr = DISP_E_UNKNOWNNAME;
        }
        return hr;
    }
    STDMETHOD(Invoke)(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT* result, EXCEPINFO*,
                      UINT*) override
    {
        try
        {
            if (result) ::VariantInit(result);
            if (id == kDisconnect) return Disconnect();
            if (id != kConnect) return DISP_E_MEMBERNOTFOUND;
            if (!params || params->cArgs != 2) return DISP_E_BADPARAMCOUNT;
            // Arguments arrive last first.
            return Connect(hub::NormalizeArg(params->rgvarg[1]), hub::NormalizeArg(params->rgvarg[0]));
        }
        catch (...)
        {
            return E_FAIL;
        }
    }

private:
    static constexpr DISPID kConnect = 1;
    static constexpr DISPID kDisconnect = 2;

    static IUnknown* ObjectOf(const VARIANT& v) noexcept
    {
        if (v.vt == VT_DISPATCH) return v.pdispVal;
        if (v.vt == VT_UNKNOWN) return v.punkVal;
        return nullptr;
    }

    HRESULT Connect(const VARIANT& source, const VARIANT& handler)
    {
        Disconnect();
        IUnknown* src = ObjectOf(source);
        CComQIPtr<IDispatch> fn(ObjectOf(handler));
        if (!src || !fn) return DISP_E_TYPEMISMATCH;
        CComQIPtr<IProvideClassInfo2> info(src);
        if (!info) return E_NOINTERFACE;
        IID events = IID_NULL;
        HRESULT hr = info->GetGUID(GUIDKIND_DEFAULT_SOURCE_DISP_IID, &events);
        if (FAILED(hr)) return hr;
        CComQIPtr<IConnectionPointContainer> container(src);
        if (!container) return E_NOINTERFACE;
        CComPtr<IConnectionPoint> point;
        hr = container->FindConnectionPoint(events, &point);
        if (FAILED(hr)) return hr;
        CComPtr<IDispatch> sink(new BridgeSink(events, fn));
        hr = point->Advise(sink, &m_cookie);
        if (FAILED(hr)) return hr;
        m_point = point;
        return S_OK;
    }

    HRESULT Disconnect() noexcept
    {
        if (!m_point) return S_OK;
        CComPtr<IConnectionPoint> point;
        point.Attach(m_point.Detach());
        return point->Unadvise(m_cookie);
    }

    CComPtr<IConnectionPoint> m_point;
    DWORD m_cookie = 0;
};

} // namespace

OBJECT_ENTRY_AUTO(CLSID_EventBridge, CEventBridge)
