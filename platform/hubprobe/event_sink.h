// The COM side of an event sink for one event dispinterface: a heap object
// deleted with its last reference, answering IUnknown, IDispatch and the event
// interface, without type information. The derived class gives Invoke.
#pragma once

#include <windows.h>
#include <oaidl.h>

namespace hubhost
{

class EventSinkBase : public IDispatch
{
public:
    explicit EventSinkBase(const IID& events) noexcept : m_events(events) {}

    STDMETHOD(QueryInterface)(REFIID riid, void** ppv) override
    {
        if (!ppv) return E_POINTER;
        if (InlineIsEqualGUID(riid, IID_IUnknown) || InlineIsEqualGUID(riid, IID_IDispatch) ||
            InlineIsEqualGUID(riid, m_events))
        {
            *ppv = static_cast<IDispatch*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHOD_(ULONG, AddRef)() override { return static_cast<ULONG>(::InterlockedIncrement(&m_refs)); }
    STDMETHOD_(ULONG, Release)() override
    {
        ULONG n = static_cast<ULONG>(::InterlockedDecrement(&m_refs));
        if (n == 0) delete this;
        return n;
    }
    STDMETHOD(GetTypeInfoCount)(UINT* count) override
    {
        if (!count) return E_POINTER;
        *count = 0;
        return S_OK;
    }
    STDMETHOD(GetTypeInfo)(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    STDMETHOD(GetIDsOfNames)(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }

protected:
    virtual ~EventSinkBase() = default;

private:
    volatile LONG m_refs = 0;
    IID m_events;
};

} // namespace hubhost
