// The late-bound object model of the stand-in: every object is a small
// IDispatch without a type library, driven by a table of members. The base
// class checks the call kind, the argument count and types (coerced as
// type-library dispatch would), applies failure injections, raises errors in
// the configured form and writes one journal line per call.
#pragma once

#include "platform/vbox_com/server/store.h"

#include <atlbase.h>
#include <atlcom.h>

#include <string>
#include <vector>

namespace vboxcom
{

// Marks the stand-in's own objects, so an object argument can be recognised.
extern const IID IID_IStandinObject;
struct IStandinObject : public IUnknown
{
};

enum class MemberKind
{
    Method,   // needs DISPATCH_METHOD
    Attribute // needs DISPATCH_PROPERTYGET
};

struct MemberInfo
{
    const wchar_t* name;
    MemberKind kind;
    // One letter per argument in call order: i = number, s = string,
    // o = object, e = environment (empty string or empty array); arguments
    // after '|' may be left out.
    const char* signature;
};

// One call: the coerced arguments, the result and the failure text.
class Call
{
public:
    Call(Store::Tx& tx, std::vector<CComVariant> args, VARIANT* result) noexcept
        : tx(tx), m_args(std::move(args)), m_result(result)
    {
    }

    Store::Tx& tx;

    size_t Count() const noexcept { return m_args.size(); }
    LONG Int(size_t i) const noexcept { return m_args[i].lVal; }
    const wchar_t* Str(size_t i) const noexcept { return m_args[i].bstrVal ? m_args[i].bstrVal : L""; }
    IDispatch* Obj(size_t i) const noexcept { return m_args[i].pdispVal; }
    const VARIANT& Raw(size_t i) const noexcept { return m_args[i]; }

    // A failure with the description the error object will carry.
    HRESULT Fail(HRESULT hr, std::wstring description);
    const std::wstring& Failure() const noexcept { return m_failure; }

    HRESULT ReturnObject(IDispatch* object); // null: a null object
    HRESULT ReturnInt(LONG value);
    HRESULT ReturnBool(bool value);
    HRESULT ReturnString(const std::wstring& value);
    // A list in the configured shape (element type, empty form).
    HRESULT ReturnList(const std::vector<CComPtr<IDispatch>>& items);
    // A list with one object per item, made by `make`.
    template <class Items, class Make>
    HRESULT ReturnListOf(const Items& items, Make make)
    {
        std::vector<CComPtr<IDispatch>> list;
        for (const auto& item : items) list.emplace_back(make(item));
        return ReturnList(list);
    }

private:
    std::vector<CComVariant> m_args;
    VARIANT* m_result;
    std::wstring m_failure;
};

class ATL_NO_VTABLE CObjectBase : public CComObjectRootEx<CComMultiThreadModel>,
                                  public IDispatch,
                                  public ISupportErrorInfo,
                                  public IStandinObject
{
public:
    BEGIN_COM_MAP(CObjectBase)
        COM_INTERFACE_ENTRY(IDispatch)
        COM_INTERFACE_ENTRY(ISupportErrorInfo)
        COM_INTERFACE_ENTRY_IID(IID_IStandinObject, IStandinObject)
    END_COM_MAP()

    // IDispatch
    STDMETHOD(GetTypeInfoCount)(UINT* count) override;
    STDMETHOD(GetTypeInfo)(UINT index, LCID lcid, ITypeInfo** info) override;
    STDMETHOD(GetIDsOfNames)(REFIID riid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) override;
    STDMETHOD(Invoke)(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                      EXCEPINFO* excepInfo, UINT* argErr) override;
    // ISupportErrorInfo
    STDMETHOD(InterfaceSupportsErrorInfo)(REFIID riid) override;

    // The object kind that the journal and the injection rules name.
    virtual const wchar_t* Kind() const noexcept = 0;

protected:
    virtual size_t MemberCount() const noexcept = 0;
    virtual const MemberInfo& MemberAt(size_t index) const noexcept = 0;
    virtual HRESULT Run(size_t index, Call& call) = 0;
    // The object's id or name for the journal.
    virtual std::wstring Label() const = 0;
    // What an injection's "match" is compared with, besides the arguments.
    virtual void MatchKeys(Store::Tx& tx, std::vector<std::wstring>& keys) { keys.push_back(Label()); }

private:
    HRESULT InvokeMember(DISPID id, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* excepInfo,
                         UINT* argErr);
};

// One row of T's member table.
template <class T>
struct Member
{
    MemberInfo info;
    HRESULT (T::*handler)(Call&);
};

// T's whole table, as T::Members() gives it.
template <class T>
struct MemberTable
{
    const Member<T>* rows;
    size_t count;
};

template <class T>
class ATL_NO_VTABLE CDispatchObject : public CObjectBase
{
public:
    const wchar_t* Kind() const noexcept override { return T::kKind; }

protected:
    size_t MemberCount() const noexcept override { return T::Members().count; }
    const MemberInfo& MemberAt(size_t index) const noexcept override { return T::Members().rows[index].info; }
    HRESULT Run(size_t index, Call& call) override
    {
        return (static_cast<T*>(this)->*T::Members().rows[index].handler)(call);
    }
};

// A new object of class T with one reference; throws std::bad_alloc on failure.
template <class T>
CComPtr<T> MakeObject()
{
    CComObject<T>* object = nullptr;
    if (FAILED(CComObject<T>::CreateInstance(&object))) throw std::bad_alloc();
    CComPtr<T> result;
    object->AddRef();
    result.Attach(object);
    return result;
}

// The stand-in object of class T behind an argument; null for a null, foreign
// or other kind of object.
template <class T>
T* StandinObjectOf(IDispatch* dispatch) noexcept
{
    if (!dispatch) return nullptr;
    CComPtr<IUnknown> marker;
    if (FAILED(dispatch->QueryInterface(IID_IStandinObject, reinterpret_cast<void**>(&marker))) || !marker)
        return nullptr;
    // The marker interface is a base of CObjectBase; the objects live in this process.
    CObjectBase* object = static_cast<CObjectBase*>(static_cast<IStandinObject*>(marker.p));
    if (wcscmp(object->Kind(), T::kKind) != 0) return nullptr;
    return static_cast<T*>(object);
}

} // namespace vboxcom
