// `host`, the named item that a skin's scripts see: a hand-written IDispatch
// (no type library) whose members the README lists. It holds the run only
// while the run lasts: once detached, or once the run has ended, every member
// raises an exception, so a script that goes on after quit, fail or an error
// unwinds instead of acting.
#pragma once

#include <oaidl.h>

namespace vellum
{

class SkinRun;

class HostObject : public IDispatch
{
public:
    explicit HostObject(SkinRun* run) noexcept : m_run(run) {}
    void Detach() noexcept { m_run = nullptr; }

    STDMETHOD(QueryInterface)(REFIID riid, void** ppv) override;
    STDMETHOD_(ULONG, AddRef)() override;
    STDMETHOD_(ULONG, Release)() override;
    STDMETHOD(GetTypeInfoCount)(UINT* count) override;
    STDMETHOD(GetTypeInfo)(UINT, LCID, ITypeInfo**) override;
    STDMETHOD(GetIDsOfNames)(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override;
    STDMETHOD(Invoke)(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* excep,
                      UINT* argErr) override;

protected:
    virtual ~HostObject() = default;

private:
    volatile LONG m_refs = 1;
    SkinRun* m_run;
    // The answer of the script's last `call` (callResult).
    HRESULT m_lastCall = S_OK;
};

} // namespace vellum
