#include "platform/hubprobe/hubhost.h"

#include "platform/hubprobe/event_sink.h"
#include "testsupport/MessagePump.h"

#include "common/handles.h"

#include <atlcom.h>
#include <atlstr.h>


namespace hubhost
{

// ---------------------------------------------------------------------------
// Printing values.

namespace
{
const wchar_t* TypeName(VARTYPE vt)
{
    switch (vt & VT_TYPEMASK)
    {
    case VT_EMPTY: return L"VT_EMPTY";
    case VT_NULL: return L"VT_NULL";
    case VT_I2: return L"VT_I2";
    case VT_I4: return L"VT_I4";
    case VT_R4: return L"VT_R4";
    case VT_R8: return L"VT_R8";
    case VT_CY: return L"VT_CY";
    case VT_DATE: return L"VT_DATE";
    case VT_BSTR: return L"VT_BSTR";
    case VT_DISPATCH: return L"VT_DISPATCH";
    case VT_ERROR: return L"VT_ERROR";
    case VT_BOOL: return L"VT_BOOL";
    case VT_VARIANT: return L"VT_VARIANT";
    case VT_UNKNOWN: return L"VT_UNKNOWN";
    case VT_I1: return L"VT_I1";
    case VT_UI1: return L"VT_UI1";
    case VT_UI2: return L"VT_UI2";
    case VT_UI4: return L"VT_UI4";
    case VT_I8: return L"VT_I8";
    case VT_UI8: return L"VT_UI8";
    case VT_INT: return L"VT_INT";
    case VT_UINT: return L"VT_UINT";
    default: return L"VT_?";
    }
}
} // namespace

std::wstring FormatVariant(const VARIANT& v)
{
    std::wstring out = TypeName(v.vt);
    if (v.vt & VT_BYREF) out = L"VT_BYREF|" + out;
    if (v.vt & VT_ARRAY) out = L"VT_ARRAY|" + out;
    switch (v.vt)
    {
    case VT_EMPTY:
    case VT_NULL:
    case VT_DISPATCH:
    case VT_UNKNOWN:
        return out;
    case VT_BSTR:
        return out + L":" + (v.bstrVal ? std::wstring(v.bstrVal, ::SysStringLen(v.bstrVal)) : std::wstring());
    case VT_ERROR:
    {
        wchar_t text[16];
        swprintf(text, 16, L"0x%08lX", static_cast<unsigned long>(v.scode));
        return out + L":" + text;
    }
    default:
    {
        if (v.vt & (VT_BYREF | VT_ARRAY)) return out;
        CComVariant text;
        if (SUCCEEDED(::VariantChangeTypeEx(&text, const_cast<VARIANT*>(&v), LOCALE_INVARIANT, 0, VT_BSTR)))
            return out + L":" + (text.bstrVal ? text.bstrVal : L"");
        return out;
    }
    }
}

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
