#include "platform/vellum/script_site.h"

#include <atlbase.h>

#include <cwchar>

#include "platform/vellum/skin_run.h"

namespace vellum
{

ScriptSite::ScriptSite(SkinRun* run, IDispatch* host) noexcept : m_run(run), m_host(host)
{
    if (m_host) m_host->AddRef();
}

ScriptSite::~ScriptSite()
{
    Detach();
}

void ScriptSite::Detach() noexcept
{
    m_run = nullptr;
    if (m_host) m_host->Release();
    m_host = nullptr;
}

STDMETHODIMP ScriptSite::QueryInterface(REFIID riid, void** ppv)
{
    if (!ppv) return E_POINTER;
    if (InlineIsEqualGUID(riid, IID_IUnknown) || InlineIsEqualGUID(riid, IID_IActiveScriptSite))
    {
        *ppv = static_cast<IActiveScriptSite*>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) ScriptSite::AddRef()
{
    return static_cast<ULONG>(::InterlockedIncrement(&m_refs));
}

STDMETHODIMP_(ULONG) ScriptSite::Release()
{
    const ULONG n = static_cast<ULONG>(::InterlockedDecrement(&m_refs));
    if (n == 0) delete this;
    return n;
}

STDMETHODIMP ScriptSite::GetLCID(LCID*)
{
    return E_NOTIMPL; // the system's default
}

STDMETHODIMP ScriptSite::GetItemInfo(LPCOLESTR name, DWORD mask, IUnknown** item, ITypeInfo** typeInfo)
{
    if (item) *item = nullptr;
    if (typeInfo) *typeInfo = nullptr;
    if (!name || std::wcscmp(name, L"host") != 0 || !m_host) return TYPE_E_ELEMENTNOTFOUND;
    if (mask & SCRIPTINFO_IUNKNOWN)
    {
        if (!item) return E_POINTER;
        return m_host->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(item));
    }
    // `host` has no type information.
    return (mask & SCRIPTINFO_ITYPEINFO) ? TYPE_E_ELEMENTNOTFOUND : S_OK;
}

STDMETHODIMP ScriptSite::GetDocVersionString(BSTR*)
{
    return E_NOTIMPL;
}

STDMETHODIMP ScriptSite::OnScriptTerminate(const VARIANT*, const EXCEPINFO*)
{
    return S_OK;
}

STDMETHODIMP ScriptSite::OnStateChange(SCRIPTSTATE)
{
    return S_OK;
}

STDMETHODIMP ScriptSite::OnScriptError(IActiveScriptError* error)
{
    if (!m_run || !error) return S_OK;
    SkinRun* run = m_run;
    ATL::AtlGuarded([&] {
        run->OnScriptError(error);
        return S_OK;
    });
    return S_OK;
}

STDMETHODIMP ScriptSite::OnEnterScript()
{
    return S_OK;
}

STDMETHODIMP ScriptSite::OnLeaveScript()
{
    return S_OK;
}

} // namespace vellum
