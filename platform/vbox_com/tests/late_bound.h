// Late-bound calls the way Guestctl makes them: GetIDsOfNames (IID_NULL, one
// name, locale 0x0400), then Invoke with VARIANT arguments passed last first.
#pragma once

#include <atlbase.h>

#include <initializer_list>
#include <string>
#include <vector>

namespace vboxcom::tests
{

struct Reply
{
    HRESULT hr = E_FAIL;
    CComVariant value;
    bool hasErrorObject = false;
    std::wstring error; // the error object's description
    EXCEPINFO excep = {};
    UINT argErr = ~0u;

    IDispatch* object() const { return value.vt == VT_DISPATCH ? value.pdispVal : nullptr; }
    bool ok() const { return SUCCEEDED(hr); }
};

// Arguments are given in call order.
Reply Invoke(IDispatch* target, const wchar_t* name, WORD flags, std::vector<CComVariant> args = {});
inline Reply Call(IDispatch* target, const wchar_t* name, std::vector<CComVariant> args = {})
{
    return Invoke(target, name, DISPATCH_METHOD, std::move(args));
}
inline Reply Get(IDispatch* target, const wchar_t* name)
{
    return Invoke(target, name, DISPATCH_PROPERTYGET);
}

// The elements of a returned list (VT_ARRAY of VT_DISPATCH or VT_UNKNOWN; VT_EMPTY is empty).
std::vector<CComPtr<IDispatch>> ListOf(const VARIANT& value);
// An attribute that is a string / number.
std::wstring Text(IDispatch* target, const wchar_t* name);
LONG Number(IDispatch* target, const wchar_t* name);

// The client created by class id, as Guestctl creates it.
HRESULT CreateClient(CComPtr<IDispatch>& client);

struct ComApartment
{
    ComApartment() { ::CoInitialize(nullptr); }
    ~ComApartment() { ::CoUninitialize(); }
};

} // namespace vboxcom::tests
