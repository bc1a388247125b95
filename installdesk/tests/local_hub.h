// The installer hub in the test's own process: an event sink and one hub
// object with it.
#pragma once

#include "installdesk/setup_core.h"

#include "atl/testing/dispatch_stub.h"

#include <string>
#include <vector>

namespace installdesk_test
{

struct Event
{
    std::wstring name;
    CComVariant p1;
    CComVariant p2;
};

class Sink final : public atl_testing::DispatchStub
{
public:
    Sink() : DispatchStub(DIID__ISetupCoreEvents) {}
    STDMETHOD(Invoke)(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*) override
    {
        if (id != 1 || params->cArgs != 3) return DISP_E_BADPARAMCOUNT;
        events.push_back({params->rgvarg[2].bstrVal, params->rgvarg[1], params->rgvarg[0]});
        return S_OK;
    }
    std::vector<std::wstring> Names() const
    {
        std::vector<std::wstring> out;
        for (const Event& e : events) out.push_back(e.name);
        return out;
    }
    std::vector<Event> events;
};

// One hub object of this process with a sink, released at the end of the scope.
class LocalHub
{
public:
    LocalHub()
    {
        hr = CComObject<CSetupCore>::CreateInstance(&hub);
        if (!hub) return;
        hub->AddRef();
        CComQIPtr<IConnectionPointContainer> container(static_cast<ISetupCore*>(hub));
        if (container) container->FindConnectionPoint(DIID__ISetupCoreEvents, &point);
        if (point) point->Advise(&sink, &cookie);
    }
    ~LocalHub() { Release(); }
    LocalHub(const LocalHub&) = delete;
    LocalHub& operator=(const LocalHub&) = delete;

    void Release()
    {
        if (point) point->Unadvise(cookie);
        point.Release();
        if (hub) hub->Release();
        hub = nullptr;
    }

    HRESULT Call(const wchar_t* word, const VARIANT& p1 = hub::EmptyArg(), VARIANT* result = nullptr)
    {
        return hub->call(CComBSTR(word), p1, hub::EmptyArg(), result);
    }

    HRESULT hr = E_FAIL;
    CComObject<CSetupCore>* hub = nullptr;
    CComPtr<IConnectionPoint> point;
    DWORD cookie = 0;
    Sink sink;
};

} // namespace installdesk_test
