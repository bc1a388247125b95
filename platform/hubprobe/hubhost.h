// hubhost: hosts a hub object the way the UI engine does, for tests and for the
// hubprobe tool: the shipped hub::HubClient (load by path, create, advise, call)
// with a sink that records every Notify, and the tests' registration helpers.
#pragma once

#include <atlbase.h>
#include <ocidl.h>

#include "common/com_init.h"
#include "common/hub/hub_client.h"
#include "platform/hubprobe/variant_text.h"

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

using hub::IHubDual;

class RecordingSink;

class HubHost
{
public:
    HubHost();
    ~HubHost();
    HubHost(const HubHost&) = delete;
    HubHost& operator=(const HubHost&) = delete;

    // hub::HubClient::Load.
    HRESULT Load(const std::wstring& dllPath) { return m_client.Load(dllPath); }
    // hub::HubClient::Create, then an advised recording sink.
    HRESULT Create(const CLSID& clsid);

    HRESULT Call(const std::wstring& word, const std::vector<CComVariant>& args, VARIANT* result)
    {
        return m_client.Call(word, args, result);
    }
    HRESULT Call(BSTR word, const std::vector<CComVariant>& args, VARIANT* result)
    {
        return m_client.CallBstr(word, args, result);
    }
    HRESULT CallVtable(BSTR word, const VARIANT& param1, const VARIANT& param2, VARIANT* result)
    {
        return m_client.CallVtable(word, param1, param2, result);
    }
    HRESULT PreTranslate(const MSG* msg, VARIANT* result) { return m_client.PreTranslate(msg, result); }

    const std::vector<RecordedEvent>& Events() const;
    void ClearEvents();
    // Pumps until an event of that name arrived after index `from`.
    bool WaitEvent(const std::wstring& name, DWORD timeoutMs, size_t from = 0);

    IDispatch* Object() const { return m_client.Object(); }
    IHubDual* Dual() const { return m_client.Dual(); }
    HMODULE Module() const { return m_client.Module(); }
    const IID& EventsIid() const { return m_client.EventsIid(); }

    // Unadvises the recording sink; the events so far stay readable.
    void Unadvise() { m_client.Unadvise(); }
    // Unadvises and releases the object (the library stays loaded).
    void Release() { m_client.Release(); }
    // Release() and FreeLibrary.
    void Unload();

private:
    hub::HubClient m_client;
    RecordingSink* m_sink = nullptr;
};

// `call` through IDispatch by name (as HubHost::Call) on any object.
using hub::DispatchCall;

// A missing optional argument, as a script's call without it passes it.
inline VARIANT Missing()
{
    VARIANT v;
    ::VariantInit(&v);
    v.vt = VT_ERROR;
    v.scode = DISP_E_PARAMNOTFOUND;
    return v;
}

// Registers a class for a test: HKLM\Software\Classes CLSID\{clsid}
// (InprocServer32 = dll, ThreadingModel Apartment, ProgID) and <progid>\CLSID.
// Refused (E_ACCESSDENIED) outside a sandboxed Wine prefix with drive C: only.
HRESULT RegisterTestClass(const std::wstring& dll, const CLSID& clsid, const std::wstring& progId);
HRESULT UnregisterTestClass(const CLSID& clsid, const std::wstring& progId);
bool InSandboxedWinePrefix();

} // namespace hubhost
