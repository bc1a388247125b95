// The one implementation behind both Scriptbag classes: an expando object and
// array for scripts, with IDispatchEx for names created at run time.
#pragma once

#include <atlbase.h>
#include <atlcom.h>
#include <dispex.h>

#include <map>
#include <string>

#include "scriptbag.h"
#include "scriptbag/name_id_table.h"

namespace scriptbag
{

// Member ids that IScriptbag itself declares; the type library serves these
// and nothing else, so a script name such as "Invoke" stays an expando.
bool IsDeclaredMember(DISPID id) noexcept;

// Copy modes of CopyValue and of a script's `new` on a bag.
enum CopyMode : LONG
{
    CopyEmpty = 0,   // a new empty bag
    CopyShallow = 1, // members copied, nested objects shared
    CopyDeep = 2,    // nested script objects copied as well
};

class ATL_NO_VTABLE IScriptbagImpl : public IScriptbag
{
public:
    // IDispatch
    STDMETHOD(GetTypeInfoCount)(UINT* pctinfo) override;
    STDMETHOD(GetTypeInfo)(UINT itinfo, LCID lcid, ITypeInfo** pptinfo) override;
    STDMETHOD(GetIDsOfNames)(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid, DISPID* rgdispid) override;
    STDMETHOD(Invoke)(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                      EXCEPINFO* excepinfo, UINT* argErr) override;

    // IDispatchEx
    STDMETHOD(GetDispID)(BSTR name, DWORD grfdex, DISPID* id) override;
    STDMETHOD(InvokeEx)(DISPID id, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* excepinfo,
                        IServiceProvider* caller) override;
    STDMETHOD(DeleteMemberByName)(BSTR name, DWORD grfdex) override;
    STDMETHOD(DeleteMemberByDispID)(DISPID id) override;
    STDMETHOD(GetMemberProperties)(DISPID id, DWORD grfdexFetch, DWORD* grfdex) override;
    STDMETHOD(GetMemberName)(DISPID id, BSTR* name) override;
    STDMETHOD(GetNextDispID)(DWORD grfdex, DISPID id, DISPID* next) override;
    STDMETHOD(GetNameSpaceParent)(IUnknown** parent) override;

    // IScriptbag
    STDMETHOD(get_IsScriptbag)(VARIANT_BOOL* value) override;
    STDMETHOD(get_length)(LONG* value) override;
    STDMETHOD(get_Count)(LONG* value) override;
    STDMETHOD(Item)(VARIANT key, VARIANT* value) override;
    STDMETHOD(_NewEnum)(IUnknown** enumerator) override;
    STDMETHOD(Add)(LONG index, VARIANT value, VARIANT_BOOL* added) override;
    STDMETHOD(Remove)(LONG index) override;
    STDMETHOD(New)(IDispatch** bag) override;
    STDMETHOD(Clone)(IDispatch** bag) override;
    STDMETHOD(Copy)(IDispatch** bag) override;
    STDMETHOD(get_DataCenter)(IDispatch** shared) override;
    STDMETHOD(CopyValue)(VARIANT* destination, VARIANT* source, LONG mode) override;

private:
    // Resolves a name without creating it: the declared members (any case),
    // the process-wide table, this bag's own names, then index names.
    bool FindName(const std::wstring& name, DISPID* id) const;
    // The same without the type library.
    bool FindDynamicName(const std::wstring& name, DISPID* id) const;
    // GetDispID without fdexNameEnsure.
    bool LookUpDispID(const std::wstring& name, DISPID* id) const;

    HRESULT InvokeDynamic(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                          EXCEPINFO* excepinfo, UINT* argErr);
    HRESULT CallStoredFunction(IDispatch* function, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params,
                               VARIANT* result, EXCEPINFO* excepinfo, UINT* argErr);
    HRESULT ReadItem(const VARIANT& key, VARIANT* value);
    // Stores a copy of value (a reference is followed); a put moves the index
    // mark, Add does not.
    HRESULT PutMember(DISPID id, const VARIANT& value, bool moveMark);
    HRESULT CopySelf(LONG mode, IDispatch** bag);

    std::map<DISPID, CComVariant> m_members;
    CNameIdTable m_names;
    long long m_nextId = -10000; // the id the next created name takes
    DISPID m_indexMark = 0;      // one above the highest index put so far
};

// Creates a new empty Scriptbag object.
HRESULT CreateScriptbag(IDispatchEx** bag) noexcept;

// CopyValue: a plain copy of `source` unless it is an object that answers
// IDispatchEx; then a new bag with its members (modes 1 and 2) and, in mode 2,
// copies of its nested script objects. An object met again on its own copy
// path takes that copy, so cycles are reproduced; beyond kMaxCopyDepth levels
// nested objects are shared instead of copied.
HRESULT CopyScriptValue(VARIANT* destination, const VARIANT& source, LONG mode) noexcept;

constexpr size_t kMaxCopyDepth = 256;

} // namespace scriptbag
