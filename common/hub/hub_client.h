// HubClient: the hosting side of a hub, as the UI engine and the game library
// hub's bridge use one: load the hub library by path (no registry), create the
// hub on the calling STA thread, optionally advise a Notify sink, call `call`
// with zero to two arguments, and unadvise and release in the right order.
//
//   hub::HubClient client;
//   HRESULT hr = client.Load(folder + L"Guestdesk.dll");
//   if (SUCCEEDED(hr)) hr = client.Create(CLSID_GuestdeskHub);
//   if (SUCCEEDED(hr)) hr = client.Advise(sink);        // optional; sink gets Invoke(DISPID 1, ...)
//   if (SUCCEEDED(hr)) hr = client.Call(L"INIT", {CComVariant(folder)}, &result);
//
// The destructor unadvises and releases the hub; the library stays loaded
// unless Unload is called (workers of the hub may still run in it).
#pragma once

#include <atlbase.h>
#include <ocidl.h>

#include <string>
#include <vector>

namespace hub
{

// The dual interface's first two members after IDispatch, as every hub's
// interface lays them out (call is DISPID 1, PreTranslateMessage DISPID 2).
struct IHubDual : public IDispatch
{
    virtual HRESULT STDMETHODCALLTYPE call(BSTR method, VARIANT param1, VARIANT param2, VARIANT* result) = 0;
    virtual HRESULT STDMETHODCALLTYPE PreTranslateMessage(LONG_PTR lMsg, VARIANT* result) = 0;
};

// `call` through IDispatch by name with only the arguments given (0 to 2), so
// that missing optional ones take the type library's path. A failing HRESULT
// that the type library turned into an exception is answered as it was.
HRESULT DispatchCall(IDispatch* disp, BSTR word, const std::vector<CComVariant>& args, VARIANT* result);

class HubClient
{
public:
    HubClient() = default;
    ~HubClient();
    HubClient(const HubClient&) = delete;
    HubClient& operator=(const HubClient&) = delete;

    // LoadLibraryExW with LOAD_WITH_ALTERED_SEARCH_PATH (the library's own folder
    // first for its dependencies); a full path is expected.
    HRESULT Load(const std::wstring& dllPath);
    // The hub through the library's class factory (common::CreateInstanceFromModule),
    // with its default dual interface from the class information. `call` must be
    // DISPID 1.
    HRESULT Create(const CLSID& clsid);
    // Hosts an object made elsewhere (common::CoCreateInstanceFromDll, a
    // script): `call` by name and the event sink work on any IDispatch; the
    // vtable routes (CallVtable, PreTranslate) stay unavailable.
    HRESULT Attach(IDispatch* object);
    // The event interface, which a sink must answer before it is advised: the
    // default source interface from IProvideClassInfo2, else the first
    // connection point's. Found once; EventsIid() holds it afterwards.
    HRESULT FindEventInterface();
    // Advises `sink` on the event interface (FindEventInterface).
    HRESULT Advise(IUnknown* sink);

    HRESULT Call(const std::wstring& word, const std::vector<CComVariant>& args, VARIANT* result);
    HRESULT Call(const wchar_t* word, const std::vector<CComVariant>& args, VARIANT* result)
    {
        return word ? Call(std::wstring(word), args, result) : CallBstr(nullptr, args, result);
    }
    // The word as a BSTR of its own (embedded zeros kept; null allowed).
    HRESULT CallBstr(BSTR word, const std::vector<CComVariant>& args, VARIANT* result);
    // `call` through the vtable of the hub's default interface.
    HRESULT CallVtable(BSTR word, const VARIANT& param1, const VARIANT& param2, VARIANT* result);
    // PreTranslateMessage through the vtable, with the record's address.
    HRESULT PreTranslate(const MSG* msg, VARIANT* result);

    IDispatch* Object() const { return m_disp; }
    IHubDual* Dual() const { return m_dual; }
    HMODULE Module() const { return m_module; }
    // The event interface, once advised or found (IID_NULL before).
    const IID& EventsIid() const { return m_events; }

    // Unadvises the sink, if one is advised.
    void Unadvise();
    // Unadvises and releases the hub (the library stays loaded).
    void Release();
    // Release() and FreeLibrary.
    void Unload();

private:
    HMODULE m_module = nullptr;
    CComPtr<IDispatch> m_disp;
    CComPtr<IHubDual> m_dual;
    CComPtr<IConnectionPoint> m_point;
    DWORD m_cookie = 0;
    IID m_events = IID_NULL;
};

} // namespace hub
