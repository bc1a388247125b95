// CZynCtl, the web page plug-in: an ActiveX control that the maker's pages
// embed. A page finds the installed product, asks the page-statistics service
// for download addresses, leaves pre-download marks in the drop folder and
// starts the product with a game address. Answers go to the script object the
// page sets as `listeners`.
#pragma once

#include <atlbase.h>
#include <atlcom.h>
#include <atlctl.h>
#include <atlstr.h>

#include <atomic>
#include <memory>

#include "common/hub/hub_queue.h"
#include "common/hub/hub_shared.h"
#include "common/logging.h"
#include "common/shared_names.h"
#include "pagectl.h"

class CZynCtl;

namespace pagectl
{

// Posted (wParam 0, lParam 0) to the control's message-only window when a
// worker queued an event for the page.
inline constexpr UINT WM_FIRE_NOTIFY = 6075;
// The locale of the listeners' calls: the user's default.
inline constexpr LCID kListenerLocale = 1024;

// What a query worker holds instead of the control: the window to wake and the
// events to hand over. The control clears `alive` before its window goes, so a
// late worker delivers nothing.
struct NotifyState
{
    std::atomic<HWND> window{nullptr};
    std::atomic<bool> alive{false};
    hub::HubQueue<hub::HubEvent> events;
};

// Queues a deep copy of the event and wakes the control's window; false when
// the control is gone or the copy failed.
bool PostNotify(NotifyState& state, const wchar_t* name, const VARIANT& param1, const VARIANT& param2) noexcept;

// The message-only window that takes WM_FIRE_NOTIFY on the control's thread.
class CNotifyWindow : public CWindowImpl<CNotifyWindow>
{
public:
    explicit CNotifyWindow(::CZynCtl& owner) noexcept : m_owner(owner) {}

    BEGIN_MSG_MAP(CNotifyWindow)
        MESSAGE_HANDLER(WM_FIRE_NOTIFY, OnFireNotify)
    END_MSG_MAP()

private:
    LRESULT OnFireNotify(UINT, WPARAM, LPARAM, BOOL&);
    ::CZynCtl& m_owner;
};

} // namespace pagectl

class ATL_NO_VTABLE CZynCtl
    : public CComObjectRootEx<CComSingleThreadModel>,
      public IDispatchImpl<IZynCtl, &IID_IZynCtl, &LIBID_PagectlLib, 1, 0>,
      public IPersistStreamInitImpl<CZynCtl>,
      public IOleControlImpl<CZynCtl>,
      public IOleObjectImpl<CZynCtl>,
      public IOleInPlaceActiveObjectImpl<CZynCtl>,
      public IViewObjectExImpl<CZynCtl>,
      public IOleInPlaceObjectWindowlessImpl<CZynCtl>,
      public ISupportErrorInfoImpl<&IID_IZynCtl>,
      public IConnectionPointContainerImpl<CZynCtl>,
      public IConnectionPointImpl<CZynCtl, &DIID__IZynCtlEvents>,
      public IPersistStorageImpl<CZynCtl>,
      public ISpecifyPropertyPagesImpl<CZynCtl>,
      public IQuickActivateImpl<CZynCtl>,
      public IDataObjectImpl<CZynCtl>,
      public IProvideClassInfo2Impl<&CLSID_ZynCtl, &DIID__IZynCtlEvents, &LIBID_PagectlLib>,
      public IObjectWithSiteImpl<CZynCtl>,
      public IObjectSafetyImpl<CZynCtl, INTERFACESAFE_FOR_UNTRUSTED_CALLER | INTERFACESAFE_FOR_UNTRUSTED_DATA>,
      public CComCoClass<CZynCtl, &CLSID_ZynCtl>,
      public CComControl<CZynCtl>
{
public:
    CZynCtl();
    DECLARE_CLASS_LOGGER(CZynCtl)

    DECLARE_OLEMISC_STATUS(OLEMISC_RECOMPOSEONRESIZE | OLEMISC_CANTLINKINSIDE | OLEMISC_INSIDEOUT |
                           OLEMISC_ACTIVATEWHENVISIBLE | OLEMISC_SETCLIENTSITEFIRST | OLEMISC_INVISIBLEATRUNTIME)
    DECLARE_REGISTRY(CZynCtl, L"Pagectl.ZynCtl.1", L"Pagectl.ZynCtl", L"ZynCtl Class", THREADFLAGS_APARTMENT)
    DECLARE_CONTROL_REGISTRY(102, L"1.0")
    DECLARE_NOT_AGGREGATABLE(CZynCtl)

    BEGIN_COM_MAP(CZynCtl)
        COM_INTERFACE_ENTRY(IZynCtl)
        COM_INTERFACE_ENTRY(IDispatch)
        COM_INTERFACE_ENTRY(IViewObjectEx)
        COM_INTERFACE_ENTRY(IViewObject2)
        COM_INTERFACE_ENTRY(IViewObject)
        COM_INTERFACE_ENTRY(IOleInPlaceObjectWindowless)
        COM_INTERFACE_ENTRY(IOleInPlaceObject)
        COM_INTERFACE_ENTRY2(IOleWindow, IOleInPlaceObjectWindowless)
        COM_INTERFACE_ENTRY(IOleInPlaceActiveObject)
        COM_INTERFACE_ENTRY(IOleControl)
        COM_INTERFACE_ENTRY(IOleObject)
        COM_INTERFACE_ENTRY(IPersistStreamInit)
        COM_INTERFACE_ENTRY2(IPersist, IPersistStreamInit)
        COM_INTERFACE_ENTRY(ISupportErrorInfo)
        COM_INTERFACE_ENTRY(IConnectionPointContainer)
        COM_INTERFACE_ENTRY(ISpecifyPropertyPages)
        COM_INTERFACE_ENTRY(IQuickActivate)
        COM_INTERFACE_ENTRY(IPersistStorage)
        COM_INTERFACE_ENTRY(IDataObject)
        COM_INTERFACE_ENTRY(IProvideClassInfo)
        COM_INTERFACE_ENTRY(IProvideClassInfo2)
        COM_INTERFACE_ENTRY(IObjectWithSite)
        COM_INTERFACE_ENTRY(IObjectSafety)
    END_COM_MAP()

    BEGIN_CONNECTION_POINT_MAP(CZynCtl)
        CONNECTION_POINT_ENTRY(DIID__IZynCtlEvents)
    END_CONNECTION_POINT_MAP()

    BEGIN_MSG_MAP(CZynCtl)
        CHAIN_MSG_MAP(CComControl<CZynCtl>)
    END_MSG_MAP()

    HRESULT FinalConstruct();
    void FinalRelease();

    HRESULT OnDraw(ATL_DRAWINFO& di) override;

    // IZynCtl
    STDMETHOD(get_listeners)(IDispatch** pVal) override;
    STDMETHOD(put_listeners)(IDispatch* newVal) override;
    STDMETHOD(GetZynPro)(VARIANT* vPath) override;
    STDMETHOD(GetDownloadUrl)() override;
    STDMETHOD(SavePreDealInfo)(VARIANT vAppID, LONG lDealType) override;
    STDMETHOD(RunWithJson)(BSTR bstrJsUrl) override;

    // Hands an event to the page: at once on the thread that created the
    // control, else through the notify state and the window.
    HRESULT FireNotifyToJsImpl(const wchar_t* name, const VARIANT& param1, const VARIANT& param2) noexcept;
    // The window's side: fires every queued event in order.
    void DrainNotifyQueue() noexcept;

private:
    // Calls the listeners' default member with (name, param1, param2).
    HRESULT InvokeListeners(BSTR name, const VARIANT& param1, const VARIANT& param2) noexcept;
    // Whether the container lets the members act (see site lock in zyn_ctl.cpp).
    bool PageAllowed(const wchar_t* member);
    // The product's program when it exists, else empty.
    ATL::CStringW ProductProgram();

    const DWORD m_creatingThread;
    CComPtr<IDispatch> m_listeners;
    std::shared_ptr<pagectl::NotifyState> m_notify;
    pagectl::CNotifyWindow m_notifyWindow;
};
