// hubhost: hosts a hub object the way the UI engine does, for tests and for the
// hubprobe tool. It loads the hub library by path (no registry), creates the
// object through its class factory on the calling STA thread, advises a sink
// that records every Notify, and calls `call` and PreTranslateMessage.
#pragma once

#include <atlbase.h>
#include <ocidl.h>

#include "common/com_init.h"

#include <functional>
#include <string>
#include <vector>

namespace hubhost
{

// COM on the calling thread as a single-threaded apartment.
typedef common::ScopedComInit ComApartment;

struct RecordedEvent
{
    std::wstring name; // whole, embedded zeros included
    CComVariant param1;
    CComVariant param2;
    DWORD thread = 0;
};

// "VT_EMPTY", "VT_I4:2", "VT_BSTR:text" ... as hubprobe prints them.
std::wstring FormatVariant(const VARIANT& v);

// The dual interface's first two members after IDispatch, as every hub's
// interface lays them out (call is DISPID 1, PreTranslateMessage DISPID 2).
struct IHubDual : public IDispatch
{
    virtual HRESULT STDMETHODCALLTYPE call(BSTR method, VARIANT param1, VARIANT param2, VARIANT* result) = 0;
    virtual HRESULT STDMETHODCALLTYPE PreTranslateMessage(LONG_PTR lMsg, VARIANT* result) = 0;
};

class RecordingSink;

class HubHost
{
public:
    HubHost();
    ~HubHost();
    HubHost(const HubHost&) = delete;
    HubHost& operator=(const HubHost&) = delete;

    // LoadLibraryExW with LOAD_WITH_ALTERED_SEARCH_PATH.
    HRESULT Load(const std::wstring& dllPath);
    // DllGetClassObject + CreateInstance, the default source interface from
    // IProvideClassInfo2 and an advised recording sink; `call` must be DISPID 1.
    HRESULT Create(const CLSID& clsid);

    // `call` through IDispatch by name with only the arguments given (0 to 2), so
    // that missing optional ones take the type library's path. A failing HRESULT
    // that the type library turned into an exception is answered as it was.
    HRESULT Call(const std::wstring& word, const std::vector<CComVariant>& args, VARIANT* result);
    HRESULT Call(BSTR word, const std::vector<CComVariant>& args, VARIANT* result);
    // `call` through the vtable of the hub's default interface.
    HRESULT CallVtable(BSTR word, const VARIANT& param1, const VARIANT& param2, VARIANT* result);
    // PreTranslateMessage through the vtable, with the record's address.
    HRESULT PreTranslate(const MSG* msg, VARIANT* result);

    const std::vector<RecordedEvent>& Events() const;
    void ClearEvents();
    // Pumps until an event of that name arrived after index `from`.
    bool WaitEvent(const std::wstring& name, DWORD timeoutMs, size_t from = 0);

    IDispatch* Object() const { return m_disp; }
    IHubDual* Dual() const { return m_dual; }
    HMODULE Module() const { return m_module; }
    const IID& EventsIid() const { return m_events; }

    // Unadvises the recording sink; the events so far stay readable.
    void Unadvise();
    // Unadvises and releases the object (the library stays loaded).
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
    RecordingSink* m_sink = nullptr;
};

// `call` through IDispatch by name (as HubHost::Call) on any object.
HRESULT DispatchCall(IDispatch* disp, BSTR word, const std::vector<CComVariant>& args, VARIANT* result);

// Registers a class for a test: HKLM\Software\Classes CLSID\{clsid}
// (InprocServer32 = dll, ThreadingModel Apartment, ProgID) and <progid>\CLSID.
// Refused (E_ACCESSDENIED) outside a sandboxed Wine prefix with drive C: only.
HRESULT RegisterTestClass(const std::wstring& dll, const CLSID& clsid, const std::wstring& progId);
HRESULT UnregisterTestClass(const CLSID& clsid, const std::wstring& progId);
bool InSandboxedWinePrefix();

} // namespace hubhost
