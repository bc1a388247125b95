// A small outer object that aggregates a Typecrate: it owns the inner object's
// non-delegating IUnknown and hands every interface but IUnknown to it.
#pragma once

#include <atlbase.h>

namespace typecrate_testing
{

class AggregatingOuter final : public IUnknown
{
public:
    // The outer object, or null with hr set when the inner one was refused.
    static CComPtr<IUnknown> Create(IClassFactory* factory, REFIID innerIid, HRESULT* hr)
    {
        auto* outer = new AggregatingOuter();
        CComPtr<IUnknown> self;
        self.Attach(outer);
        *hr = factory->CreateInstance(outer, innerIid, reinterpret_cast<void**>(&outer->m_inner));
        if (FAILED(*hr)) self.Release();
        return self;
    }

    STDMETHOD(QueryInterface)(REFIID riid, void** ppv) override
    {
        if (!ppv) return E_POINTER;
        if (InlineIsEqualGUID(riid, IID_IUnknown))
        {
            *ppv = static_cast<IUnknown*>(this);
            AddRef();
            return S_OK;
        }
        if (!m_inner)
        {
            *ppv = nullptr;
            return E_NOINTERFACE;
        }
        return m_inner->QueryInterface(riid, ppv);
    }
    STDMETHOD_(ULONG, AddRef)() override { return static_cast<ULONG>(::InterlockedIncrement(&m_refs)); }
    STDMETHOD_(ULONG, Release)() override
    {
        const LONG left = ::InterlockedDecrement(&m_refs);
        if (left == 0) delete this;
        return static_cast<ULONG>(left);
    }

private:
    AggregatingOuter() = default;
    ~AggregatingOuter()
    {
        if (m_inner) m_inner->Release();
    }

    volatile LONG m_refs = 1;
    IUnknown* m_inner = nullptr;
};

} // namespace typecrate_testing
