// Test support: loads scriptbag.dll by path and drives bags the way script
// engines and hubs do, through IDispatchEx.
#pragma once

#include <atlbase.h>
#include <atlcom.h>
#include <dispex.h>

#include <string>
#include <vector>

#include "atl/testing/dispatch_stub.h"
#include "common/class_loader.h"
#include "scriptbag.h"

namespace bagtest
{

struct ComApartment
{
    ComApartment() { ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); }
    ~ComApartment() { ::CoUninitialize(); }
    ComApartment(const ComApartment&) = delete;
    ComApartment& operator=(const ComApartment&) = delete;
};

class ScriptbagLibrary
{
public:
    explicit ScriptbagLibrary(const std::wstring& path = L"scriptbag.dll") : m_module(::LoadLibraryW(path.c_str())) {}
    ~ScriptbagLibrary() { Free(); }
    ScriptbagLibrary(const ScriptbagLibrary&) = delete;
    ScriptbagLibrary& operator=(const ScriptbagLibrary&) = delete;

    HMODULE get() const { return m_module; }
    void Free()
    {
        if (m_module) ::FreeLibrary(m_module);
        m_module = nullptr;
    }

    template <class F>
    F Proc(const char* name) const
    {
        return reinterpret_cast<F>(reinterpret_cast<void*>(::GetProcAddress(m_module, name)));
    }
    HRESULT GetClassObject(REFCLSID clsid, IClassFactory** factory) const
    {
        auto get = Proc<HRESULT(WINAPI*)(REFCLSID, REFIID, void**)>("DllGetClassObject");
        if (!get) return E_FAIL;
        return get(clsid, IID_IClassFactory, reinterpret_cast<void**>(factory));
    }
    CComPtr<IDispatchEx> Create(REFCLSID clsid) const
    {
        CComPtr<IDispatchEx> object;
        common::CreateInstanceFromModule(m_module, clsid, __uuidof(IDispatchEx), reinterpret_cast<void**>(&object));
        return object;
    }
    CComPtr<IDispatchEx> NewBag() const { return Create(CLSID_Scriptbag); }
    CComPtr<IDispatchEx> DataCenter() const { return Create(CLSID_DataCenter); }
    HRESULT CanUnloadNow() const { return Proc<HRESULT(WINAPI*)()>("DllCanUnloadNow")(); }

private:
    HMODULE m_module;
};

inline DISPID Ensure(IDispatchEx* bag, const wchar_t* name)
{
    DISPID id = DISPID_UNKNOWN;
    bag->GetDispID(CComBSTR(name), fdexNameEnsure, &id);
    return id;
}

inline HRESULT Find(IDispatchEx* bag, const wchar_t* name, DISPID* id)
{
    return bag->GetDispID(CComBSTR(name), fdexNameCaseSensitive, id);
}

inline HRESULT Put(IDispatchEx* bag, DISPID id, const VARIANT& value)
{
    VARIANT arg = value;
    DISPID named = DISPID_PROPERTYPUT;
    DISPPARAMS dp = {&arg, &named, 1, 1};
    return bag->InvokeEx(id, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYPUT, &dp, nullptr, nullptr, nullptr);
}

inline HRESULT Put(IDispatchEx* bag, const std::wstring& name, const VARIANT& value)
{
    return Put(bag, Ensure(bag, name.c_str()), value);
}

inline HRESULT Get(IDispatchEx* bag, DISPID id, CComVariant* value)
{
    DISPPARAMS none = {nullptr, nullptr, 0, 0};
    value->Clear();
    return bag->InvokeEx(id, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &none, value, nullptr, nullptr);
}

inline CComVariant Get(IDispatchEx* bag, const wchar_t* name)
{
    CComVariant value;
    DISPID id = DISPID_UNKNOWN;
    if (SUCCEEDED(Find(bag, name, &id))) Get(bag, id, &value);
    return value;
}

// Calls id with the arguments in call order (reversed into DISPPARAMS here).
inline HRESULT Call(IDispatch* object, DISPID id, WORD flags, std::vector<CComVariant> args, VARIANT* result)
{
    std::vector<VARIANTARG> reversed(args.rbegin(), args.rend());
    DISPPARAMS dp = {reversed.empty() ? nullptr : reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
    return object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &dp, result, nullptr, nullptr);
}

inline LONG IntProperty(IDispatch* object, DISPID id)
{
    CComVariant value;
    DISPPARAMS none = {nullptr, nullptr, 0, 0};
    if (FAILED(object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &none, &value, nullptr,
                              nullptr)) ||
        value.vt != VT_I4)
        return -1;
    return value.lVal;
}

inline LONG Length(IDispatch* bag) { return IntProperty(bag, -998); }
inline LONG Count(IDispatch* bag) { return IntProperty(bag, -997); }

// A nested bag read back as IDispatchEx.
inline CComPtr<IDispatchEx> Inner(IDispatchEx* bag, const wchar_t* name)
{
    CComVariant value = Get(bag, name);
    CComPtr<IDispatchEx> inner;
    if (value.vt == VT_DISPATCH && value.pdispVal)
        value.pdispVal->QueryInterface(__uuidof(IDispatchEx), reinterpret_cast<void**>(&inner));
    return inner;
}

inline bool SameObject(IUnknown* a, IUnknown* b)
{
    CComPtr<IUnknown> ua, ub;
    if (a) a->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&ua));
    if (b) b->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&ub));
    return ua == ub.p;
}

// The member ids of a bag in enumeration order.
inline std::vector<DISPID> MemberIds(IDispatchEx* bag)
{
    std::vector<DISPID> ids;
    DISPID id = DISPID_STARTENUM;
    while (bag->GetNextDispID(fdexEnumDefault, id, &id) == S_OK) ids.push_back(id);
    return ids;
}

// A function object: records every call's arguments and named ids (in
// DISPPARAMS order) and answers `answer`.
class FakeFunction final : public atl_testing::DispatchStub
{
public:
    struct Call
    {
        DISPID id;
        WORD flags;
        std::vector<CComVariant> args;
        std::vector<DISPID> named;
    };
    std::vector<Call> calls;
    CComVariant answer = CComVariant(42);

    STDMETHOD(Invoke)(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* dp, VARIANT* result, EXCEPINFO*,
                      UINT*) override
    {
        Call call{id, flags, {}, {}};
        for (UINT i = 0; i < dp->cArgs; ++i) call.args.emplace_back(dp->rgvarg[i]);
        for (UINT i = 0; i < dp->cNamedArgs; ++i) call.named.push_back(dp->rgdispidNamedArgs[i]);
        calls.push_back(call);
        if (result) ::VariantCopy(result, &answer);
        return S_OK;
    }
};

} // namespace bagtest
