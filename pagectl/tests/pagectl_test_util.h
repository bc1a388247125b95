// What the plug-in's tests share: the library loaded in the test's process
// (the build's copy, or a fixture copy with files beside it), a container's
// client site, a listeners object that records every call, and a product key
// under a test key.
#pragma once

#include <windows.h>
#include <ocidl.h>

#include <atlbase.h>

#include <string>
#include <vector>

#include "atl/testing/dispatch_stub.h"
#include "pagectl.h"

namespace pagectl_test
{

// A copy of Pagectl.dll loaded into the test's process; the build's own copy
// stays loaded for the process, a fixture copy is freed with Free().
class Library
{
public:
    explicit Library(const std::wstring& path);
    ~Library();
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    // The build's Pagectl.dll beside the test program.
    static Library& Built();

    HMODULE Module() const noexcept { return m_module; }
    // Applies "key=value;..." to this copy's test settings.
    void Settings(const std::wstring& text) const;
    // A new control from this copy's class factory.
    ATL::CComPtr<IZynCtl> Create() const;
    // Frees the library (its own reference; running queries keep theirs).
    void Free();

private:
    HMODULE m_module = nullptr;
};

// Records every Invoke: what a page's listeners object would receive.
class RecordingListener : public atl_testing::DispatchStub
{
public:
    struct Call
    {
        DISPID dispid;
        WORD flags;
        LCID lcid;
        DWORD thread;
        UINT namedArgs;
        bool wantsResult;
        std::vector<ATL::CComVariant> args; // in call order
    };

    STDMETHOD(Invoke)(DISPID dispid, REFIID, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                      EXCEPINFO*, UINT*) override;

    std::vector<Call> calls;
};

// A client site: windowless (IOleInPlaceSiteWindowless) or windowed (only
// IOleInPlaceSite, with a parent window), whose container moniker names `url`
// (none when empty). It records the activation calls it gets.
class TestSite : public IOleClientSite, public IOleInPlaceSiteWindowless
{
public:
    TestSite(bool windowless, HWND parent, std::wstring url = L"");

    LONG refs = 1;
    std::vector<std::wstring> events;
    RECT pos = {10, 10, 210, 70};

    // IUnknown
    STDMETHOD(QueryInterface)(REFIID riid, void** ppv) override;
    STDMETHOD_(ULONG, AddRef)() override { return static_cast<ULONG>(++refs); }
    STDMETHOD_(ULONG, Release)() override { return static_cast<ULONG>(--refs); }
    // IOleClientSite
    STDMETHOD(SaveObject)() override { return S_OK; }
    STDMETHOD(GetMoniker)(DWORD assign, DWORD which, IMoniker** ppmk) override;
    STDMETHOD(GetContainer)(IOleContainer** pp) override;
    STDMETHOD(ShowObject)() override { return S_OK; }
    STDMETHOD(OnShowWindow)(BOOL) override { return S_OK; }
    STDMETHOD(RequestNewObjectLayout)() override { return E_NOTIMPL; }
    // IOleWindow
    STDMETHOD(GetWindow)(HWND* phwnd) override;
    STDMETHOD(ContextSensitiveHelp)(BOOL) override { return E_NOTIMPL; }
    // IOleInPlaceSite
    STDMETHOD(CanInPlaceActivate)() override { return S_OK; }
    STDMETHOD(OnInPlaceActivate)() override;
    STDMETHOD(OnUIActivate)() override;
    STDMETHOD(GetWindowContext)(IOleInPlaceFrame** frame, IOleInPlaceUIWindow** doc, LPRECT posRect,
                                LPRECT clipRect, LPOLEINPLACEFRAMEINFO info) override;
    STDMETHOD(Scroll)(SIZE) override { return E_NOTIMPL; }
    STDMETHOD(OnUIDeactivate)(BOOL) override;
    STDMETHOD(OnInPlaceDeactivate)() override;
    STDMETHOD(DiscardUndoState)() override { return S_OK; }
    STDMETHOD(DeactivateAndUndo)() override { return S_OK; }
    STDMETHOD(OnPosRectChange)(LPCRECT) override { return S_OK; }
    // IOleInPlaceSiteEx
    STDMETHOD(OnInPlaceActivateEx)(BOOL* noRedraw, DWORD flags) override;
    STDMETHOD(OnInPlaceDeactivateEx)(BOOL) override;
    STDMETHOD(RequestUIActivate)() override { return S_OK; }
    // IOleInPlaceSiteWindowless
    STDMETHOD(CanWindowlessActivate)() override { return S_OK; }
    STDMETHOD(GetCapture)() override { return S_FALSE; }
    STDMETHOD(SetCapture)(BOOL) override { return S_OK; }
    STDMETHOD(GetFocus)() override { return S_FALSE; }
    STDMETHOD(SetFocus)(BOOL) override { return S_OK; }
    STDMETHOD(GetDC)(LPCRECT, DWORD, HDC*) override { return E_NOTIMPL; }
    STDMETHOD(ReleaseDC)(HDC) override { return E_NOTIMPL; }
    STDMETHOD(InvalidateRect)(LPCRECT, BOOL) override;
    STDMETHOD(InvalidateRgn)(HRGN, BOOL) override { return S_OK; }
    STDMETHOD(ScrollRect)(INT, INT, LPCRECT, LPCRECT) override { return E_NOTIMPL; }
    STDMETHOD(AdjustRect)(LPRECT) override { return E_NOTIMPL; }
    STDMETHOD(OnDefWindowMessage)(UINT, WPARAM, LPARAM, LRESULT*) override { return S_FALSE; }

private:
    bool m_windowless;
    HWND m_parent;
    std::wstring m_url;
};

// HKLM\<unique test key> (32-bit view) with LastProPath = `program`, removed again.
class ProductKey
{
public:
    explicit ProductKey(const std::wstring& program);
    ~ProductKey();
    ProductKey(const ProductKey&) = delete;
    ProductKey& operator=(const ProductKey&) = delete;

    const std::wstring& Path() const noexcept { return m_key; }

private:
    std::wstring m_key;
};

// A key below HKLM that no one has made (for "no product").
std::wstring MissingProductKey();

// The test program's folder, with a trailing backslash.
std::wstring ProgramFolder();

// A VARIANT's text for messages: "VT_BSTR:..." or "vt=<n>".
std::wstring VariantText(const VARIANT& v);

} // namespace pagectl_test
