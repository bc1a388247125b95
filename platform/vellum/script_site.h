// The script engine's site: it hands out `host` and passes script errors to the
// run. Detached when the run is over.
#pragma once

#include <activscp.h>

namespace vellum
{

class SkinRun;

class ScriptSite : public IActiveScriptSite
{
public:
    ScriptSite(SkinRun* run, IDispatch* host) noexcept;
    void Detach() noexcept;

    STDMETHOD(QueryInterface)(REFIID riid, void** ppv) override;
    STDMETHOD_(ULONG, AddRef)() override;
    STDMETHOD_(ULONG, Release)() override;

    STDMETHOD(GetLCID)(LCID* lcid) override;
    STDMETHOD(GetItemInfo)(LPCOLESTR name, DWORD mask, IUnknown** item, ITypeInfo** typeInfo) override;
    STDMETHOD(GetDocVersionString)(BSTR* version) override;
    STDMETHOD(OnScriptTerminate)(const VARIANT* result, const EXCEPINFO* excep) override;
    STDMETHOD(OnStateChange)(SCRIPTSTATE state) override;
    STDMETHOD(OnScriptError)(IActiveScriptError* error) override;
    STDMETHOD(OnEnterScript)() override;
    STDMETHOD(OnLeaveScript)() override;

protected:
    virtual ~ScriptSite();

private:
    volatile LONG m_refs = 1;
    SkinRun* m_run;
    IDispatch* m_host; // owned
};

} // namespace vellum
