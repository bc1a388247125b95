// Shared pieces of the environment hub's tests: the hub in the test's own
// process with a sink that records its events, a product tree that plays the
// host program's folder, and the hub's test settings of this process.
//
// Every case runs in a process of its own (the hub keeps process-wide state:
// RunLib, the VBOXINITED event, the statistics reporter), so a case puts its
// settings in place once, before its first hub, and never restores them.
#pragma once

#include "probedesk/environ_mgr.h"
#include "probedesk/probedesk_settings.h"

#include "atl/testing/dispatch_stub.h"
#include "common/com_init.h"
#include "common/msi_product.h"
#include "testsupport/FixtureTree.h"
#include "testsupport/MessagePump.h"

#include <atlconv.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace probedesk_test
{

const wchar_t kClsidText[] = L"{97334126-D80B-418C-92F4-CAE56A15D9CF}";

struct Event
{
    std::wstring name;
    CComVariant param1;
    CComVariant param2;
    DWORD thread = 0;
};

// Records every Notify, with the thread it arrived on.
class Sink final : public atl_testing::DispatchStub
{
public:
    Sink() : DispatchStub(DIID__IEnvironMgrEvents) {}
    STDMETHOD(Invoke)(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*) override
    {
        if (id != 1 || !params || params->cArgs != 3) return DISP_E_BADPARAMCOUNT;
        Event e;
        e.name = params->rgvarg[2].bstrVal ? params->rgvarg[2].bstrVal : L"";
        e.param1 = params->rgvarg[1];
        e.param2 = params->rgvarg[0];
        e.thread = ::GetCurrentThreadId();
        events.push_back(e);
        return S_OK;
    }
    std::vector<Event> events;
};

// A missing optional argument, as a script's call without it passes it.
inline VARIANT Missing()
{
    VARIANT v;
    v.vt = VT_ERROR;
    v.scode = DISP_E_PARAMNOTFOUND;
    return v;
}

// One hub of this process, with the sink advised; released at the end of the
// scope (or by Release).
class LocalHub
{
public:
    LocalHub()
    {
        hr = CComObject<CEnvironMgr>::CreateInstance(&hub);
        if (FAILED(hr)) return;
        hub->AddRef();
        CComQIPtr<IConnectionPointContainer> container(static_cast<IEnvironMgr*>(hub));
        if (container) container->FindConnectionPoint(DIID__IEnvironMgrEvents, &m_point);
        hr = m_point ? m_point->Advise(&sink, &m_cookie) : E_NOINTERFACE;
    }
    ~LocalHub() { Release(); }
    LocalHub(const LocalHub&) = delete;
    LocalHub& operator=(const LocalHub&) = delete;

    HRESULT Call(const wchar_t* word, const VARIANT& param1 = Missing(), const VARIANT& param2 = Missing(),
                 VARIANT* result = nullptr)
    {
        CComVariant ignored;
        CComBSTR text(word);
        return hub->call(text, param1, param2, result ? result : &ignored);
    }

    // Pumps until `count` events of that name have arrived.
    bool WaitEvents(const std::wstring& name, size_t count, DWORD timeoutMs)
    {
        return testsupport::PumpUntil([&] { return Named(name).size() >= count; }, timeoutMs);
    }
    bool WaitEvent(const std::wstring& name, DWORD timeoutMs) { return WaitEvents(name, 1, timeoutMs); }

    std::vector<Event> Named(const std::wstring& name) const
    {
        std::vector<Event> found;
        for (const Event& e : sink.events)
            if (e.name == name) found.push_back(e);
        return found;
    }
    // "<name> <p1> <p2>" of every event, in order (integers and texts only).
    std::vector<std::wstring> Lines() const
    {
        std::vector<std::wstring> lines;
        for (const Event& e : sink.events) lines.push_back(e.name + L" " + Text(e.param1) + L" " + Text(e.param2));
        return lines;
    }

    // Lets go of the hub as a host that simply drops it: the sink stays
    // advised, so anything delivered afterwards would still reach it.
    void Drop()
    {
        m_point.Release();
        if (hub) hub->Release();
        hub = nullptr;
    }

    void Release()
    {
        if (m_point)
        {
            m_point->Unadvise(m_cookie);
            m_point.Release();
        }
        if (hub) hub->Release();
        hub = nullptr;
    }

    static std::wstring Text(const VARIANT& v)
    {
        if (v.vt == VT_I4) return std::to_wstring(v.lVal);
        if (v.vt == VT_BSTR) return v.bstrVal ? v.bstrVal : L"";
        if (v.vt == VT_EMPTY) return L"<empty>";
        return L"<vt " + std::to_wstring(v.vt) + L">";
    }

    HRESULT hr = E_FAIL;
    CComObject<CEnvironMgr>* hub = nullptr;
    Sink sink;

private:
    CComPtr<IConnectionPoint> m_point;
    DWORD m_cookie = 0;
};

// A product tree whose Program folder plays the host program's folder (the
// host "Deskshell.exe" lies there) and the hub's own.
class EnvironTree : public testsupport::FixtureTree
{
public:
    EnvironTree() : FixtureTree(L"probedesk") {}
    std::wstring Host() const { return Program() + L"Deskshell.exe"; }
    std::wstring RunLib() const { return Root() + L"RunLib\\"; }
};

// This process's hub settings (the test build's PROBEDESK_TEST_SETTINGS).
inline probedesk::ProbedeskTestSettings& Settings()
{
    return probedesk::ProbedeskTest();
}

// The tree becomes the host's and the module's folder.
inline void UseTree(const EnvironTree& tree)
{
    Settings().hostPath = tree.Host();
    Settings().moduleFolder = tree.Program();
}

// Puts the common keys of Settings() in place again (the first hub does it
// once by itself).
inline void ApplyCommonKeys()
{
    maindesk::test::ApplyCommonTestSettings(probedesk::kTestSettingsVariable, Settings());
}

// The product codes that MsiEnumProductsW lists from now on: the list
// answered, which the test fills.
inline std::vector<std::wstring>& ListProducts()
{
    static std::vector<std::wstring> codes;
    struct Fake
    {
        static UINT WINAPI Enum(DWORD index, LPWSTR code)
        {
            if (index >= codes.size()) return ERROR_NO_MORE_ITEMS;
            ::lstrcpynW(code, codes[index].c_str(), 39);
            return ERROR_SUCCESS;
        }
    };
    common::SetMsiEnumProductsForTest(&Fake::Enum);
    return codes;
}

inline std::string Narrow(const std::wstring& text)
{
    return std::string(CW2A(text.c_str(), CP_UTF8));
}

inline std::wstring Built(const wchar_t* name)
{
    wchar_t path[MAX_PATH] = {};
    ::GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring folder(path);
    return folder.substr(0, folder.find_last_of(L'\\') + 1) + name;
}

} // namespace probedesk_test
