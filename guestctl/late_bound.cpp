#include "guestctl/late_bound.h"

#include <new>

namespace guestctl
{
namespace
{
// Locale of every call: the user's default.
constexpr LCID kCallLocale = 0x0400;

void FreeExcepInfo(EXCEPINFO& info) noexcept
{
    ::SysFreeString(info.bstrSource);
    ::SysFreeString(info.bstrDescription);
    ::SysFreeString(info.bstrHelpFile);
    info = EXCEPINFO();
}
} // namespace

HRESULT Invoke(IDispatch* target, const wchar_t* name, WORD kind, std::initializer_list<CComVariant> args,
               VARIANT* result)
{
    if (result) ::VariantClear(result);
    ::SetErrorInfo(0, nullptr);
    if (!target || !name) return E_POINTER;
    try
    {
        LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
        DISPID id = DISPID_UNKNOWN;
        HRESULT hr = target->GetIDsOfNames(IID_NULL, names, 1, kCallLocale, &id);
        if (FAILED(hr)) return hr;

        // The callee owns nothing here: these are shallow copies of `args`, which
        // outlive the call.
        std::vector<VARIANTARG> reversed;
        reversed.reserve(args.size());
        for (auto it = args.end(); it != args.begin();) reversed.push_back(*--it);
        DISPPARAMS params = {reversed.empty() ? nullptr : reversed.data(), nullptr,
                             static_cast<UINT>(reversed.size()), 0};

        CComVariant ignored;
        EXCEPINFO excep = {};
        UINT argErr = 0;
        hr = target->Invoke(id, IID_NULL, kCallLocale, kind, &params, result ? result : &ignored, &excep, &argErr);
        if (hr == DISP_E_EXCEPTION && excep.pfnDeferredFillIn) excep.pfnDeferredFillIn(&excep);
        FreeExcepInfo(excep);
        return hr;
    }
    catch (const std::bad_alloc&)
    {
        return E_OUTOFMEMORY;
    }
}

HRESULT ReadNumber(const VARIANT& value, LONG& number)
{
    CComVariant converted;
    HRESULT hr = ::VariantChangeType(&converted, const_cast<VARIANT*>(&value), 0, VT_I4);
    if (FAILED(hr)) return hr;
    number = converted.lVal;
    return S_OK;
}

HRESULT ReadText(const VARIANT& value, ATL::CStringW& text)
{
    text.Empty();
    CComVariant converted;
    HRESULT hr = ::VariantChangeType(&converted, const_cast<VARIANT*>(&value), 0, VT_BSTR);
    if (FAILED(hr)) return hr;
    text = ATL::CStringW(converted.bstrVal, static_cast<int>(::SysStringLen(converted.bstrVal)));
    return S_OK;
}

HRESULT ReadObject(const VARIANT& value, CComPtr<IDispatch>& object)
{
    object.Release();
    switch (value.vt)
    {
    case VT_EMPTY:
    case VT_NULL:
        return S_OK;
    case VT_DISPATCH:
    case VT_UNKNOWN:
        // punkVal and pdispVal share the slot; IDispatch derives from IUnknown.
        if (!value.punkVal) return S_OK;
        return value.punkVal->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&object));
    default:
        return DISP_E_TYPEMISMATCH;
    }
}

HRESULT ReadList(const VARIANT& value, std::vector<CComPtr<IDispatch>>& items)
{
    items.clear();
    if (value.vt == VT_EMPTY || value.vt == VT_NULL) return S_OK;
    const VARTYPE element = value.vt & ~VT_ARRAY;
    if (!(value.vt & VT_ARRAY) || (value.vt & VT_BYREF) || (element != VT_DISPATCH && element != VT_UNKNOWN))
        return DISP_E_TYPEMISMATCH;
    SAFEARRAY* array = value.parray;
    if (!array) return S_OK;
    if (::SafeArrayGetDim(array) != 1) return DISP_E_TYPEMISMATCH;

    LONG lower = 0, upper = -1;
    HRESULT hr = ::SafeArrayGetLBound(array, 1, &lower);
    if (SUCCEEDED(hr)) hr = ::SafeArrayGetUBound(array, 1, &upper);
    if (FAILED(hr)) return hr;
    if (upper < lower) return S_OK;

    void* data = nullptr;
    hr = ::SafeArrayAccessData(array, &data);
    if (FAILED(hr)) return hr;
    try
    {
        // Elements are interface pointers, pointer-sized in either build.
        IUnknown* const* elements = static_cast<IUnknown* const*>(data);
        const size_t count = static_cast<size_t>(static_cast<LONGLONG>(upper) - lower + 1);
        items.reserve(count);
        for (size_t i = 0; i < count; ++i)
        {
            CComPtr<IDispatch> item;
            if (elements[i]) elements[i]->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&item));
            items.push_back(item);
        }
    }
    catch (const std::bad_alloc&)
    {
        items.clear();
        hr = E_OUTOFMEMORY;
    }
    ::SafeArrayUnaccessData(array);
    return hr;
}

namespace
{
// An attribute read and handed to one of the readers above.
template <class T>
HRESULT ReadProperty(IDispatch* target, const wchar_t* name, T& out, HRESULT (*read)(const VARIANT&, T&))
{
    CComVariant value;
    HRESULT hr = GetProperty(target, name, &value);
    return FAILED(hr) ? hr : read(value, out);
}
} // namespace

HRESULT GetObjectProperty(IDispatch* target, const wchar_t* name, CComPtr<IDispatch>& object)
{
    object.Release();
    return ReadProperty(target, name, object, &ReadObject);
}

HRESULT GetNumberProperty(IDispatch* target, const wchar_t* name, LONG& number)
{
    return ReadProperty(target, name, number, &ReadNumber);
}

HRESULT GetTextProperty(IDispatch* target, const wchar_t* name, ATL::CStringW& text)
{
    text.Empty();
    return ReadProperty(target, name, text, &ReadText);
}

HRESULT GetListProperty(IDispatch* target, const wchar_t* name, std::vector<CComPtr<IDispatch>>& items)
{
    items.clear();
    return ReadProperty(target, name, items, &ReadList);
}

HRESULT CallNumberMethod(IDispatch* target, const wchar_t* name, LONG& number)
{
    CComVariant value;
    HRESULT hr = CallMethod(target, name, {}, &value);
    if (FAILED(hr)) return hr;
    return ReadNumber(value, number);
}

} // namespace guestctl
