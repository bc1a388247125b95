// A foreign ITypecrate: forwards every ITypecrate member to a real object but
// answers neither ITypecrate2, ITeskSelfCoding nor any private interface, as
// an object of another implementation would.
#pragma once

#include <atlbase.h>

#include "typecrate.h"

namespace typecrate_testing
{

class DelegatingTypecrate final : public ITypecrate
{
public:
    // A new delegating object over inner, with one reference for the caller.
    static CComPtr<ITypecrate> Over(ITypecrate* inner)
    {
        CComPtr<ITypecrate> object;
        object.Attach(new DelegatingTypecrate(inner));
        return object;
    }

    STDMETHOD(QueryInterface)(REFIID riid, void** ppv) override
    {
        if (!ppv) return E_POINTER;
        if (InlineIsEqualGUID(riid, IID_IUnknown) || InlineIsEqualGUID(riid, IID_IDispatch) ||
            InlineIsEqualGUID(riid, IID_ITypecrate))
        {
            *ppv = static_cast<ITypecrate*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHOD_(ULONG, AddRef)() override { return static_cast<ULONG>(::InterlockedIncrement(&m_refs)); }
    STDMETHOD_(ULONG, Release)() override
    {
        const LONG left = ::InterlockedDecrement(&m_refs);
        if (left == 0) delete this;
        return static_cast<ULONG>(left);
    }

#define DELEGATE(name, params, args) \
    STDMETHOD(name) params override { return m_inner->name args; }
    DELEGATE(GetTypeInfoCount, (UINT* n), (n))
    DELEGATE(GetTypeInfo, (UINT i, LCID lcid, ITypeInfo** info), (i, lcid, info))
    DELEGATE(GetIDsOfNames, (REFIID riid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids),
             (riid, names, count, lcid, ids))
    DELEGATE(Invoke, (DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                      EXCEPINFO* info, UINT* argErr),
             (id, riid, lcid, flags, params, result, info, argErr))
    DELEGATE(get_Value, (VARIANT* v), (v))
    DELEGATE(put_Value, (VARIANT v), (v))
    DELEGATE(putref_Value, (VARIANT v), (v))
    DELEGATE(get_Type, (ULONG* v), (v))
    DELEGATE(put_Type, (ULONG v), (v))
    DELEGATE(get_Size, (ULONG* v), (v))
    DELEGATE(IsEqual, (VARIANT v, VARIANT_BOOL* b), (v, b))
    DELEGATE(Clear, (), ())
    DELEGATE(get_Map, (BSTR k, VARIANT* v), (k, v))
    DELEGATE(put_Map, (BSTR k, VARIANT v), (k, v))
    DELEGATE(putref_Map, (BSTR k, VARIANT v), (k, v))
    DELEGATE(MapInsert, (ULONG i, BSTR k, VARIANT v), (i, k, v))
    DELEGATE(MapErase, (BSTR k), (k))
    DELEGATE(MapGetKey, (ULONG i, BSTR* k), (i, k))
    DELEGATE(MapGetItem, (ULONG i, BSTR* k, VARIANT* v), (i, k, v))
    DELEGATE(MapIsKeyExist, (BSTR k, VARIANT_BOOL* b), (k, b))
    DELEGATE(get_List, (ULONG i, VARIANT* v), (i, v))
    DELEGATE(put_List, (ULONG i, VARIANT v), (i, v))
    DELEGATE(putref_List, (ULONG i, VARIANT v), (i, v))
    DELEGATE(get_ListItemType, (VARIANT* v), (v))
    DELEGATE(put_ListItemType, (VARIANT v), (v))
    DELEGATE(putref_ListItemType, (VARIANT v), (v))
    DELEGATE(ListInsert, (ULONG i, VARIANT v), (i, v))
    DELEGATE(ListErase, (ULONG i), (i))
    DELEGATE(get_Format, (ULONG* v), (v))
    DELEGATE(put_Format, (ULONG v), (v))
    DELEGATE(get_Flag, (ULONG f, VARIANT_BOOL* b), (f, b))
    DELEGATE(put_Flag, (ULONG f, VARIANT_BOOL b), (f, b))
    DELEGATE(CppGetInt, (ULONGLONG* v), (v))
    DELEGATE(CppSetInt, (ULONGLONG v), (v))
    DELEGATE(CppGetBuffer, (BYTE** p, ULONG* n), (p, n))
    DELEGATE(CppSetBuffer, (const BYTE* p, ULONG n), (p, n))
    DELEGATE(CppGetText, (BSTR* t), (t))
    DELEGATE(CppSetText, (LPCWSTR t), (t))
    DELEGATE(CppIsEqualBuffer, (const BYTE* p, ULONG n), (p, n))
    DELEGATE(CppIsEqualText, (LPCWSTR t), (t))
    DELEGATE(CppGetMapItem, (LPCSTR k, VARIANT* v), (k, v))
    DELEGATE(CppSetMapItem, (LPCSTR k, VARIANT v), (k, v))
    DELEGATE(CppIsMapKeyExist, (LPCSTR k), (k))
    DELEGATE(CppEncode, (BYTE* p, ULONG* n), (p, n))
    DELEGATE(CppDecode, (const BYTE* p, ULONG* n), (p, n))
#undef DELEGATE

private:
    explicit DelegatingTypecrate(ITypecrate* inner) : m_inner(inner) {}
    ~DelegatingTypecrate() = default;

    volatile LONG m_refs = 1;
    CComPtr<ITypecrate> m_inner;
};

} // namespace typecrate_testing
