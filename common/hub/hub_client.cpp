#include "common/hub/hub_client.h"

#include "common/class_loader.h"

namespace hub
{

HRESULT DispatchCall(IDispatch* disp, BSTR word, const std::vector<CComVariant>& args, VARIANT* result)
{
    if (!disp) return E_POINTER;
    if (args.size() > 2) return E_INVALIDARG;
    LPOLESTR name = const_cast<LPOLESTR>(L"call");
    DISPID id = 0;
    HRESULT hr = disp->GetIDsOfNames(IID_NULL, &name, 1, LOCALE_USER_DEFAULT, &id);
    if (FAILED(hr)) return hr;
    // Arguments last first: the word is rgvarg[count-1].
    std::vector<VARIANT> rgvarg(args.size() + 1);
    for (size_t i = 0; i < args.size(); ++i) rgvarg[args.size() - 1 - i] = args[i];
    VARIANT& method = rgvarg[args.size()];
    method.vt = VT_BSTR;
    method.bstrVal = word;
    DISPPARAMS params = {rgvarg.data(), nullptr, static_cast<UINT>(rgvarg.size()), 0};
    EXCEPINFO excep = {};
    hr = disp->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, result, &excep, nullptr);
    if (hr == DISP_E_EXCEPTION)
    {
        if (excep.pfnDeferredFillIn) excep.pfnDeferredFillIn(&excep);
        hr = excep.scode ? excep.scode : E_FAIL;
    }
    ::SysFreeString(excep.bstrSource);
    ::SysFreeString(excep.bstrDescription);
    ::SysFreeString(excep.bstrHelpFile);
    return hr;
}

HubClient::~HubClient()
{
    Release();
}

HRESULT HubClient::Load(const std::wstring& dllPath)
{
    if (m_module) return E_UNEXPECTED;
    m_module = ::LoadLibraryExW(dllPath.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    return m_module ? S_OK : HRESULT_FROM_WIN32(::GetLastError());
}

HRESULT HubClient::Create(const CLSID& clsid)
{
    if (!m_module || m_disp) return E_UNEXPECTED;
    CComPtr<IDispatch> disp;
    HRESULT hr = common::CreateInstanceFromModule(m_module, clsid, IID_IDispatch, reinterpret_cast<void**>(&disp));
    if (FAILED(hr)) return hr;
    if (!disp) return E_NOINTERFACE;

    LPOLESTR name = const_cast<LPOLESTR>(L"call");
    DISPID id = 0;
    hr = disp->GetIDsOfNames(IID_NULL, &name, 1, LOCALE_USER_DEFAULT, &id);
    if (FAILED(hr)) return hr;
    if (id != 1) return DISP_E_MEMBERNOTFOUND;

    // The default interface (the vtable route), from the class information.
    CComQIPtr<IProvideClassInfo> info(disp.p);
    if (!info) return E_NOINTERFACE;
    CComPtr<ITypeInfo> coclass;
    hr = info->GetClassInfo(&coclass);
    if (FAILED(hr)) return hr;
    TYPEATTR* attr = nullptr;
    hr = coclass->GetTypeAttr(&attr);
    if (FAILED(hr)) return hr;
    const WORD implCount = attr->cImplTypes;
    coclass->ReleaseTypeAttr(attr);
    CComPtr<IHubDual> dual;
    for (UINT i = 0; i < implCount && !dual; ++i)
    {
        INT flags = 0;
        HREFTYPE ref = 0;
        CComPtr<ITypeInfo> impl;
        if (FAILED(coclass->GetImplTypeFlags(i, &flags)) || (flags & IMPLTYPEFLAG_FSOURCE) ||
            !(flags & IMPLTYPEFLAG_FDEFAULT))
            continue;
        if (FAILED(coclass->GetRefTypeOfImplType(i, &ref)) || FAILED(coclass->GetRefTypeInfo(ref, &impl))) continue;
        TYPEATTR* a = nullptr;
        if (FAILED(impl->GetTypeAttr(&a))) continue;
        const IID iid = a->guid;
        impl->ReleaseTypeAttr(a);
        disp->QueryInterface(iid, reinterpret_cast<void**>(&dual));
    }
    if (!dual) return E_NOINTERFACE;
    m_disp = disp;
    m_dual = dual;
    return S_OK;
}

HRESULT HubClient::Attach(IDispatch* object)
{
    if (!object) return E_POINTER;
    if (m_disp) return E_UNEXPECTED;
    m_disp = object;
    return S_OK;
}

HRESULT HubClient::FindEventInterface()
{
    if (!m_disp) return E_UNEXPECTED;
    if (!InlineIsEqualGUID(m_events, IID_NULL)) return S_OK;
    CComQIPtr<IProvideClassInfo2> info(m_disp.p);
    if (info && SUCCEEDED(info->GetGUID(GUIDKIND_DEFAULT_SOURCE_DISP_IID, &m_events))) return S_OK;
    // Without class information: the first connection point.
    CComQIPtr<IConnectionPointContainer> container(m_disp.p);
    if (!container) return E_NOINTERFACE;
    CComPtr<IEnumConnectionPoints> points;
    HRESULT hr = container->EnumConnectionPoints(&points);
    if (FAILED(hr)) return hr;
    CComPtr<IConnectionPoint> first;
    ULONG fetched = 0;
    if (points->Next(1, &first, &fetched) != S_OK || !first) return E_NOINTERFACE;
    return first->GetConnectionInterface(&m_events);
}

HRESULT HubClient::Advise(IUnknown* sink)
{
    if (!sink) return E_POINTER;
    if (!m_disp || m_point) return E_UNEXPECTED;
    HRESULT hr = FindEventInterface();
    if (FAILED(hr)) return hr;
    CComQIPtr<IConnectionPointContainer> container(m_disp.p);
    if (!container) return E_NOINTERFACE;
    CComPtr<IConnectionPoint> point;
    hr = container->FindConnectionPoint(m_events, &point);
    if (FAILED(hr)) return hr;
    hr = point->Advise(sink, &m_cookie);
    if (FAILED(hr)) return hr;
    m_point = point;
    return S_OK;
}

HRESULT HubClient::Call(const std::wstring& word, const std::vector<CComVariant>& args, VARIANT* result)
{
    CComBSTR text(static_cast<int>(word.size()), word.c_str());
    if (!text && !word.empty()) return E_OUTOFMEMORY;
    return CallBstr(text, args, result);
}

HRESULT HubClient::CallBstr(BSTR word, const std::vector<CComVariant>& args, VARIANT* result)
{
    return DispatchCall(m_disp, word, args, result);
}

HRESULT HubClient::CallVtable(BSTR word, const VARIANT& param1, const VARIANT& param2, VARIANT* result)
{
    if (!m_dual) return E_UNEXPECTED;
    return m_dual->call(word, param1, param2, result);
}

HRESULT HubClient::PreTranslate(const MSG* msg, VARIANT* result)
{
    if (!m_dual) return E_UNEXPECTED;
    return m_dual->PreTranslateMessage(reinterpret_cast<LONG_PTR>(msg), result);
}

void HubClient::Unadvise()
{
    if (m_point)
    {
        m_point->Unadvise(m_cookie);
        m_point.Release();
        m_cookie = 0;
    }
}

void HubClient::Release()
{
    Unadvise();
    m_dual.Release();
    m_disp.Release();
    m_events = IID_NULL;
}

void HubClient::Unload()
{
    Release();
    if (m_module)
    {
        ::FreeLibrary(m_module);
        m_module = nullptr;
    }
}

} // namespace hub
