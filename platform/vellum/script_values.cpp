#include "platform/vellum/script_values.h"

#include <atlbase.h>

#include <string>

namespace vellum
{
namespace
{
// Integers of at most 53 bits are exact in a double.
constexpr unsigned long long kExactLimit = 1ull << 53;

HRESULT SetText(VARIANT* out, const std::wstring& text)
{
    out->bstrVal = ::SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    if (!out->bstrVal) return E_OUTOFMEMORY;
    out->vt = VT_BSTR;
    return S_OK;
}
} // namespace

HRESULT ToScriptValue(const VARIANT& in, VARIANT* out)
{
    if (!out) return E_POINTER;
    ::VariantClear(out);
    // One VT_BYREF level (a referenced VARIANT included) is unwrapped here.
    CComVariant value;
    const HRESULT hr = ::VariantCopyInd(&value, const_cast<VARIANT*>(&in));
    if (FAILED(hr)) return hr;
    switch (value.vt)
    {
    case VT_I8:
    {
        const LONGLONG v = value.llVal;
        const unsigned long long magnitude = v < 0 ? 0ull - static_cast<unsigned long long>(v) : v;
        if (magnitude <= kExactLimit)
        {
            out->vt = VT_R8;
            out->dblVal = static_cast<double>(v);
            return S_OK;
        }
        return SetText(out, std::to_wstring(v));
    }
    case VT_UI8:
        if (value.ullVal <= kExactLimit)
        {
            out->vt = VT_R8;
            out->dblVal = static_cast<double>(value.ullVal);
            return S_OK;
        }
        return SetText(out, std::to_wstring(value.ullVal));
    case VT_UINT:
        out->vt = VT_UI4;
        out->ulVal = value.uintVal;
        return S_OK;
    case VT_DATE:
    case VT_DECIMAL:
    case VT_CY:
        return ::VariantChangeTypeEx(out, &value, LOCALE_INVARIANT, 0, VT_BSTR);
    case VT_ERROR:
        return S_OK; // VT_EMPTY
    default:
        return ::VariantCopy(out, &value);
    }
}

} // namespace vellum
