// A bare IDispatch for tests to derive from: it lives on the test's stack,
// counts references without deleting itself, answers IUnknown, IDispatch and
// one more interface id, has no type information and leaves Invoke to the
// derived class.
#pragma once

#include <windows.h>
#include <oaidl.h>

namespace atl_testing
{

class DispatchStub : public IDispatch
{
public:
    explicit DispatchStub(const IID& also = IID_IDispatch) noexcept : m_also(also) {}
    virtual ~DispatchStub() = default;

    LONG refs = 1;

    STDMETHOD(QueryInterface)(REFIID riid, void** ppv) override
    {
        if (InlineIsEqualGUID(riid, IID_IUnknown) || InlineIsEqualGUID(riid, IID_IDispatch) ||
            InlineIsEqualGUID(riid, m_also))
        {
            *ppv = static_cast<IDispatch*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHOD_(ULONG, AddRef)() override { return static_cast<ULONG>(++refs); }
    STDMETHOD_(ULONG, Release)() override { return static_cast<ULONG>(--refs); }
    STDMETHOD(GetTypeInfoCount)(UINT* n) override
    {
        *n = 0;
        return S_OK;
    }
    STDMETHOD(GetTypeInfo)(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    STDMETHOD(GetIDsOfNames)(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }

private:
    IID m_also;
};

} // namespace atl_testing
