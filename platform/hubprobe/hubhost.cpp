#include "platform/hubprobe/hubhost.h"

#include "platform/hubprobe/event_sink.h"
#include "testsupport/MessagePump.h"

#include "common/handles.h"

#include <atlcom.h>
#include <atlstr.h>


namespace hubhost
{

// ---------------------------------------------------------------------------
// The recording sink.

class RecordingSink final : public EventSinkBase
{
public:
    explicit RecordingSink(const IID& events) : EventSinkBase(events) {}

    STDMETHOD(Invoke)(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*) override
    {
        if (id != 1) return DISP_E_MEMBERNOTFOUND;
        if (!params || params->cArgs < 1 || params->cArgs > 3) return DISP_E_BADPARAMCOUNT;
        try
        {
            // Last argument first: rgvarg[cArgs-1] is the name.
            RecordedEvent e;
            const VARIANT& name = params->rgvarg[params->cArgs - 1];
            if (name.vt == VT_BSTR && name.bstrVal) e.name.assign(name.bstrVal, ::SysStringLen(name.bstrVal));
            if (params->cArgs >= 2) e.param1 = params->rgvarg[params->cArgs - 2];
            if (params->cArgs >= 3) e.param2 = params->rgvarg[0];
            e.thread = ::GetCurrentThreadId();
            events.push_back(std::move(e));
            return S_OK;
        }
        catch (...)
        {
            return E_OUTOFMEMORY;
        }
    }

    std::vector<RecordedEvent> events;
};

// ---------------------------------------------------------------------------
// Hosting.

HubHost::HubHost() = default;

HubHost::~HubHost()
{
    Unload();
}

HRESULT HubHost::Create(const CLSID& clsid)
{
    HRESULT hr = m_client.Create(clsid);
    if (FAILED(hr)) return hr;
    // The hubs' class information names the event interface.
    CComQIPtr<IProvideClassInfo2> info(m_client.Object());
    if (!info) return E_NOINTERFACE;
    IID events = IID_NULL;
    hr = info->GetGUID(GUIDKIND_DEFAULT_SOURCE_DISP_IID, &events);
    if (FAILED(hr)) return hr;
    if (m_sink) m_sink->Release();
    m_sink = new RecordingSink(events);
    m_sink->AddRef();
    return m_client.Advise(m_sink);
}

const std::vector<RecordedEvent>& HubHost::Events() const
{
    static const std::vector<RecordedEvent> none;
    return m_sink ? m_sink->events : none;
}

void HubHost::ClearEvents()
{
    if (m_sink) m_sink->events.clear();
}

bool HubHost::WaitEvent(const std::wstring& name, DWORD timeoutMs, size_t from)
{
    return testsupport::PumpUntil(
        [&] {
            const auto& events = Events();
            for (size_t i = from; i < events.size(); ++i)
                if (events[i].name == name) return true;
            return false;
        },
        timeoutMs);
}

void HubHost::Unload()
{
    m_client.Unload();
    if (m_sink)
    {
        m_sink->Release();
        m_sink = nullptr;
    }
}

// ---------------------------------------------------------------------------
// Test registration.

bool InSandboxedWinePrefix()
{
    HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    const bool wine = ntdll && ::GetProcAddress(ntdll, "wine_get_version");
    return wine && ::GetLogicalDrives() == (1u << 2);
}

namespace
{
LONG SetText(HKEY root, const std::wstring& subkey, const wchar_t* name, const std::wstring& value)
{
    common::unique_hkey key;
    LONG rc = ::RegCreateKeyExW(root, subkey.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, key.put(), nullptr);
    if (rc != ERROR_SUCCESS) return rc;
    return ::RegSetValueExW(key.get(), name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                            static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
}

std::wstring GuidText(const GUID& guid)
{
    wchar_t text[40] = {};
    ::StringFromGUID2(guid, text, 40);
    return text;
}

const wchar_t kClasses[] = L"Software\\Classes\\";
} // namespace

HRESULT RegisterTestClass(const std::wstring& dll, const CLSID& clsid, const std::wstring& progId)
{
    if (!InSandboxedWinePrefix()) return E_ACCESSDENIED;
    if (progId.empty() || progId.find_first_of(L"\\/\r\n") != std::wstring::npos) return E_INVALIDARG;
    const std::wstring id = GuidText(clsid);
    const std::wstring classKey = kClasses + std::wstring(L"CLSID\\") + id;
    LONG rc = SetText(HKEY_LOCAL_MACHINE, classKey, nullptr, progId);
    if (rc == ERROR_SUCCESS) rc = SetText(HKEY_LOCAL_MACHINE, classKey + L"\\InprocServer32", nullptr, dll);
    if (rc == ERROR_SUCCESS)
        rc = SetText(HKEY_LOCAL_MACHINE, classKey + L"\\InprocServer32", L"ThreadingModel", L"Apartment");
    if (rc == ERROR_SUCCESS) rc = SetText(HKEY_LOCAL_MACHINE, classKey + L"\\ProgID", nullptr, progId);
    if (rc == ERROR_SUCCESS) rc = SetText(HKEY_LOCAL_MACHINE, kClasses + progId, nullptr, progId);
    if (rc == ERROR_SUCCESS) rc = SetText(HKEY_LOCAL_MACHINE, kClasses + progId + L"\\CLSID", nullptr, id);
    if (rc != ERROR_SUCCESS)
    {
        UnregisterTestClass(clsid, progId);
        return HRESULT_FROM_WIN32(rc);
    }
    return S_OK;
}

HRESULT UnregisterTestClass(const CLSID& clsid, const std::wstring& progId)
{
    if (!InSandboxedWinePrefix()) return E_ACCESSDENIED;
    if (progId.empty() || progId.find_first_of(L"\\/\r\n") != std::wstring::npos) return E_INVALIDARG;
    ::RegDeleteTreeW(HKEY_LOCAL_MACHINE, (kClasses + std::wstring(L"CLSID\\") + GuidText(clsid)).c_str());
    ::RegDeleteTreeW(HKEY_LOCAL_MACHINE, (kClasses + progId).c_str());
    return S_OK;
}

} // namespace hubhost
