// The hub class in the test's own process (gamedesk_core): one object with a
// recording event sink, released at the end of the scope.
#pragma once

#include "gamedesk/app_mgr.h"

#include "atl/testing/dispatch_stub.h"
#include "platform/hubprobe/hubhost.h"

#include <initializer_list>
#include <string>
#include <vector>

namespace gamedesk_test
{

struct Event
{
    std::wstring name;
    CComVariant param1;
    CComVariant param2;
    DWORD thread = 0;

    // "Name p1 p2" with the arguments as hubprobe prints them ("VT_I4:2").
    std::wstring Line() const
    {
        return name + L" " + hubhost::FormatVariant(param1) + L" " + hubhost::FormatVariant(param2);
    }
};

// Records every Notify it receives and the thread it ran on.
class EventRecorder final : public atl_testing::DispatchStub
{
public:
    EventRecorder() : DispatchStub(DIID__IAppMgrEvents) {}
    STDMETHOD(Invoke)(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*) override
    {
        if (id != 1 || params->cArgs != 3) return DISP_E_BADPARAMCOUNT;
        const VARIANT& name = params->rgvarg[2];
        events.push_back({name.bstrVal ? std::wstring(name.bstrVal, ::SysStringLen(name.bstrVal)) : std::wstring(),
                          CComVariant(params->rgvarg[1]), CComVariant(params->rgvarg[0]), ::GetCurrentThreadId()});
        return S_OK;
    }

    std::vector<Event> events;

    // The lines of the events with one of these names (all when none), in order.
    std::vector<std::wstring> Lines(std::initializer_list<const wchar_t*> names = {}) const
    {
        std::vector<std::wstring> lines;
        for (const Event& e : events)
        {
            bool wanted = names.size() == 0;
            for (const wchar_t* n : names) wanted = wanted || e.name == n;
            if (wanted) lines.push_back(e.Line());
        }
        return lines;
    }
    size_t Count(const wchar_t* name) const
    {
        size_t n = 0;
        for (const Event& e : events) n += e.name == name;
        return n;
    }
    void Clear() { events.clear(); }
};

class LocalHub
{
public:
    LocalHub()
    {
        hr = CComObject<gamedesk::CAppMgr>::CreateInstance(&hub);
        if (!hub) return;
        hub->AddRef();
        CComQIPtr<IConnectionPointContainer> container(static_cast<IAppMgr*>(hub));
        if (container && SUCCEEDED(container->FindConnectionPoint(DIID__IAppMgrEvents, &m_point)))
            m_point->Advise(&sink, &m_cookie);
    }
    ~LocalHub()
    {
        if (m_point && m_cookie) m_point->Unadvise(m_cookie);
        m_point.Release();
        if (hub) hub->Release();
    }
    LocalHub(const LocalHub&) = delete;
    LocalHub& operator=(const LocalHub&) = delete;

    HRESULT Call(const wchar_t* word, const VARIANT& param1 = hubhost::Missing(),
                 const VARIANT& param2 = hubhost::Missing(), VARIANT* result = nullptr)
    {
        return hub->call(CComBSTR(word), param1, param2, result);
    }
    HRESULT SetProDir(const std::wstring& folder) { return Call(L"SETPRODIR", CComVariant(folder.c_str())); }

    HRESULT hr = E_FAIL;
    CComObject<gamedesk::CAppMgr>* hub = nullptr;
    EventRecorder sink;

private:
    CComPtr<IConnectionPoint> m_point;
    DWORD m_cookie = 0;
};

} // namespace gamedesk_test
