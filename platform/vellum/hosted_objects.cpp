#include "platform/vellum/hosted_objects.h"

#include <atlstr.h>

#include "common/class_loader.h"
#include "common/hub/hub_args.h"
#include "common/path_guard.h"
#include "platform/hubprobe/event_sink.h"
#include "platform/hubprobe/variant_text.h"
#include "platform/vellum/script_values.h"
#include "platform/vellum/skin_run.h"
#include "platform/vellum/transcript.h"

namespace vellum
{

// Stays bound to one object's event interface; each Invoke is one event
// (Notify's shape: name, then up to two values).
class EventSink : public hubhost::EventSinkBase
{
public:
    EventSink(const IID& events, HostedObjects* owner, std::wstring alias)
        : EventSinkBase(events), m_owner(owner), m_alias(std::move(alias))
    {
    }

    void SetHandler(IDispatch* handler) { m_handler = handler; }
    void Detach()
    {
        m_owner = nullptr;
        m_handler.Release();
    }

    STDMETHOD(Invoke)(DISPID, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*) override
    {
        if (!m_owner) return S_OK;
        // Held through the call: the handler may advise another one meanwhile.
        CComPtr<IDispatch> handler = m_handler;
        HostedObjects* owner = m_owner;
        return ATL::AtlGuarded([&] { return owner->OnEvent(m_alias, params, handler); });
    }

private:
    HostedObjects* m_owner;
    std::wstring m_alias;
    CComPtr<IDispatch> m_handler;
};

namespace
{
// Names kept per alias for waitEvent; the oldest go first beyond this.
constexpr size_t kMaxPendingEvents = 4096;

bool SameObject(IUnknown* a, IUnknown* b)
{
    CComPtr<IUnknown> ia, ib;
    if (a) a->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&ia));
    if (b) b->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&ib));
    return ia && ia == ib.p;
}

bool ConvertsToOne(const VARIANT& v)
{
    CComVariant number;
    return SUCCEEDED(::VariantChangeType(&number, const_cast<VARIANT*>(&v), 0, VT_I4)) && number.lVal == 1;
}
} // namespace

HostedObjects::HostedObjects(SkinRun& run) : m_run(run), m_thread(::GetCurrentThreadId()) {}

HostedObjects::~HostedObjects()
{
    ReleaseAll();
}

HostedObjects::Entry* HostedObjects::Find(IDispatch* object)
{
    for (auto& entry : m_entries)
        if (SameObject(entry->object, object)) return entry.get();
    return nullptr;
}

std::wstring HostedObjects::AliasOf(IDispatch* object)
{
    Entry* entry = Find(object);
    return entry ? entry->alias : std::wstring(L"?");
}

HRESULT HostedObjects::Create(const std::wstring& library, const std::wstring& clsidText, const std::wstring& alias,
                              const std::wstring& root, IDispatch** object)
{
    *object = nullptr;
    CComPtr<IDispatch> created;
    ATL::CStringW path;
    CLSID clsid = {};
    HRESULT hr = S_OK;
    if (!common::JoinUnderRoot(root.c_str(), library.c_str(), path))
        hr = E_INVALIDARG;
    else if (clsidText.size() != 38 || FAILED(::IIDFromString(clsidText.c_str(), &clsid)))
        hr = E_INVALIDARG;
    else
        hr = common::CoCreateInstanceFromDll(path, clsid, IID_IDispatch, reinterpret_cast<void**>(&created));
    if (SUCCEEDED(hr) && !created) hr = E_NOINTERFACE;
    m_run.Record(L"create " + alias + L" " + library + L" " + clsidText + L" -> " + HexCode(hr));
    if (FAILED(hr)) return hr;

    auto entry = std::make_unique<Entry>();
    entry->alias = alias;
    entry->object = created;
    entry->created = true;
    LPOLESTR name = const_cast<LPOLESTR>(L"PreTranslateMessage");
    DISPID id = DISPID_UNKNOWN;
    if (SUCCEEDED(created->GetIDsOfNames(IID_NULL, &name, 1, LOCALE_USER_DEFAULT, &id))) entry->preTranslate = id;
    entry->client.Attach(created);
    m_entries.push_back(std::move(entry));
    *object = created.Detach();
    return S_OK;
}

HRESULT HostedObjects::Advise(IDispatch* object, IDispatch* handler)
{
    if (!object) return E_INVALIDARG;
    Entry* entry = Find(object);
    if (!entry)
    {
        // An object the script got elsewhere (an event, a call's result).
        auto added = std::make_unique<Entry>();
        added->alias = L"?";
        added->object = object;
        added->client.Attach(object);
        entry = added.get();
        m_entries.push_back(std::move(added));
    }
    if (entry->sink)
    {
        entry->sink->SetHandler(handler);
        return S_OK;
    }
    HRESULT hr = entry->client.FindEventInterface();
    if (FAILED(hr)) return hr;
    CComPtr<EventSink> sink = new EventSink(entry->client.EventsIid(), this, entry->alias);
    sink->SetHandler(handler);
    hr = entry->client.Advise(static_cast<IDispatch*>(sink.p));
    if (FAILED(hr))
    {
        sink->Detach();
        return hr;
    }
    entry->sink = sink;
    return S_OK;
}

HRESULT HostedObjects::Call(IDispatch* object, const CComBSTR& word, const std::vector<CComVariant>& args,
                            VARIANT* result)
{
    CComVariant raw;
    const HRESULT hr = object ? hub::DispatchCall(object, word, args, &raw) : E_INVALIDARG;
    const std::wstring text = word ? std::wstring(word.m_str, word.Length()) : std::wstring();
    m_run.Record(L"call " + AliasOf(object) + L" " + text + L" -> " + HexCode(hr) +
                 L" result=" + hubhost::FormatVariant(raw));
    ToScriptValue(raw, result);
    return hr;
}

HRESULT HostedObjects::OnEvent(const std::wstring& alias, const DISPPARAMS* params, IDispatch* handler)
{
    // Script engines are bound to their thread: an event from another one is refused.
    if (::GetCurrentThreadId() != m_thread) return RPC_E_WRONG_THREAD;
    if (m_run.Ended() || !params) return S_OK;
    // Last argument first: rgvarg[cArgs-1] is the name.
    const UINT count = params->cArgs;
    CComVariant empty;
    const VARIANT& nameArg = count >= 1 ? params->rgvarg[count - 1] : empty;
    const VARIANT& p1 = count >= 2 ? params->rgvarg[count - 2] : empty;
    const VARIANT& p2 = count >= 3 ? params->rgvarg[count - 3] : empty;
    const ATL::CStringW nameText = hub::ArgText(nameArg);
    const std::wstring name(nameText.GetString(), static_cast<size_t>(nameText.GetLength()));
    m_run.Record(L"event " + alias + L" " + name + L" p1=" + hubhost::FormatVariant(p1) +
                 L" p2=" + hubhost::FormatVariant(p2));
    std::deque<std::wstring>& pending = m_pending[alias];
    pending.push_back(name);
    if (pending.size() > kMaxPendingEvents) pending.pop_front();

    if (!handler) return S_OK;
    // The handler's arguments, last first: (name, p1, p2).
    CComVariant args[3];
    ToScriptValue(p2, &args[0]);
    ToScriptValue(p1, &args[1]);
    args[2].bstrVal = ::SysAllocStringLen(name.data(), static_cast<UINT>(name.size()));
    if (!args[2].bstrVal) return E_OUTOFMEMORY;
    args[2].vt = VT_BSTR;
    m_run.CallHandler(handler, args, 3);
    return S_OK;
}

bool HostedObjects::WaitEvent(const std::wstring& alias, const std::wstring& name, DWORD ms)
{
    const auto arrived = [this, &alias, &name] {
        auto found = m_pending.find(alias);
        if (found == m_pending.end()) return false;
        std::deque<std::wstring>& pending = found->second;
        for (size_t i = 0; i < pending.size(); ++i)
        {
            if (pending[i] != name) continue;
            pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(i) + 1);
            return true;
        }
        return false;
    };
    return m_run.Pump(ms, arrived);
}

bool HostedObjects::PreTranslate(const MSG& msg)
{
    // A copy: what the objects do meanwhile may create others.
    std::vector<std::pair<CComPtr<IDispatch>, DISPID>> targets;
    for (const auto& entry : m_entries)
        if (entry->created && entry->preTranslate != DISPID_UNKNOWN)
            targets.emplace_back(entry->object, entry->preTranslate);
    for (auto& [object, id] : targets)
    {
        // The record's address, pointer-sized as the hubs declare it (LONG_PTR).
        VARIANT address;
#if defined(_WIN64)
        address.vt = VT_I8;
        address.llVal = reinterpret_cast<LONG_PTR>(&msg);
#else
        address.vt = VT_I4;
        address.lVal = reinterpret_cast<LONG_PTR>(&msg);
#endif
        DISPPARAMS params = {&address, nullptr, 1, 0};
        CComVariant answer;
        const HRESULT hr =
            object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, &answer, nullptr, nullptr);
        if (SUCCEEDED(hr) && ConvertsToOne(answer)) return true;
    }
    return false;
}

void HostedObjects::ReleaseAll()
{
    for (auto& entry : m_entries)
    {
        entry->client.Unadvise();
        if (entry->sink) entry->sink->Detach();
        entry->sink.Release();
    }
    while (!m_entries.empty())
    {
        m_entries.back()->client.Release();
        m_entries.pop_back();
    }
    m_pending.clear();
}

} // namespace vellum
