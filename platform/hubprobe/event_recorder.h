// A recording event sink for a hub object held in the test's own process:
// advised on the hub's event interface, it keeps every Notify with the thread
// it arrived on.
#pragma once

#include "atl/testing/dispatch_stub.h"
#include "platform/hubprobe/variant_text.h"

#include <atlbase.h>

#include <initializer_list>
#include <string>
#include <vector>

namespace hubhost
{

struct SinkEvent
{
    std::wstring name;
    CComVariant param1;
    CComVariant param2;
    DWORD thread = 0;

    // "Name p1 p2" with the arguments as hubprobe prints them ("VT_I4:2").
    std::wstring Line() const { return name + L" " + FormatVariant(param1) + L" " + FormatVariant(param2); }
};

class EventRecorder : public atl_testing::DispatchStub
{
public:
    explicit EventRecorder(const IID& events) : DispatchStub(events) {}
    STDMETHOD(Invoke)(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*) override
    {
        if (id != 1 || params->cArgs != 3) return DISP_E_BADPARAMCOUNT;
        const VARIANT& name = params->rgvarg[2];
        events.push_back({name.bstrVal ? std::wstring(name.bstrVal, ::SysStringLen(name.bstrVal)) : std::wstring(),
                          CComVariant(params->rgvarg[1]), CComVariant(params->rgvarg[0]), ::GetCurrentThreadId()});
        return S_OK;
    }

    std::vector<SinkEvent> events;

    // The lines of the events with one of these names (every event when none
    // is given), in order.
    std::vector<std::wstring> Lines(std::initializer_list<const wchar_t*> names = {}) const
    {
        std::vector<std::wstring> lines;
        for (const SinkEvent& e : events)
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
        for (const SinkEvent& e : events) n += e.name == name;
        return n;
    }
    void Clear() { events.clear(); }
};

} // namespace hubhost
