// Control pieces of the ATL subset: what a container (a browser, a dialog, a
// test) calls on an ActiveX control. CComControl<T> keeps the control's state
// (client site, in-place site, advise holders, extent, position, dirty flag)
// in CComControlBase and draws through the class's OnDraw; the I...Impl bases
// answer the container's interfaces from that state, each member doing its
// standard job or answering the standard "not supported" code. Also
// IObjectSafetyImpl, which tells script hosts which safety options an object
// supports and keeps the ones they enable.
#pragma once

#include <atlbase.h>
#include <atlcom.h>
#include <atlwin.h>
#include <objsafe.h>
#include <ocidl.h>
#include <olectl.h>

// The MinGW headers give IObjectSafety no __uuidof.
#ifdef __CRT_UUID_DECL
__CRT_UUID_DECL(IObjectSafety, 0xcb5bdc81, 0x93c1, 0x11cf, 0x8f, 0x20, 0x00, 0x80, 0x5f, 0x2c, 0xd0, 0x64)
#endif

namespace ATL
{

// dwSupportedSafety: the INTERFACESAFE_* options the object supports on every
// interface it answers. T is the class with the COM map.
template <class T, DWORD dwSupportedSafety>
class ATL_NO_VTABLE IObjectSafetyImpl : public IObjectSafety
{
public:
    STDMETHOD(GetInterfaceSafetyOptions)(REFIID riid, DWORD* pdwSupportedOptions, DWORD* pdwEnabledOptions) override
    {
        if (!pdwSupportedOptions || !pdwEnabledOptions) return E_POINTER;
        *pdwSupportedOptions = 0;
        *pdwEnabledOptions = 0;
        if (!Answers(riid)) return E_NOINTERFACE;
        *pdwSupportedOptions = dwSupportedSafety;
        *pdwEnabledOptions = m_dwCurrentSafety;
        return S_OK;
    }
    STDMETHOD(SetInterfaceSafetyOptions)(REFIID riid, DWORD dwOptionSetMask, DWORD dwEnabledOptions) override
    {
        if (!Answers(riid)) return E_NOINTERFACE;
        if (dwOptionSetMask & ~dwSupportedSafety) return E_FAIL;
        m_dwCurrentSafety = (m_dwCurrentSafety & ~dwOptionSetMask) | (dwEnabledOptions & dwOptionSetMask);
        return S_OK;
    }

    DWORD m_dwCurrentSafety = 0;

private:
    bool Answers(REFIID riid) noexcept
    {
        IUnknown* p = nullptr;
        if (FAILED(static_cast<T*>(this)->_InternalQueryInterface(riid, reinterpret_cast<void**>(&p))) || !p)
            return false;
        p->Release();
        return true;
    }
};

// ---------------------------------------------------------------------------
// Registration and status of a control class.

// The OLEMISC_* flags a control reports (GetMiscStatus, QuickActivate, the
// registry's MiscStatus).
#define DECLARE_OLEMISC_STATUS(x) \
    static DWORD _GetMiscStatus() noexcept { return (x); }

// Makes registration write the control keys (atlcom.h: Control, MiscStatus,
// ToolboxBitmap32 with the bitmap resource id, Version) from the class's
// DECLARE_OLEMISC_STATUS.
#define DECLARE_CONTROL_REGISTRY(bitmapId, version)                                       \
    static const ::ATL::_ATL_CONTROL_REGISTRY* _GetControlRegistry() noexcept             \
    {                                                                                     \
        static const ::ATL::_ATL_CONTROL_REGISTRY reg = {_GetMiscStatus(), (bitmapId), (version)}; \
        return &reg;                                                                      \
    }

// ---------------------------------------------------------------------------
// Drawing.

struct ATL_DRAWINFO
{
    UINT cbSize;
    DWORD dwDrawAspect;
    LONG lindex;
    DVTARGETDEVICE* ptd;
    HDC hicTargetDev;
    HDC hdcDraw;
    LPCRECTL prcBounds;  // where to draw, in the DC's logical units
    LPCRECTL prcWBounds; // the metafile's window, when drawing into one
    BOOL bOptimize;
    BOOL bZoomed;
    BOOL bRectInHimetric;
    SIZEL ZoomNum;
    SIZEL ZoomDen;
};

// HIMETRIC (0.01 mm) and screen pixels, at the screen's logical resolution.
inline void AtlHiMetricToPixel(const SIZEL* himetric, SIZEL* pixels) noexcept
{
    HDC screen = ::GetDC(nullptr);
    const int dpiX = screen ? ::GetDeviceCaps(screen, LOGPIXELSX) : 96;
    const int dpiY = screen ? ::GetDeviceCaps(screen, LOGPIXELSY) : 96;
    if (screen) ::ReleaseDC(nullptr, screen);
    pixels->cx = ::MulDiv(himetric->cx, dpiX, 2540);
    pixels->cy = ::MulDiv(himetric->cy, dpiY, 2540);
}
inline void AtlPixelToHiMetric(const SIZEL* pixels, SIZEL* himetric) noexcept
{
    HDC screen = ::GetDC(nullptr);
    const int dpiX = screen ? ::GetDeviceCaps(screen, LOGPIXELSX) : 96;
    const int dpiY = screen ? ::GetDeviceCaps(screen, LOGPIXELSY) : 96;
    if (screen) ::ReleaseDC(nullptr, screen);
    himetric->cx = ::MulDiv(pixels->cx, 2540, dpiX);
    himetric->cy = ::MulDiv(pixels->cy, 2540, dpiY);
}

// ---------------------------------------------------------------------------
// The control's state and the work behind its interfaces.

class CComControlBase
{
public:
    // The window handle is the control's window (CComControl's window base).
    explicit CComControlBase(HWND& h) noexcept : m_hWndCD(h)
    {
        m_sizeExtent.cx = 2 * 2540; // two inches, until the container says otherwise
        m_sizeExtent.cy = 2 * 2540;
        m_sizeNatural = m_sizeExtent;
        ::SetRectEmpty(&m_rcPos);
    }
    virtual ~CComControlBase() = default;
    CComControlBase(const CComControlBase&) = delete;
    CComControlBase& operator=(const CComControlBase&) = delete;

    // The control's drawing: `di.prcBounds` in `di.hdcDraw`.
    virtual HRESULT OnDraw(ATL_DRAWINFO& di)
    {
        (void)di;
        return S_OK;
    }
    // Saves the DC's state around OnDraw, so a drawing leaves the container's
    // DC as it found it.
    virtual HRESULT OnDrawAdvanced(ATL_DRAWINFO& di)
    {
        const int saved = ::SaveDC(di.hdcDraw);
        HRESULT hr = OnDraw(di);
        if (saved) ::RestoreDC(di.hdcDraw, saved);
        return hr;
    }

    // The control's own IUnknown (the object's identity) and status, from T.
    virtual IUnknown* ControlUnknown() noexcept = 0;
    virtual DWORD ControlMiscStatus() noexcept = 0;
    virtual const CLSID& ControlClassId() noexcept = 0;
    // Makes the control's window in `parent` at `rcPos` (windowed activation).
    virtual HWND CreateControlWindow(HWND parent, RECT& rcPos) = 0;

    void SetDirty(BOOL bDirty) noexcept { m_bRequiresSave = bDirty; }
    BOOL GetDirty() const noexcept { return m_bRequiresSave; }

    // Asks for a redraw: from the in-place site or the window while active,
    // else through the view's advise sink.
    HRESULT FireViewChange() noexcept
    {
        if (m_bInPlaceActive)
        {
            if (m_bWndLess) return m_spInPlaceSiteWindowless ? m_spInPlaceSiteWindowless->InvalidateRect(nullptr, TRUE) : S_OK;
            if (m_hWndCD) ::InvalidateRect(m_hWndCD, nullptr, TRUE);
            return S_OK;
        }
        return SendOnViewChange(DVASPECT_CONTENT);
    }
    HRESULT SendOnViewChange(DWORD dwAspect, LONG lindex = -1) noexcept
    {
        if (m_spAdviseSink) m_spAdviseSink->OnViewChange(dwAspect, lindex);
        return S_OK;
    }
    HRESULT SendOnDataChange(DWORD advf = 0) noexcept
    {
        if (!m_spDataAdviseHolder) return S_OK;
        CComPtr<IDataObject> data;
        if (FAILED(ControlUnknown()->QueryInterface(IID_IDataObject, reinterpret_cast<void**>(&data)))) return S_OK;
        return m_spDataAdviseHolder->SendOnDataChange(data, 0, advf);
    }
    HRESULT SendOnSave() noexcept
    {
        if (m_spOleAdviseHolder) m_spOleAdviseHolder->SendOnSave();
        return S_OK;
    }
    HRESULT SendOnClose() noexcept
    {
        if (m_spOleAdviseHolder) m_spOleAdviseHolder->SendOnClose();
        return S_OK;
    }

    // Activates the control in place (windowless when the site allows it,
    // else in a child window of the site's), and UI-activates it for
    // OLEIVERB_UIACTIVATE. `prcPosRect` is the container's position when it
    // gives one.
    HRESULT InPlaceActivate(LONG iVerb, const RECT* prcPosRect = nullptr)
    {
        if (!m_spClientSite) return S_OK;
        if (!m_bInPlaceActive)
        {
            HRESULT hr = ActivateInPlace(prcPosRect);
            if (FAILED(hr)) return hr;
        }
        if (iVerb == OLEIVERB_UIACTIVATE && !m_bUIActive)
        {
            m_bUIActive = TRUE;
            HRESULT hr = m_spInPlaceSite->OnUIActivate();
            if (FAILED(hr))
            {
                m_bUIActive = FALSE;
                return hr;
            }
            if (!m_bWndLess && m_hWndCD) ::SetFocus(m_hWndCD);
            CComPtr<IOleInPlaceActiveObject> active;
            ControlUnknown()->QueryInterface(IID_IOleInPlaceActiveObject, reinterpret_cast<void**>(&active));
            CComPtr<IOleInPlaceFrame> frame;
            CComPtr<IOleInPlaceUIWindow> doc;
            RECT rcPos, rcClip;
            OLEINPLACEFRAMEINFO info = {};
            info.cb = sizeof(info);
            if (SUCCEEDED(m_spInPlaceSite->GetWindowContext(&frame, &doc, &rcPos, &rcClip, &info)))
            {
                if (doc) doc->SetActiveObject(active, nullptr);
                if (frame) frame->SetActiveObject(active, nullptr);
            }
        }
        return S_OK;
    }

    HRESULT UIDeactivate() noexcept
    {
        if (!m_bUIActive) return S_OK;
        m_bUIActive = FALSE;
        CComPtr<IOleInPlaceFrame> frame;
        CComPtr<IOleInPlaceUIWindow> doc;
        RECT rcPos, rcClip;
        OLEINPLACEFRAMEINFO info = {};
        info.cb = sizeof(info);
        if (m_spInPlaceSite && SUCCEEDED(m_spInPlaceSite->GetWindowContext(&frame, &doc, &rcPos, &rcClip, &info)))
        {
            if (doc) doc->SetActiveObject(nullptr, nullptr);
            if (frame) frame->SetActiveObject(nullptr, nullptr);
        }
        if (m_spInPlaceSite) m_spInPlaceSite->OnUIDeactivate(FALSE);
        return S_OK;
    }

    HRESULT InPlaceDeactivate() noexcept
    {
        if (!m_bInPlaceActive) return S_OK;
        UIDeactivate();
        m_bInPlaceActive = FALSE;
        if (!m_bWndLess && m_hWndCD && ::IsWindow(m_hWndCD)) ::DestroyWindow(m_hWndCD);
        if (m_spInPlaceSiteWindowless)
            m_spInPlaceSiteWindowless->OnInPlaceDeactivateEx(TRUE);
        else if (m_spInPlaceSite)
            m_spInPlaceSite->OnInPlaceDeactivate();
        return S_OK;
    }

    // The position and clip rectangle in the container's client coordinates.
    HRESULT SetObjectRects(LPCRECT prcPos, LPCRECT prcClip) noexcept
    {
        if (!prcPos || !prcClip) return E_POINTER;
        m_rcPos = *prcPos;
        if (!m_bWndLess && m_hWndCD)
        {
            RECT visible;
            if (!::IntersectRect(&visible, prcPos, prcClip)) ::SetRectEmpty(&visible);
            ::SetWindowPos(m_hWndCD, nullptr, prcPos->left, prcPos->top, prcPos->right - prcPos->left,
                           prcPos->bottom - prcPos->top, SWP_NOZORDER | SWP_NOACTIVATE);
            // Only the visible part shows, in the window's own coordinates.
            ::OffsetRect(&visible, -prcPos->left, -prcPos->top);
            HRGN region = ::CreateRectRgnIndirect(&visible);
            if (region && !::SetWindowRgn(m_hWndCD, region, TRUE)) ::DeleteObject(region);
        }
        return S_OK;
    }

    // Draws the content aspect into hdcDraw at prcBounds (or, active without a
    // window, at the control's position).
    HRESULT IViewObject_Draw(DWORD dwDrawAspect, LONG lindex, DVTARGETDEVICE* ptd, HDC hicTargetDev, HDC hdcDraw,
                             LPCRECTL prcBounds, LPCRECTL prcWBounds)
    {
        if (dwDrawAspect != DVASPECT_CONTENT && dwDrawAspect != DVASPECT_OPAQUE &&
            dwDrawAspect != DVASPECT_TRANSPARENT)
            return DV_E_DVASPECT;
        if (!hdcDraw) return E_INVALIDARG;
        RECTL pos = {m_rcPos.left, m_rcPos.top, m_rcPos.right, m_rcPos.bottom};
        if (!prcBounds)
        {
            if (!m_bWndLess) return E_INVALIDARG;
            prcBounds = &pos;
        }
        ATL_DRAWINFO di = {};
        di.cbSize = sizeof(di);
        di.dwDrawAspect = dwDrawAspect;
        di.lindex = lindex;
        di.ptd = ptd;
        di.hicTargetDev = hicTargetDev;
        di.hdcDraw = hdcDraw;
        di.prcBounds = prcBounds;
        di.prcWBounds = prcWBounds;
        di.bOptimize = FALSE;
        return OnDrawAdvanced(di);
    }

    // A metafile of OnDraw at the control's extent (IDataObject::GetData).
    HRESULT RenderMetafile(STGMEDIUM* pmedium)
    {
        SIZEL pixels;
        AtlHiMetricToPixel(&m_sizeExtent, &pixels);
        HDC dc = ::CreateMetaFileW(nullptr);
        if (!dc) return E_OUTOFMEMORY;
        ::SetWindowOrgEx(dc, 0, 0, nullptr);
        ::SetWindowExtEx(dc, pixels.cx, pixels.cy, nullptr);
        RECTL bounds = {0, 0, pixels.cx, pixels.cy};
        ATL_DRAWINFO di = {};
        di.cbSize = sizeof(di);
        di.dwDrawAspect = DVASPECT_CONTENT;
        di.lindex = -1;
        di.hdcDraw = dc;
        di.prcBounds = &bounds;
        di.prcWBounds = &bounds;
        HRESULT hr = OnDrawAdvanced(di);
        HMETAFILE mf = ::CloseMetaFile(dc);
        if (!mf) return E_OUTOFMEMORY;
        if (FAILED(hr))
        {
            ::DeleteMetaFile(mf);
            return hr;
        }
        HGLOBAL global = ::GlobalAlloc(GMEM_MOVEABLE | GMEM_SHARE, sizeof(METAFILEPICT));
        METAFILEPICT* pict = global ? static_cast<METAFILEPICT*>(::GlobalLock(global)) : nullptr;
        if (!pict)
        {
            if (global) ::GlobalFree(global);
            ::DeleteMetaFile(mf);
            return E_OUTOFMEMORY;
        }
        pict->mm = MM_ANISOTROPIC;
        pict->xExt = m_sizeExtent.cx;
        pict->yExt = m_sizeExtent.cy;
        pict->hMF = mf;
        ::GlobalUnlock(global);
        pmedium->tymed = TYMED_MFPICT;
        pmedium->hMetaFilePict = global;
        pmedium->pUnkForRelease = nullptr;
        return S_OK;
    }

    CComPtr<IOleClientSite> m_spClientSite;
    CComPtr<IOleInPlaceSite> m_spInPlaceSite;
    CComPtr<IOleInPlaceSiteWindowless> m_spInPlaceSiteWindowless; // null when the site has no windowless part
    CComPtr<IOleAdviseHolder> m_spOleAdviseHolder;
    CComPtr<IDataAdviseHolder> m_spDataAdviseHolder;
    CComPtr<IAdviseSink> m_spAdviseSink; // the view's (IViewObject::SetAdvise)
    DWORD m_dwViewAdviseAspects = 0;
    DWORD m_dwViewAdviseFlags = 0;
    SIZEL m_sizeExtent;  // HIMETRIC
    SIZEL m_sizeNatural; // HIMETRIC
    RECT m_rcPos;        // in the container's client coordinates
    HWND& m_hWndCD;
    LONG m_nFreezeEvents = 0;
    BOOL m_bWndLess = FALSE;
    BOOL m_bInPlaceActive = FALSE;
    BOOL m_bUIActive = FALSE;
    BOOL m_bRequiresSave = FALSE;

private:
    HRESULT ActivateInPlace(const RECT* prcPosRect)
    {
        if (!m_spInPlaceSite)
        {
            m_spClientSite->QueryInterface(IID_IOleInPlaceSiteWindowless,
                                           reinterpret_cast<void**>(&m_spInPlaceSiteWindowless));
            if (m_spInPlaceSiteWindowless)
                m_spInPlaceSite = static_cast<IOleInPlaceSite*>(m_spInPlaceSiteWindowless.p);
            else
                m_spClientSite->QueryInterface(IID_IOleInPlaceSite, reinterpret_cast<void**>(&m_spInPlaceSite));
            if (!m_spInPlaceSite) return E_FAIL;
        }
        if (m_spInPlaceSite->CanInPlaceActivate() != S_OK) return E_FAIL;

        m_bWndLess = m_spInPlaceSiteWindowless && m_spInPlaceSiteWindowless->CanWindowlessActivate() == S_OK;
        HRESULT hr;
        if (m_spInPlaceSiteWindowless)
        {
            BOOL noRedraw = FALSE;
            hr = m_spInPlaceSiteWindowless->OnInPlaceActivateEx(&noRedraw, m_bWndLess ? ACTIVATE_WINDOWLESS : 0);
        }
        else
        {
            hr = m_spInPlaceSite->OnInPlaceActivate();
        }
        if (FAILED(hr)) return hr;
        m_bInPlaceActive = TRUE;

        CComPtr<IOleInPlaceFrame> frame;
        CComPtr<IOleInPlaceUIWindow> doc;
        RECT rcPos = {}, rcClip = {};
        OLEINPLACEFRAMEINFO info = {};
        info.cb = sizeof(info);
        hr = m_spInPlaceSite->GetWindowContext(&frame, &doc, &rcPos, &rcClip, &info);
        if (FAILED(hr))
        {
            InPlaceDeactivate();
            return hr;
        }
        if (prcPosRect) rcPos = *prcPosRect;
        if (!m_bWndLess)
        {
            HWND parent = nullptr;
            hr = m_spInPlaceSite->GetWindow(&parent);
            if (SUCCEEDED(hr) && !m_hWndCD && !CreateControlWindow(parent, rcPos)) hr = E_FAIL;
            if (FAILED(hr))
            {
                InPlaceDeactivate();
                return hr;
            }
            ::ShowWindow(m_hWndCD, SW_SHOWNA);
        }
        SetObjectRects(&rcPos, &rcClip);
        return S_OK;
    }
};

// The control class's base: CComControlBase over the control's window.
// T supplies OnDraw, DECLARE_OLEMISC_STATUS and a message map that chains to
// CComControl<T> (which paints the window through OnDraw).
template <class T, class WinBase = CWindowImpl<T>>
class ATL_NO_VTABLE CComControl : public WinBase, public CComControlBase
{
public:
    CComControl() noexcept : CComControlBase(this->m_hWnd) {}

    static DWORD _GetMiscStatus() noexcept { return 0; }

    IUnknown* ControlUnknown() noexcept override { return static_cast<T*>(this)->_GetRawUnknown(); }
    DWORD ControlMiscStatus() noexcept override { return T::_GetMiscStatus(); }
    const CLSID& ControlClassId() noexcept override { return T::GetObjectCLSID(); }
    HWND CreateControlWindow(HWND parent, RECT& rcPos) override
    {
        return WinBase::Create(parent, rcPos, nullptr, WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN);
    }

    BEGIN_MSG_MAP(CComControl)
        MESSAGE_HANDLER(WM_PAINT, OnPaint)
    END_MSG_MAP()

    LRESULT OnPaint(UINT, WPARAM wParam, LPARAM, BOOL&)
    {
        RECT rc;
        ::GetClientRect(this->m_hWnd, &rc);
        RECTL bounds = {rc.left, rc.top, rc.right, rc.bottom};
        PAINTSTRUCT ps = {};
        HDC dc = wParam ? reinterpret_cast<HDC>(wParam) : ::BeginPaint(this->m_hWnd, &ps);
        if (!dc) return 0;
        ATL_DRAWINFO di = {};
        di.cbSize = sizeof(di);
        di.dwDrawAspect = DVASPECT_CONTENT;
        di.lindex = -1;
        di.hdcDraw = dc;
        di.prcBounds = &bounds;
        OnDrawAdvanced(di);
        if (!wParam) ::EndPaint(this->m_hWnd, &ps);
        return 0;
    }
};

// ---------------------------------------------------------------------------
// The container's interfaces.

template <class T>
class ATL_NO_VTABLE IOleControlImpl : public IOleControl
{
public:
    STDMETHOD(GetControlInfo)(CONTROLINFO*) override { return E_NOTIMPL; }
    STDMETHOD(OnMnemonic)(MSG*) override { return E_NOTIMPL; }
    STDMETHOD(OnAmbientPropertyChange)(DISPID) override { return S_OK; }
    STDMETHOD(FreezeEvents)(BOOL bFreeze) override
    {
        T* p = static_cast<T*>(this);
        if (bFreeze)
            ++p->m_nFreezeEvents;
        else if (p->m_nFreezeEvents > 0)
            --p->m_nFreezeEvents;
        return S_OK;
    }
};

template <class T>
class ATL_NO_VTABLE IOleObjectImpl : public IOleObject
{
public:
    STDMETHOD(SetClientSite)(IOleClientSite* pClientSite) override
    {
        T* p = static_cast<T*>(this);
        p->m_spClientSite = pClientSite;
        return S_OK;
    }
    STDMETHOD(GetClientSite)(IOleClientSite** ppClientSite) override
    {
        if (!ppClientSite) return E_POINTER;
        return static_cast<T*>(this)->m_spClientSite.CopyTo(ppClientSite);
    }
    STDMETHOD(SetHostNames)(LPCOLESTR, LPCOLESTR) override { return S_OK; }
    STDMETHOD(Close)(DWORD dwSaveOption) override
    {
        T* p = static_cast<T*>(this);
        p->CComControlBase::InPlaceDeactivate();
        if ((dwSaveOption == OLECLOSE_SAVEIFDIRTY || dwSaveOption == OLECLOSE_PROMPTSAVE) && p->m_bRequiresSave)
        {
            if (p->m_spClientSite) p->m_spClientSite->SaveObject();
            p->SendOnSave();
        }
        p->m_spInPlaceSite.Release();
        p->m_spInPlaceSiteWindowless.Release();
        p->m_bWndLess = FALSE;
        p->SendOnClose();
        p->m_spAdviseSink.Release();
        return S_OK;
    }
    STDMETHOD(SetMoniker)(DWORD, IMoniker*) override { return E_NOTIMPL; }
    STDMETHOD(GetMoniker)(DWORD, DWORD, IMoniker** ppmk) override
    {
        if (ppmk) *ppmk = nullptr;
        return E_NOTIMPL;
    }
    STDMETHOD(InitFromData)(IDataObject*, BOOL, DWORD) override { return E_NOTIMPL; }
    STDMETHOD(GetClipboardData)(DWORD, IDataObject** ppDataObject) override
    {
        if (ppDataObject) *ppDataObject = nullptr;
        return E_NOTIMPL;
    }
    // The in-place verbs activate; hiding deactivates the user interface and
    // hides the window; any other verb is not supported.
    STDMETHOD(DoVerb)(LONG iVerb, LPMSG, IOleClientSite* pActiveSite, LONG, HWND, LPCRECT lprcPosRect) override
    {
        T* p = static_cast<T*>(this);
        if (pActiveSite && !p->m_spClientSite) p->m_spClientSite = pActiveSite;
        switch (iVerb)
        {
        case OLEIVERB_PRIMARY:
        case OLEIVERB_SHOW:
        case OLEIVERB_INPLACEACTIVATE:
            return p->InPlaceActivate(OLEIVERB_INPLACEACTIVATE, lprcPosRect);
        case OLEIVERB_UIACTIVATE:
            return p->InPlaceActivate(OLEIVERB_UIACTIVATE, lprcPosRect);
        case OLEIVERB_HIDE:
            p->CComControlBase::UIDeactivate();
            if (p->m_hWndCD) ::ShowWindow(p->m_hWndCD, SW_HIDE);
            return S_OK;
        case OLEIVERB_DISCARDUNDOSTATE:
            return S_OK;
        default:
            return iVerb > 0 ? OLEOBJ_S_INVALIDVERB : E_NOTIMPL;
        }
    }
    STDMETHOD(EnumVerbs)(IEnumOLEVERB** ppEnumOleVerb) override
    {
        if (!ppEnumOleVerb) return E_POINTER;
        return ::OleRegEnumVerbs(T::GetObjectCLSID(), ppEnumOleVerb);
    }
    STDMETHOD(Update)() override { return S_OK; }
    STDMETHOD(IsUpToDate)() override { return S_OK; }
    STDMETHOD(GetUserClassID)(CLSID* pClsid) override
    {
        if (!pClsid) return E_POINTER;
        *pClsid = T::GetObjectCLSID();
        return S_OK;
    }
    STDMETHOD(GetUserType)(DWORD dwFormOfType, LPOLESTR* pszUserType) override
    {
        return ::OleRegGetUserType(T::GetObjectCLSID(), dwFormOfType, pszUserType);
    }
    STDMETHOD(SetExtent)(DWORD dwDrawAspect, SIZEL* psizel) override
    {
        if (dwDrawAspect != DVASPECT_CONTENT) return DV_E_DVASPECT;
        if (!psizel) return E_POINTER;
        T* p = static_cast<T*>(this);
        const bool changed = psizel->cx != p->m_sizeExtent.cx || psizel->cy != p->m_sizeExtent.cy;
        p->m_sizeExtent = *psizel;
        if (changed)
        {
            p->SetDirty(TRUE);
            if (T::_GetMiscStatus() & OLEMISC_RECOMPOSEONRESIZE)
            {
                p->SendOnDataChange();
                p->FireViewChange();
            }
        }
        return S_OK;
    }
    STDMETHOD(GetExtent)(DWORD dwDrawAspect, SIZEL* psizel) override
    {
        if (dwDrawAspect != DVASPECT_CONTENT) return DV_E_DVASPECT;
        if (!psizel) return E_POINTER;
        *psizel = static_cast<T*>(this)->m_sizeExtent;
        return S_OK;
    }
    STDMETHOD(Advise)(IAdviseSink* pAdvSink, DWORD* pdwConnection) override
    {
        if (!pdwConnection) return E_POINTER;
        T* p = static_cast<T*>(this);
        if (!p->m_spOleAdviseHolder)
        {
            HRESULT hr = ::CreateOleAdviseHolder(&p->m_spOleAdviseHolder);
            if (FAILED(hr)) return hr;
        }
        return p->m_spOleAdviseHolder->Advise(pAdvSink, pdwConnection);
    }
    STDMETHOD(Unadvise)(DWORD dwConnection) override
    {
        T* p = static_cast<T*>(this);
        return p->m_spOleAdviseHolder ? p->m_spOleAdviseHolder->Unadvise(dwConnection) : OLE_E_NOCONNECTION;
    }
    STDMETHOD(EnumAdvise)(IEnumSTATDATA** ppenumAdvise) override
    {
        if (!ppenumAdvise) return E_POINTER;
        *ppenumAdvise = nullptr;
        T* p = static_cast<T*>(this);
        return p->m_spOleAdviseHolder ? p->m_spOleAdviseHolder->EnumAdvise(ppenumAdvise) : E_FAIL;
    }
    STDMETHOD(GetMiscStatus)(DWORD, DWORD* pdwStatus) override
    {
        if (!pdwStatus) return E_POINTER;
        *pdwStatus = T::_GetMiscStatus();
        return S_OK;
    }
    STDMETHOD(SetColorScheme)(LOGPALETTE*) override { return E_NOTIMPL; }
};

// The window part shared by the in-place object and the active object.
template <class T>
inline HRESULT AtlControlGetWindow(T* p, HWND* phwnd) noexcept
{
    if (!phwnd) return E_POINTER;
    *phwnd = nullptr;
    if (p->m_bWndLess || !p->m_hWndCD) return E_FAIL;
    *phwnd = p->m_hWndCD;
    return S_OK;
}

template <class T>
class ATL_NO_VTABLE IOleInPlaceObjectWindowlessImpl : public IOleInPlaceObjectWindowless
{
public:
    STDMETHOD(GetWindow)(HWND* phwnd) override { return AtlControlGetWindow(static_cast<T*>(this), phwnd); }
    STDMETHOD(ContextSensitiveHelp)(BOOL) override { return E_NOTIMPL; }
    STDMETHOD(InPlaceDeactivate)() override { return static_cast<T*>(this)->CComControlBase::InPlaceDeactivate(); }
    STDMETHOD(UIDeactivate)() override { return static_cast<T*>(this)->CComControlBase::UIDeactivate(); }
    STDMETHOD(SetObjectRects)(LPCRECT prcPos, LPCRECT prcClip) override
    {
        return static_cast<T*>(this)->CComControlBase::SetObjectRects(prcPos, prcClip);
    }
    STDMETHOD(ReactivateAndUndo)() override { return E_NOTIMPL; }
    // A windowless control's messages come from the container: the class's
    // message map answers them (S_FALSE when it takes none).
    STDMETHOD(OnWindowMessage)(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* plResult) override
    {
        LRESULT result = 0;
        const BOOL handled = static_cast<T*>(this)->ProcessWindowMessage(nullptr, msg, wParam, lParam, result, 0);
        if (plResult) *plResult = result;
        return handled ? S_OK : S_FALSE;
    }
    STDMETHOD(GetDropTarget)(IDropTarget** ppDropTarget) override
    {
        if (ppDropTarget) *ppDropTarget = nullptr;
        return E_NOTIMPL;
    }
};

template <class T>
class ATL_NO_VTABLE IOleInPlaceActiveObjectImpl : public IOleInPlaceActiveObject
{
public:
    STDMETHOD(GetWindow)(HWND* phwnd) override { return AtlControlGetWindow(static_cast<T*>(this), phwnd); }
    STDMETHOD(ContextSensitiveHelp)(BOOL) override { return E_NOTIMPL; }
    STDMETHOD(TranslateAccelerator)(LPMSG) override { return S_FALSE; }
    STDMETHOD(OnFrameWindowActivate)(BOOL) override { return S_OK; }
    STDMETHOD(OnDocWindowActivate)(BOOL) override { return S_OK; }
    STDMETHOD(ResizeBorder)(LPCRECT, IOleInPlaceUIWindow*, BOOL) override { return S_OK; }
    STDMETHOD(EnableModeless)(BOOL) override { return S_OK; }
};

template <class T>
class ATL_NO_VTABLE IViewObjectExImpl : public IViewObjectEx
{
public:
    STDMETHOD(Draw)(DWORD dwDrawAspect, LONG lindex, void*, DVTARGETDEVICE* ptd, HDC hicTargetDev, HDC hdcDraw,
                    LPCRECTL prcBounds, LPCRECTL prcWBounds, BOOL(STDMETHODCALLTYPE*)(ULONG_PTR),
                    ULONG_PTR) override
    {
        return static_cast<T*>(this)->IViewObject_Draw(dwDrawAspect, lindex, ptd, hicTargetDev, hdcDraw, prcBounds,
                                                       prcWBounds);
    }
    STDMETHOD(GetColorSet)(DWORD, LONG, void*, DVTARGETDEVICE*, HDC, LOGPALETTE** ppColorSet) override
    {
        if (ppColorSet) *ppColorSet = nullptr;
        return E_NOTIMPL;
    }
    STDMETHOD(Freeze)(DWORD, LONG, void*, DWORD*) override { return E_NOTIMPL; }
    STDMETHOD(Unfreeze)(DWORD) override { return E_NOTIMPL; }
    STDMETHOD(SetAdvise)(DWORD aspects, DWORD advf, IAdviseSink* pAdvSink) override
    {
        T* p = static_cast<T*>(this);
        p->m_spAdviseSink = pAdvSink;
        p->m_dwViewAdviseAspects = aspects;
        p->m_dwViewAdviseFlags = advf;
        return S_OK;
    }
    STDMETHOD(GetAdvise)(DWORD* pAspects, DWORD* pAdvf, IAdviseSink** ppAdvSink) override
    {
        T* p = static_cast<T*>(this);
        if (pAspects) *pAspects = p->m_dwViewAdviseAspects;
        if (pAdvf) *pAdvf = p->m_dwViewAdviseFlags;
        if (ppAdvSink) return p->m_spAdviseSink.CopyTo(ppAdvSink);
        return S_OK;
    }
    // IViewObject2
    STDMETHOD(GetExtent)(DWORD dwDrawAspect, LONG, DVTARGETDEVICE*, LPSIZEL lpsizel) override
    {
        if (dwDrawAspect != DVASPECT_CONTENT) return DV_E_DVASPECT;
        if (!lpsizel) return E_POINTER;
        *lpsizel = static_cast<T*>(this)->m_sizeExtent;
        return S_OK;
    }
    // IViewObjectEx
    STDMETHOD(GetRect)(DWORD, LPRECTL) override { return E_NOTIMPL; }
    STDMETHOD(GetViewStatus)(DWORD* pdwStatus) override
    {
        if (!pdwStatus) return E_POINTER;
        *pdwStatus = VIEWSTATUS_SOLIDBKGND | VIEWSTATUS_OPAQUE;
        return S_OK;
    }
    STDMETHOD(QueryHitPoint)(DWORD dwAspect, LPCRECT pRectBounds, POINT ptlLoc, LONG, DWORD* pHitResult) override
    {
        if (!pHitResult || !pRectBounds) return E_POINTER;
        if (dwAspect != DVASPECT_CONTENT) return E_FAIL;
        *pHitResult = ::PtInRect(pRectBounds, ptlLoc) ? HITRESULT_HIT : HITRESULT_OUTSIDE;
        return S_OK;
    }
    STDMETHOD(QueryHitRect)(DWORD dwAspect, LPCRECT pRectBounds, LPCRECT prcLoc, LONG, DWORD* pHitResult) override
    {
        if (!pHitResult || !pRectBounds || !prcLoc) return E_POINTER;
        if (dwAspect != DVASPECT_CONTENT) return E_FAIL;
        RECT overlap;
        *pHitResult = ::IntersectRect(&overlap, pRectBounds, prcLoc) ? HITRESULT_HIT : HITRESULT_OUTSIDE;
        return S_OK;
    }
    STDMETHOD(GetNaturalExtent)(DWORD, LONG, DVTARGETDEVICE*, HDC, DVEXTENTINFO*, LPSIZEL) override
    {
        return E_NOTIMPL;
    }
};

// ---------------------------------------------------------------------------
// Persistence: the control's extent, as one small record.

namespace detail
{
// The record: a version word, then the extent's width and height (HIMETRIC).
inline constexpr DWORD kControlStreamVersion = 0x0800;
struct ControlStreamRecord
{
    DWORD version;
    LONG cx;
    LONG cy;
};

inline HRESULT LoadControlExtent(IStream* pStm, SIZEL& extent) noexcept
{
    if (!pStm) return E_POINTER;
    ControlStreamRecord record = {};
    ULONG read = 0;
    HRESULT hr = pStm->Read(&record, sizeof(record), &read);
    if (FAILED(hr)) return hr;
    if (read != sizeof(record) || record.version != kControlStreamVersion || record.cx < 0 || record.cy < 0)
        return E_FAIL;
    extent.cx = record.cx;
    extent.cy = record.cy;
    return S_OK;
}

inline HRESULT SaveControlExtent(IStream* pStm, const SIZEL& extent) noexcept
{
    if (!pStm) return E_POINTER;
    const ControlStreamRecord record = {kControlStreamVersion, extent.cx, extent.cy};
    ULONG written = 0;
    HRESULT hr = pStm->Write(&record, sizeof(record), &written);
    if (FAILED(hr)) return hr;
    return written == sizeof(record) ? S_OK : STG_E_MEDIUMFULL;
}
} // namespace detail

template <class T>
class ATL_NO_VTABLE IPersistStreamInitImpl : public IPersistStreamInit
{
public:
    STDMETHOD(GetClassID)(CLSID* pClassID) override
    {
        if (!pClassID) return E_POINTER;
        *pClassID = T::GetObjectCLSID();
        return S_OK;
    }
    STDMETHOD(IsDirty)() override { return static_cast<T*>(this)->m_bRequiresSave ? S_OK : S_FALSE; }
    STDMETHOD(Load)(LPSTREAM pStm) override
    {
        T* p = static_cast<T*>(this);
        HRESULT hr = detail::LoadControlExtent(pStm, p->m_sizeExtent);
        if (SUCCEEDED(hr)) p->SetDirty(FALSE);
        return hr;
    }
    STDMETHOD(Save)(LPSTREAM pStm, BOOL fClearDirty) override
    {
        T* p = static_cast<T*>(this);
        HRESULT hr = detail::SaveControlExtent(pStm, p->m_sizeExtent);
        if (SUCCEEDED(hr) && fClearDirty) p->SetDirty(FALSE);
        return hr;
    }
    STDMETHOD(GetSizeMax)(ULARGE_INTEGER* pcbSize) override
    {
        if (!pcbSize) return E_POINTER;
        pcbSize->QuadPart = sizeof(detail::ControlStreamRecord);
        return S_OK;
    }
    STDMETHOD(InitNew)() override
    {
        static_cast<T*>(this)->SetDirty(FALSE);
        return S_OK;
    }
};

// The storage holds the stream record in its stream "Contents".
template <class T>
class ATL_NO_VTABLE IPersistStorageImpl : public IPersistStorage
{
public:
    STDMETHOD(GetClassID)(CLSID* pClassID) override
    {
        if (!pClassID) return E_POINTER;
        *pClassID = T::GetObjectCLSID();
        return S_OK;
    }
    STDMETHOD(IsDirty)() override { return static_cast<T*>(this)->m_bRequiresSave ? S_OK : S_FALSE; }
    STDMETHOD(InitNew)(IStorage*) override
    {
        static_cast<T*>(this)->SetDirty(FALSE);
        return S_OK;
    }
    STDMETHOD(Load)(IStorage* pStorage) override
    {
        if (!pStorage) return E_POINTER;
        CComPtr<IStream> stream;
        HRESULT hr = pStorage->OpenStream(L"Contents", nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, &stream);
        if (FAILED(hr)) return hr;
        T* p = static_cast<T*>(this);
        hr = detail::LoadControlExtent(stream, p->m_sizeExtent);
        if (SUCCEEDED(hr)) p->SetDirty(FALSE);
        return hr;
    }
    STDMETHOD(Save)(IStorage* pStorage, BOOL) override
    {
        if (!pStorage) return E_POINTER;
        CComPtr<IStream> stream;
        HRESULT hr = pStorage->CreateStream(L"Contents", STGM_WRITE | STGM_SHARE_EXCLUSIVE | STGM_CREATE, 0, 0,
                                            &stream);
        if (FAILED(hr)) return hr;
        return detail::SaveControlExtent(stream, static_cast<T*>(this)->m_sizeExtent);
    }
    STDMETHOD(SaveCompleted)(IStorage*) override
    {
        static_cast<T*>(this)->SetDirty(FALSE);
        return S_OK;
    }
    STDMETHOD(HandsOffStorage)() override { return S_OK; }
};

// ---------------------------------------------------------------------------
// Quick activation, data, property pages, site and error information.

template <class T>
class ATL_NO_VTABLE IQuickActivateImpl : public IQuickActivate
{
public:
    // The container's site, view sink and event sink in one call; the control
    // answers its status and the cookies of the connections it made (0 for
    // one it could not make).
    STDMETHOD(QuickActivate)(QACONTAINER* pQACont, QACONTROL* pQACtrl) override
    {
        if (!pQACont || !pQACtrl) return E_POINTER;
        if (pQACont->cbSize < sizeof(QACONTAINER) || pQACtrl->cbSize < sizeof(QACONTROL)) return E_INVALIDARG;
        T* p = static_cast<T*>(this);
        const ULONG size = pQACtrl->cbSize;
        ::ZeroMemory(pQACtrl, size);
        pQACtrl->cbSize = size;
        p->SetClientSite(pQACont->pClientSite);
        if (pQACont->pAdviseSink) p->SetAdvise(DVASPECT_CONTENT, 0, pQACont->pAdviseSink);
        CComPtr<IConnectionPointContainer> points;
        p->ControlUnknown()->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&points));
        if (points && pQACont->pUnkEventSink)
        {
            CComPtr<IProvideClassInfo2> info;
            GUID source = GUID_NULL;
            if (SUCCEEDED(p->ControlUnknown()->QueryInterface(IID_IProvideClassInfo2, reinterpret_cast<void**>(&info))) &&
                SUCCEEDED(info->GetGUID(GUIDKIND_DEFAULT_SOURCE_DISP_IID, &source)))
                Connect(points, source, pQACont->pUnkEventSink, &pQACtrl->dwEventCookie);
        }
        if (points && pQACont->pPropertyNotifySink)
            Connect(points, IID_IPropertyNotifySink, pQACont->pPropertyNotifySink, &pQACtrl->dwPropNotifyCookie);
        pQACtrl->dwMiscStatus = T::_GetMiscStatus();
        p->GetViewStatus(&pQACtrl->dwViewStatus);
        pQACtrl->dwPointerActivationPolicy = 0;
        return S_OK;
    }
    STDMETHOD(SetContentExtent)(LPSIZEL pSizel) override
    {
        return static_cast<T*>(this)->IOleObjectImpl<T>::SetExtent(DVASPECT_CONTENT, pSizel);
    }
    STDMETHOD(GetContentExtent)(LPSIZEL pSizel) override
    {
        return static_cast<T*>(this)->IOleObjectImpl<T>::GetExtent(DVASPECT_CONTENT, pSizel);
    }

private:
    static void Connect(IConnectionPointContainer* points, const IID& iid, IUnknown* sink, DWORD* cookie) noexcept
    {
        CComPtr<IConnectionPoint> point;
        if (SUCCEEDED(points->FindConnectionPoint(iid, &point)) && point)
            if (FAILED(point->Advise(sink, cookie))) *cookie = 0;
    }
};

// The content aspect as a metafile of OnDraw; every other format is refused.
template <class T>
class ATL_NO_VTABLE IDataObjectImpl : public IDataObject
{
public:
    STDMETHOD(GetData)(FORMATETC* pformatetcIn, STGMEDIUM* pmedium) override
    {
        if (!pformatetcIn || !pmedium) return E_POINTER;
        ::ZeroMemory(pmedium, sizeof(*pmedium));
        if (!IsMetafile(*pformatetcIn)) return DV_E_FORMATETC;
        return static_cast<T*>(this)->RenderMetafile(pmedium);
    }
    STDMETHOD(GetDataHere)(FORMATETC*, STGMEDIUM*) override { return E_NOTIMPL; }
    STDMETHOD(QueryGetData)(FORMATETC* pformatetc) override
    {
        if (!pformatetc) return E_POINTER;
        return IsMetafile(*pformatetc) ? S_OK : DV_E_FORMATETC;
    }
    STDMETHOD(GetCanonicalFormatEtc)(FORMATETC*, FORMATETC* pformatetcOut) override
    {
        if (pformatetcOut) pformatetcOut->ptd = nullptr;
        return E_NOTIMPL;
    }
    STDMETHOD(SetData)(FORMATETC*, STGMEDIUM*, BOOL) override { return E_NOTIMPL; }
    STDMETHOD(EnumFormatEtc)(DWORD, IEnumFORMATETC** ppenumFormatEtc) override
    {
        if (ppenumFormatEtc) *ppenumFormatEtc = nullptr;
        return E_NOTIMPL;
    }
    STDMETHOD(DAdvise)(FORMATETC* pformatetc, DWORD advf, IAdviseSink* pAdvSink, DWORD* pdwConnection) override
    {
        T* p = static_cast<T*>(this);
        if (!p->m_spDataAdviseHolder)
        {
            HRESULT hr = ::CreateDataAdviseHolder(&p->m_spDataAdviseHolder);
            if (FAILED(hr)) return hr;
        }
        CComPtr<IDataObject> self;
        p->ControlUnknown()->QueryInterface(IID_IDataObject, reinterpret_cast<void**>(&self));
        return p->m_spDataAdviseHolder->Advise(self, pformatetc, advf, pAdvSink, pdwConnection);
    }
    STDMETHOD(DUnadvise)(DWORD dwConnection) override
    {
        T* p = static_cast<T*>(this);
        return p->m_spDataAdviseHolder ? p->m_spDataAdviseHolder->Unadvise(dwConnection) : OLE_E_NOCONNECTION;
    }
    STDMETHOD(EnumDAdvise)(IEnumSTATDATA** ppenumAdvise) override
    {
        if (!ppenumAdvise) return E_POINTER;
        *ppenumAdvise = nullptr;
        T* p = static_cast<T*>(this);
        return p->m_spDataAdviseHolder ? p->m_spDataAdviseHolder->EnumAdvise(ppenumAdvise) : E_FAIL;
    }

private:
    static bool IsMetafile(const FORMATETC& f) noexcept
    {
        return f.cfFormat == CF_METAFILEPICT && (f.tymed & TYMED_MFPICT) && f.dwAspect == DVASPECT_CONTENT;
    }
};

// A control without property pages.
template <class T>
class ATL_NO_VTABLE ISpecifyPropertyPagesImpl : public ISpecifyPropertyPages
{
public:
    STDMETHOD(GetPages)(CAUUID* pPages) override
    {
        if (!pPages) return E_POINTER;
        pPages->cElems = 0;
        pPages->pElems = nullptr;
        return S_OK;
    }
};

template <class T>
class ATL_NO_VTABLE IObjectWithSiteImpl : public IObjectWithSite
{
public:
    STDMETHOD(SetSite)(IUnknown* pUnkSite) override
    {
        m_spUnkSite = pUnkSite;
        return S_OK;
    }
    STDMETHOD(GetSite)(REFIID riid, void** ppvSite) override
    {
        if (!ppvSite) return E_POINTER;
        *ppvSite = nullptr;
        if (!m_spUnkSite) return E_FAIL;
        return m_spUnkSite->QueryInterface(riid, ppvSite);
    }

    CComPtr<IUnknown> m_spUnkSite;
};

// Rich error information is offered for the one interface piid.
template <const IID* piid>
class ATL_NO_VTABLE ISupportErrorInfoImpl : public ISupportErrorInfo
{
public:
    STDMETHOD(InterfaceSupportsErrorInfo)(REFIID riid) override
    {
        return InlineIsEqualGUID(riid, *piid) ? S_OK : S_FALSE;
    }
};

} // namespace ATL
