// The update hub made in the test's own process (through refreshdesk_core),
// and a sink that records its events. The test sets the hub's test settings
// (refreshdesk::RefreshdeskTest()) before the first hub is made.
#pragma once

#include "refreshdesk/refreshdesk_settings.h"
#include "refreshdesk/update_core.h"

#include "atl/testing/dispatch_stub.h"
#include "common/tests/bus_test_util.h"

#include <functional>
#include <string>
#include <vector>

namespace refreshdesk_test
{

#if defined(DESKSHELL_HUB_TEST_HOOKS)
// Names of this process's own for the hubs made here (bus, order events,
// titles, mutexes), and the shell launches recorded and run; set before the
// first hub joins the bus.
inline void UseNamesOfThisProcess(refreshdesk::RefreshdeskTestSettings& s)
{
    s.bus = bustest::UniqueName(L"bus");
    s.orderPrefix = bustest::UniqueName(L"order");
    s.mainTitle = bustest::UniqueName(L"main");
    s.updateTitle = bustest::UniqueName(L"update");
    s.mainMutex = bustest::UniqueName(L"mainMutex");
    s.playerMutex = bustest::UniqueName(L"playerMutex");
    s.shellLog = bustest::TempPath(bustest::UniqueName(L"shell") + L".jsonl");
    s.shellRun = true;
}
#endif

class LocalHub
{
public:
    LocalHub()
    {
        hr = CComObject<CUpdateCore>::CreateInstance(&hub);
        if (hub) hub->AddRef();
    }
    ~LocalHub() { Release(); }
    LocalHub(const LocalHub&) = delete;
    LocalHub& operator=(const LocalHub&) = delete;

    // Lets the hub go now (its FinalRelease runs).
    void Release()
    {
        if (hub) hub->Release();
        hub = nullptr;
    }

    HRESULT hr = E_FAIL;
    CComObject<CUpdateCore>* hub = nullptr;
};

// Records each Notify: its name, and a line "<name>[ <p1>[ <p2>]]" with the
// integer parameters. `onEvent` runs inside the event, on the hub's thread.
class EventSink final : public atl_testing::DispatchStub
{
public:
    EventSink() : DispatchStub(DIID__IUpdateCoreEvents) {}
    STDMETHOD(Invoke)(DISPID, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*) override
    {
        if (params->cArgs != 3 || params->rgvarg[2].vt != VT_BSTR) return E_INVALIDARG;
        const std::wstring name = params->rgvarg[2].bstrVal ? params->rgvarg[2].bstrVal : L"";
        std::wstring line = name;
        for (int i = 1; i >= 0; --i)
            if (params->rgvarg[i].vt == VT_I4) line += L" " + std::to_wstring(params->rgvarg[i].lVal);
        names.push_back(name);
        lines.push_back(line);
        if (onEvent) onEvent(name);
        return S_OK;
    }

    size_t Count(const std::wstring& name) const
    {
        size_t n = 0;
        for (const std::wstring& seen : names) n += seen == name ? 1 : 0;
        return n;
    }

    std::vector<std::wstring> names;
    std::vector<std::wstring> lines;
    std::function<void(const std::wstring&)> onEvent;
};

// A sink advised to a hub for as long as this object lives.
class Advised
{
public:
    Advised(CUpdateCore& hub, EventSink& sink)
    {
        CComQIPtr<IConnectionPointContainer> container(static_cast<IUpdateCore*>(&hub));
        if (container && container->FindConnectionPoint(DIID__IUpdateCoreEvents, &m_point) == S_OK)
            ok = m_point->Advise(&sink, &m_cookie) == S_OK;
    }
    ~Advised()
    {
        if (ok) m_point->Unadvise(m_cookie);
    }
    Advised(const Advised&) = delete;
    Advised& operator=(const Advised&) = delete;

    bool ok = false;

private:
    CComPtr<IConnectionPoint> m_point;
    DWORD m_cookie = 0;
};

} // namespace refreshdesk_test
