// Late-bound calls on VirtualBox's objects, by member name through IDispatch,
// and the readers of their results.
#pragma once

#include <windows.h>
#include <oaidl.h>

#include <atlbase.h>
#include <atlstr.h>

#include <initializer_list>
#include <vector>

namespace guestctl
{

// Calls member `name` of `target`: GetIDsOfNames (IID_NULL, one name, locale
// 0x0400), then Invoke with `kind` (DISPATCH_METHOD, or DISPATCH_PROPERTYGET for
// attributes). `args` are given in call order and passed last first. The result
// goes to `result` (cleared first) when it is given.
//
// A null `target` is not called and the call fails (E_POINTER). Any failing
// HRESULT is a failed call, DISP_E_EXCEPTION included. The thread's error object
// is cleared before the call, so what GetErrorInfo finds afterwards belongs to
// this call.
HRESULT Invoke(IDispatch* target, const wchar_t* name, WORD kind, std::initializer_list<CComVariant> args,
               VARIANT* result);

inline HRESULT CallMethod(IDispatch* target, const wchar_t* name, std::initializer_list<CComVariant> args = {},
                          VARIANT* result = nullptr)
{
    return Invoke(target, name, DISPATCH_METHOD, args, result);
}

inline HRESULT GetProperty(IDispatch* target, const wchar_t* name, VARIANT* result)
{
    return Invoke(target, name, DISPATCH_PROPERTYGET, {}, result);
}

// Argument forms: strings as VT_BSTR, numbers as VT_I4, objects as VT_DISPATCH.
inline CComVariant TextArg(const wchar_t* text)
{
    return CComVariant(text ? text : L"");
}
inline CComVariant NumberArg(LONG value)
{
    return CComVariant(value, VT_I4);
}
inline CComVariant ObjectArg(IDispatch* object)
{
    return CComVariant(object);
}

// A number read through VariantChangeType to VT_I4.
HRESULT ReadNumber(const VARIANT& value, LONG& number);

// A text read through VariantChangeType to VT_BSTR (VT_EMPTY is an empty text).
HRESULT ReadText(const VARIANT& value, ATL::CStringW& text);

// An object read through QueryInterface for IDispatch (from VT_DISPATCH or
// VT_UNKNOWN). VT_EMPTY, VT_NULL and a null pointer give S_OK and a null object;
// other types give DISP_E_TYPEMISMATCH.
HRESULT ReadObject(const VARIANT& value, CComPtr<IDispatch>& object);

// A list of objects: VT_ARRAY|VT_DISPATCH or VT_ARRAY|VT_UNKNOWN, each element
// asked for IDispatch (a null element, or one without IDispatch, stays null).
// VT_EMPTY, VT_NULL and a zero-length array are an empty list; other types give
// DISP_E_TYPEMISMATCH and an empty list.
HRESULT ReadList(const VARIANT& value, std::vector<CComPtr<IDispatch>>& items);

// Attribute readers built on the above: the call's HRESULT, or the reader's.
HRESULT GetObjectProperty(IDispatch* target, const wchar_t* name, CComPtr<IDispatch>& object);
HRESULT GetNumberProperty(IDispatch* target, const wchar_t* name, LONG& number);
HRESULT GetTextProperty(IDispatch* target, const wchar_t* name, ATL::CStringW& text);
HRESULT GetListProperty(IDispatch* target, const wchar_t* name, std::vector<CComPtr<IDispatch>>& items);
// A method whose result is a number (RefreshState).
HRESULT CallNumberMethod(IDispatch* target, const wchar_t* name, LONG& number);

} // namespace guestctl
