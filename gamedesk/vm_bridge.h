// The guest machine hub inside the game library hub's process: when no guest
// hub runs anywhere, STARTGAME loads Guestdesk.dll from the product folder
// (without the registry), creates its hub object, initialises it as a UI script
// would and forwards `call` to it.
//
// The bridge is not reference-counted: its owner keeps it alive for as long as
// the guest hub may hold it as an event sink (the hub makes one per process and
// never frees it). It lives on one thread, the one that made it.
#pragma once

#include "common/logging.h"

#include <atlbase.h>
#include <atlstr.h>

#include "guestdesk.h"

namespace gamedesk
{

// Receiver of a bridged hub's events: the event's name, param1, param2.
using BridgeCallback = void (*)(BSTR event, const VARIANT& param1, const VARIANT& param2);

// Everything a bridge to one hub interface holds; also the minimal IDispatch
// that receives the hub's Notify (DISPID 1) when a callback is given.
template <class Itf>
class CBridgeInterface : public IDispatch
{
public:
    CBridgeInterface(const CBridgeInterface&) = delete;
    CBridgeInterface& operator=(const CBridgeInterface&) = delete;

    // Only the interfaces the sink implements: the hub's connection point asks
    // for the event interface, anything else is refused.
    STDMETHODIMP QueryInterface(REFIID iid, void** out) override
    {
        if (!out) return E_POINTER;
        if (InlineIsEqualGUID(iid, IID_IUnknown) || InlineIsEqualGUID(iid, IID_IDispatch) ||
            InlineIsEqualGUID(iid, m_eventsId))
        {
            *out = static_cast<IDispatch*>(this);
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    // The owner controls the lifetime; nothing is counted.
    STDMETHODIMP_(ULONG) AddRef() override { return 0; }
    STDMETHODIMP_(ULONG) Release() override { return 0; }
    STDMETHODIMP GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }

    // Notify(event, param1, param2) arrives with its arguments reversed, as
    // IDispatch passes them; the receiver gets them in their natural order.
    STDMETHODIMP Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*) override
    {
        if (id != 1 || !params || params->cArgs < 3 || !params->rgvarg) return S_OK;
        const VARIANT& name = params->rgvarg[2];
        const BSTR event = V_VT(&name) == VT_BSTR ? V_BSTR(&name) : nullptr;
        try
        {
            OnEvent(event, params->rgvarg[1], params->rgvarg[0]);
        }
        catch (...)
        {
            // The receiver's fault stays on this side of the hub.
        }
        return S_OK;
    }

    bool HasHub() const noexcept { return m_hub != nullptr; }
    bool IsSubscribed() const noexcept { return m_cookie != 0; }

protected:
    CBridgeInterface(const wchar_t* libraryPath, BridgeCallback callback, REFIID eventsId)
        : m_callback(callback), m_libraryPath(libraryPath), m_eventsId(eventsId)
    {
    }
    virtual ~CBridgeInterface() { ReleaseHub(); }

    // Withdraws the subscription and lets go of the hub; runs once.
    void ReleaseHub() noexcept
    {
        if (m_point && m_cookie) m_point->Unadvise(m_cookie);
        m_cookie = 0;
        m_point.Release();
        m_container.Release();
        m_hub.Release();
        m_lastResult.Clear();
    }

    virtual void OnEvent(BSTR event, const VARIANT& param1, const VARIANT& param2)
    {
        if (m_callback) m_callback(event, param1, param2);
    }

    BridgeCallback m_callback;
    ATL::CStringW m_libraryPath;
    ATL::CComVariant m_lastResult;
    ATL::CComPtr<Itf> m_hub;
    DWORD m_cookie = 0;
    ATL::CComPtr<IConnectionPointContainer> m_container;
    ATL::CComPtr<IConnectionPoint> m_point;

private:
    const IID m_eventsId;
};

// The bridge to the guest machine hub (IVmMgr).
class CVmBridge final : public CBridgeInterface<IVmMgr>
{
public:
    DECLARE_CLASS_LOGGER(CVmBridge)

    // Joins COM on this thread, then loads and initialises the hub: the
    // library's folder as its product folder (SETPRODIR without the final
    // backslash), INIT, and the subscription when a callback is given. Every
    // failure is logged and leaves a bridge without a hub, which ignores calls.
    CVmBridge(const wchar_t* libraryPath, BridgeCallback callback);
    ~CVmBridge() override;

    // IVmMgr::call(method, param1, param2); 0 without a hub.
    HRESULT call(const wchar_t* method, const VARIANT& param1, const VARIANT& param2);

private:
    bool Initialize();

    HRESULT m_comInit;
};

} // namespace gamedesk
