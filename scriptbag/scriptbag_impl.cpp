#include "scriptbag/scriptbag_impl.h"

#include <climits>
#include <vector>

#include "scriptbag/bag_enum.h"
#include "scriptbag/index_name.h"
#include "scriptbag/process_names.h"
#include "scriptbag/scriptbag_objects.h"

namespace scriptbag
{
namespace
{

// The locale that copies read and write members with.
constexpr LCID kCopyLocale = 0x400;

CComTypeInfoHolder& TypeInfo() noexcept
{
    // Loaded from this module's own file, registered or not.
    static CComTypeInfoHolder holder(&LIBID_ScriptbagLib, &IID_IScriptbag);
    return holder;
}

std::wstring FromBstr(BSTR text)
{
    return text ? std::wstring(text, ::SysStringLen(text)) : std::wstring();
}

// The type library's id for a member that IScriptbag declares, matched
// without case.
bool FindDeclaredName(const std::wstring& name, DISPID* id) noexcept
{
    // The type library reads names up to their first NUL.
    if (name.empty() || name.find(L'\0') != std::wstring::npos) return false;
    LPOLESTR names[] = {const_cast<LPOLESTR>(name.c_str())};
    DISPID found = DISPID_UNKNOWN;
    if (TypeInfo().GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &found) != S_OK) return false;
    if (!IsDeclaredMember(found)) return false;
    *id = found;
    return true;
}

// Overwrites an [out] VARIANT with a copy of value (a reference is followed).
HRESULT CopyOut(VARIANT* out, const VARIANT& value) noexcept
{
    ::VariantInit(out);
    return ::VariantCopyInd(out, const_cast<VARIANT*>(&value));
}

// Ids near the top of the range must not wrap: the mark stays at most
// 2147483647.
DISPID MarkAfter(DISPID id) noexcept
{
    const long long next = static_cast<long long>(id) + 1;
    return static_cast<DISPID>(next > INT_MAX ? INT_MAX : next);
}

struct CopyPathEntry
{
    CComPtr<IUnknown> identity; // the object being copied
    IDispatch* copy;            // its copy, held by the frame that made it
};
typedef std::vector<CopyPathEntry> CopyPath;

IDispatch* FindOnPath(const CopyPath& path, IDispatch* object) noexcept
{
    CComPtr<IUnknown> identity;
    if (FAILED(object->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)))) return nullptr;
    for (const CopyPathEntry& entry : path)
    {
        if (entry.identity == identity) return entry.copy;
    }
    return nullptr;
}

HRESULT CopyOnPath(const VARIANT& source, LONG mode, CopyPath& path, CComVariant& out)
{
    CComQIPtr<IDispatchEx> from;
    if (source.vt == VT_DISPATCH && source.pdispVal) from = source.pdispVal;
    if (!from) return ::VariantCopyInd(&out, const_cast<VARIANT*>(&source));

    CComPtr<IDispatchEx> bag;
    HRESULT hr = CreateScriptbag(&bag);
    if (FAILED(hr)) return hr;

    if (mode != CopyEmpty)
    {
        CComPtr<IUnknown> identity;
        hr = from->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity));
        if (FAILED(hr)) return hr;
        path.push_back({identity, bag});
        struct PopOnExit
        {
            CopyPath& path;
            ~PopOnExit() { path.pop_back(); }
        } pop{path};

        DISPID id = DISPID_STARTENUM;
        while (from->GetNextDispID(fdexEnumDefault, id, &id) == S_OK)
        {
            CComBSTR name;
            if (FAILED(from->GetMemberName(id, &name))) continue;
            DISPPARAMS none = {nullptr, nullptr, 0, 0};
            CComVariant value;
            if (FAILED(from->InvokeEx(id, kCopyLocale, DISPATCH_PROPERTYGET, &none, &value, nullptr, nullptr)))
                continue;
            DISPID target = DISPID_UNKNOWN;
            hr = bag->GetDispID(name, fdexNameEnsure, &target);
            if (FAILED(hr)) return hr;

            if (mode == CopyDeep && value.vt == VT_DISPATCH && value.pdispVal)
            {
                CComQIPtr<IDispatchEx> nested(value.pdispVal);
                if (nested)
                {
                    if (IDispatch* ancestorCopy = FindOnPath(path, value.pdispVal))
                    {
                        value = ancestorCopy; // a cycle: point at the copy made further up
                    }
                    else if (path.size() < kMaxCopyDepth)
                    {
                        CComVariant copy;
                        hr = CopyOnPath(value, CopyDeep, path, copy);
                        if (FAILED(hr)) return hr;
                        value = std::move(copy);
                    }
                    // Deeper than that, the object is shared as it is.
                }
            }

            DISPPARAMS put = {&value, nullptr, 1, 0};
            hr = bag->InvokeEx(target, kCopyLocale, DISPATCH_PROPERTYPUT, &put, nullptr, nullptr, nullptr);
            if (FAILED(hr)) return hr;
        }
    }
    out = static_cast<IDispatch*>(bag.p);
    return S_OK;
}

} // namespace

bool IsDeclaredMember(DISPID id) noexcept
{
    switch (id)
    {
    case -999: // IsScriptbag
    case -998: // length
    case -997: // Count
    case 0:    // Item
    case -4:   // _NewEnum
    case -996: // Add
    case -995: // Remove
    case -6:   // New
    case -994: // Clone
    case -993: // Copy
    case -992: // DataCenter
        return true;
    default:
        return false;
    }
}

HRESULT CreateScriptbag(IDispatchEx** bag) noexcept
{
    return CComCreator<CScriptbag>::CreateInstance(nullptr, __uuidof(IDispatchEx), reinterpret_cast<void**>(bag));
}

HRESULT CopyScriptValue(VARIANT* destination, const VARIANT& source, LONG mode) noexcept
{
    if (!destination) return E_POINTER;
    ::VariantInit(destination);
    if (mode < CopyEmpty || mode > CopyDeep) return E_INVALIDARG;
    return ATL::AtlGuarded([&] {
        CopyPath path;
        CComVariant out;
        HRESULT hr = CopyOnPath(source, mode, path, out);
        if (SUCCEEDED(hr)) hr = out.Detach(destination);
        return hr;
    });
}

// ---------------------------------------------------------------------------
// Name lookup.

bool IScriptbagImpl::FindDynamicName(const std::wstring& name, DISPID* id) const
{
    return ProcessNameTable().FindName(name, id) || m_names.FindName(name, id) || IsIndexName(name, id);
}

bool IScriptbagImpl::FindName(const std::wstring& name, DISPID* id) const
{
    return FindDeclaredName(name, id) || FindDynamicName(name, id);
}

bool IScriptbagImpl::LookUpDispID(const std::wstring& name, DISPID* id) const
{
    return IsIndexName(name, id) || FindName(name, id);
}

// ---------------------------------------------------------------------------
// IDispatch

STDMETHODIMP IScriptbagImpl::GetTypeInfoCount(UINT* pctinfo)
{
    if (!pctinfo) return E_POINTER;
    *pctinfo = 1;
    return S_OK;
}

STDMETHODIMP IScriptbagImpl::GetTypeInfo(UINT itinfo, LCID lcid, ITypeInfo** pptinfo)
{
    return TypeInfo().GetTypeInfo(itinfo, lcid, pptinfo);
}

STDMETHODIMP IScriptbagImpl::GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid,
                                           DISPID* rgdispid)
{
    if (!rgszNames || !rgdispid) return E_POINTER;
    if (cNames == 0) return E_INVALIDARG;
    return ATL::AtlGuarded([&] {
        DISPID first = DISPID_UNKNOWN;
        // Argument names of a declared member come from the type library too.
        if (cNames > 1 && rgszNames[0] && FindDeclaredName(rgszNames[0], &first))
            return TypeInfo().GetIDsOfNames(riid, rgszNames, cNames, lcid, rgdispid);
        HRESULT hr = S_OK;
        for (UINT i = 0; i < cNames; ++i)
        {
            rgdispid[i] = DISPID_UNKNOWN;
            if (!rgszNames[i] || !FindName(rgszNames[i], &rgdispid[i]))
            {
                rgdispid[i] = DISPID_UNKNOWN;
                hr = DISP_E_UNKNOWNNAME;
            }
        }
        return hr;
    });
}

STDMETHODIMP IScriptbagImpl::Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params,
                                    VARIANT* result, EXCEPINFO* excepinfo, UINT* argErr)
{
    if (!params) return E_INVALIDARG;
    if ((params->cArgs && !params->rgvarg) || params->cNamedArgs > params->cArgs ||
        (params->cNamedArgs && !params->rgdispidNamedArgs))
        return E_INVALIDARG;
    return ATL::AtlGuarded([&] {
        // A script engine calling the bag itself with a key passes the bag as
        // `this` too; that is Item with the other argument.
        if (id == DISPID_VALUE && (flags & DISPATCH_METHOD) && params->cArgs == 2)
        {
            for (UINT i = 0; i < params->cNamedArgs; ++i)
            {
                if (params->rgdispidNamedArgs[i] == DISPID_THIS) return ReadItem(params->rgvarg[1 - i], result);
            }
        }
        if (IsDeclaredMember(id))
        {
            HRESULT hr = TypeInfo().Invoke(static_cast<IDispatch*>(this), id, riid, lcid, flags, params, result,
                                           excepinfo, argErr);
            if (hr != DISP_E_MEMBERNOTFOUND) return hr;
        }
        return InvokeDynamic(id, riid, lcid, flags, params, result, excepinfo, argErr);
    });
}

HRESULT IScriptbagImpl::InvokeDynamic(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params,
                                      VARIANT* result, EXCEPINFO* excepinfo, UINT* argErr)
{
    if (flags & DISPATCH_METHOD)
    {
        auto it = m_members.find(id);
        if (it == m_members.end() || it->second.vt != VT_DISPATCH || !it->second.pdispVal)
            return DISP_E_MEMBERNOTFOUND;
        // Held for the call: the function may replace or delete its own member.
        CComPtr<IDispatch> function(it->second.pdispVal);
        return CallStoredFunction(function, riid, lcid, flags, params, result, excepinfo, argErr);
    }
    if (flags & DISPATCH_PROPERTYGET)
    {
        auto it = m_members.find(id);
        if (it == m_members.end()) return DISP_E_MEMBERNOTFOUND;
        return result ? CopyOut(result, it->second) : S_OK;
    }
    if (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF))
    {
        if (params->cArgs == 0) return DISP_E_BADPARAMCOUNT;
        return PutMember(id, params->rgvarg[0], true);
    }
    return DISP_E_MEMBERNOTFOUND;
}

HRESULT IScriptbagImpl::CallStoredFunction(IDispatch* function, REFIID riid, LCID lcid, WORD flags,
                                           DISPPARAMS* params, VARIANT* result, EXCEPINFO* excepinfo, UINT* argErr)
{
    // The bag goes first, as the named argument DISPID_THIS, then the
    // caller's arguments and named ids. The arguments are lent, not copied.
    std::vector<VARIANTARG> args(params->cArgs + 1);
    std::vector<DISPID> named(params->cNamedArgs + 1);
    args[0].vt = VT_DISPATCH;
    args[0].pdispVal = static_cast<IDispatch*>(this);
    named[0] = DISPID_THIS;
    for (UINT i = 0; i < params->cArgs; ++i) args[i + 1] = params->rgvarg[i];
    for (UINT i = 0; i < params->cNamedArgs; ++i) named[i + 1] = params->rgdispidNamedArgs[i];
    DISPPARAMS call = {args.data(), named.data(), params->cArgs + 1, params->cNamedArgs + 1};
    return function->Invoke(DISPID_VALUE, riid, lcid, flags, &call, result, excepinfo, argErr);
}

HRESULT IScriptbagImpl::PutMember(DISPID id, const VARIANT& value, bool moveMark)
{
    CComVariant copy;
    HRESULT hr = ::VariantCopyInd(&copy, const_cast<VARIANT*>(&value));
    if (FAILED(hr)) return hr;
    // The old value is released last, once the bag is consistent again: its
    // release may run script code that reads the bag.
    CComVariant old;
    auto it = m_members.find(id);
    if (it != m_members.end())
    {
        old = std::move(it->second);
        it->second = std::move(copy);
    }
    else
    {
        m_members.emplace(id, std::move(copy));
    }
    if (moveMark && id >= m_indexMark) m_indexMark = MarkAfter(id);
    return S_OK;
}

HRESULT IScriptbagImpl::ReadItem(const VARIANT& key, VARIANT* value)
{
    const VARIANT* k = &key;
    if (k->vt == (VT_BYREF | VT_VARIANT) && k->pvarVal) k = k->pvarVal;
    DISPID id = DISPID_UNKNOWN;
    bool found = false;
    if (k->vt == VT_I4)
    {
        id = k->lVal;
        found = true;
    }
    else if (k->vt == VT_BSTR)
    {
        found = LookUpDispID(FromBstr(k->bstrVal), &id);
    }
    if (!value) return S_OK;
    ::VariantInit(value);
    if (!found) return S_OK;
    auto it = m_members.find(id);
    return it == m_members.end() ? S_OK : CopyOut(value, it->second);
}

HRESULT IScriptbagImpl::CopySelf(LONG mode, IDispatch** bag)
{
    if (!bag) return E_POINTER;
    *bag = nullptr;
    CComVariant self(static_cast<IDispatch*>(this));
    CComVariant copy;
    HRESULT hr = CopyScriptValue(&copy, self, mode);
    if (FAILED(hr)) return hr;
    if (copy.vt != VT_DISPATCH) return E_UNEXPECTED;
    *bag = copy.pdispVal;
    copy.vt = VT_EMPTY; // handed over
    return S_OK;
}

// ---------------------------------------------------------------------------
// IDispatchEx

STDMETHODIMP IScriptbagImpl::GetDispID(BSTR name, DWORD grfdex, DISPID* id)
{
    if (!id) return E_POINTER;
    *id = DISPID_UNKNOWN;
    return ATL::AtlGuarded([&] {
        const std::wstring text = FromBstr(name);
        if (LookUpDispID(text, id)) return S_OK;
        if (!(grfdex & fdexNameEnsure)) return DISP_E_UNKNOWNNAME;
        if (m_nextId < INT_MIN) return E_OUTOFMEMORY; // every id below -10000 is taken
        const DISPID created = static_cast<DISPID>(m_nextId);
        m_names.AddPair(text, created);
        --m_nextId;
        *id = created;
        return S_OK;
    });
}

STDMETHODIMP IScriptbagImpl::InvokeEx(DISPID id, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                                      EXCEPINFO* excepinfo, IServiceProvider* caller)
{
    if (!(flags & DISPATCH_CONSTRUCT)) return Invoke(id, IID_NULL, lcid, flags, params, result, excepinfo, nullptr);

    // A script's `new` on the bag: the one optional argument is the copy mode.
    if (!params || (params->cArgs && !params->rgvarg)) return E_INVALIDARG;
    if (params->cArgs > 1) return DISP_E_BADPARAMCOUNT;
    LONG mode = CopyEmpty;
    if (params->cArgs == 1)
    {
        if (params->rgvarg[0].vt != VT_I4) return DISP_E_BADVARTYPE;
        mode = params->rgvarg[0].lVal;
    }
    if (mode < CopyEmpty || mode > CopyDeep) return E_INVALIDARG;
    if (!result) return S_OK;
    return ATL::AtlGuarded([&] {
        CComVariant self(static_cast<IDispatch*>(this));
        return CopyScriptValue(result, self, mode);
    });
}

STDMETHODIMP IScriptbagImpl::DeleteMemberByName(BSTR name, DWORD grfdex)
{
    return ATL::AtlGuarded([&] {
        DISPID id = DISPID_UNKNOWN;
        if (!FindDynamicName(FromBstr(name), &id)) return DISP_E_UNKNOWNNAME;
        return DeleteMemberByDispID(id);
    });
}

STDMETHODIMP IScriptbagImpl::DeleteMemberByDispID(DISPID id)
{
    auto it = m_members.find(id);
    if (it == m_members.end()) return DISP_E_MEMBERNOTFOUND;
    CComVariant old(std::move(it->second)); // released once the bag is consistent
    m_members.erase(it);
    if (static_cast<long long>(id) >= static_cast<long long>(m_indexMark) - 1)
    {
        // One more than the largest index member, 0 when there is none.
        m_indexMark = 0;
        if (!m_members.empty() && m_members.rbegin()->first >= 0) m_indexMark = MarkAfter(m_members.rbegin()->first);
    }
    return S_OK;
}

STDMETHODIMP IScriptbagImpl::GetMemberProperties(DISPID id, DWORD grfdexFetch, DWORD* grfdex)
{
    if (!grfdex) return E_POINTER;
    *grfdex = fdexPropCanGet | fdexPropCanPut;
    return S_OK;
}

STDMETHODIMP IScriptbagImpl::GetMemberName(DISPID id, BSTR* name)
{
    if (!name) return E_POINTER;
    *name = nullptr;
    return ATL::AtlGuarded([&] {
        std::wstring text;
        if (!ProcessNameTable().FindId(id, &text) && !m_names.FindId(id, &text))
        {
            if (id < 0) return DISP_E_UNKNOWNNAME;
            text = IndexText(id);
        }
        *name = ::SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
        return *name ? S_OK : E_OUTOFMEMORY;
    });
}

STDMETHODIMP IScriptbagImpl::GetNextDispID(DWORD grfdex, DISPID id, DISPID* next)
{
    if (!next) return E_POINTER;
    *next = DISPID_UNKNOWN;
    auto it = m_members.end();
    if (id == DISPID_STARTENUM)
    {
        it = m_members.begin();
    }
    else
    {
        it = m_members.find(id);
        if (it != m_members.end()) ++it;
    }
    if (it == m_members.end()) return S_FALSE;
    *next = it->first;
    return S_OK;
}

STDMETHODIMP IScriptbagImpl::GetNameSpaceParent(IUnknown** parent)
{
    if (parent) *parent = nullptr;
    return E_NOTIMPL;
}

// ---------------------------------------------------------------------------
// IScriptbag

STDMETHODIMP IScriptbagImpl::get_IsScriptbag(VARIANT_BOOL* value)
{
    if (!value) return E_POINTER;
    *value = VARIANT_TRUE;
    return S_OK;
}

STDMETHODIMP IScriptbagImpl::get_length(LONG* value)
{
    if (!value) return E_POINTER;
    const size_t count = m_members.size();
    const LONG members = count > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<LONG>(count);
    *value = members > m_indexMark ? members : m_indexMark;
    return S_OK;
}

STDMETHODIMP IScriptbagImpl::get_Count(LONG* value)
{
    if (!value) return E_POINTER;
    const size_t count = m_members.size();
    *value = count > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<LONG>(count);
    return S_OK;
}

STDMETHODIMP IScriptbagImpl::Item(VARIANT key, VARIANT* value)
{
    return ATL::AtlGuarded([&] { return ReadItem(key, value); });
}

STDMETHODIMP IScriptbagImpl::_NewEnum(IUnknown** enumerator)
{
    if (!enumerator) return E_POINTER;
    *enumerator = nullptr;
    return ATL::AtlGuarded([&] {
        auto values = std::make_shared<ValueList>();
        values->reserve(m_members.size());
        for (const auto& member : m_members) values->push_back(member.second);
        CComPtr<IEnumVARIANT> e;
        HRESULT hr = CBagEnum::Create(std::move(values), 0, &e);
        if (SUCCEEDED(hr)) *enumerator = e.Detach();
        return hr;
    });
}

STDMETHODIMP IScriptbagImpl::Add(LONG index, VARIANT value, VARIANT_BOOL* added)
{
    return ATL::AtlGuarded([&] {
        HRESULT hr = PutMember(index, value, false);
        if (SUCCEEDED(hr) && added) *added = VARIANT_TRUE;
        return hr;
    });
}

STDMETHODIMP IScriptbagImpl::Remove(LONG index)
{
    auto it = m_members.find(index);
    if (it != m_members.end())
    {
        CComVariant old(std::move(it->second));
        m_members.erase(it);
    }
    return S_OK;
}

STDMETHODIMP IScriptbagImpl::New(IDispatch** bag)
{
    return ATL::AtlGuarded([&] { return CopySelf(CopyEmpty, bag); });
}

STDMETHODIMP IScriptbagImpl::Clone(IDispatch** bag)
{
    return ATL::AtlGuarded([&] { return CopySelf(CopyShallow, bag); });
}

STDMETHODIMP IScriptbagImpl::Copy(IDispatch** bag)
{
    return ATL::AtlGuarded([&] { return CopySelf(CopyDeep, bag); });
}

STDMETHODIMP IScriptbagImpl::get_DataCenter(IDispatch** shared)
{
    if (!shared) return E_POINTER;
    *shared = nullptr;
    // From this library's own class table, never through the registry.
    CComPtr<IClassFactory> factory;
    HRESULT hr = AtlDllGetClassObject(CLSID_DataCenter, IID_IClassFactory, reinterpret_cast<void**>(&factory));
    if (FAILED(hr)) return hr;
    return factory->CreateInstance(nullptr, IID_IDispatch, reinterpret_cast<void**>(shared));
}

STDMETHODIMP IScriptbagImpl::CopyValue(VARIANT* destination, VARIANT* source, LONG mode)
{
    if (!destination || !source) return E_POINTER;
    return CopyScriptValue(destination, *source, mode);
}

} // namespace scriptbag
