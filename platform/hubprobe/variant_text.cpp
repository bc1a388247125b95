#include "platform/hubprobe/variant_text.h"

#include <atlbase.h>

#include <cwchar>

namespace hubhost
{

namespace
{
const wchar_t* TypeName(VARTYPE vt)
{
    switch (vt & VT_TYPEMASK)
    {
    case VT_EMPTY: return L"VT_EMPTY";
    case VT_NULL: return L"VT_NULL";
    case VT_I2: return L"VT_I2";
    case VT_I4: return L"VT_I4";
    case VT_R4: return L"VT_R4";
    case VT_R8: return L"VT_R8";
    case VT_CY: return L"VT_CY";
    case VT_DATE: return L"VT_DATE";
    case VT_BSTR: return L"VT_BSTR";
    case VT_DISPATCH: return L"VT_DISPATCH";
    case VT_ERROR: return L"VT_ERROR";
    case VT_BOOL: return L"VT_BOOL";
    case VT_VARIANT: return L"VT_VARIANT";
    case VT_UNKNOWN: return L"VT_UNKNOWN";
    case VT_I1: return L"VT_I1";
    case VT_UI1: return L"VT_UI1";
    case VT_UI2: return L"VT_UI2";
    case VT_UI4: return L"VT_UI4";
    case VT_I8: return L"VT_I8";
    case VT_UI8: return L"VT_UI8";
    case VT_INT: return L"VT_INT";
    case VT_UINT: return L"VT_UINT";
    case VT_DECIMAL: return L"VT_DECIMAL";
    default: return L"VT_?";
    }
}
} // namespace

std::wstring FormatVariant(const VARIANT& v)
{
    std::wstring out = TypeName(v.vt);
    if (v.vt & VT_BYREF) out = L"VT_BYREF|" + out;
    if (v.vt & VT_ARRAY) out = L"VT_ARRAY|" + out;
    switch (v.vt)
    {
    case VT_EMPTY:
    case VT_NULL:
    case VT_DISPATCH:
    case VT_UNKNOWN:
        return out;
    case VT_BSTR:
        return out + L":" + (v.bstrVal ? std::wstring(v.bstrVal, ::SysStringLen(v.bstrVal)) : std::wstring());
    case VT_ERROR:
    {
        wchar_t text[16];
        swprintf(text, 16, L"0x%08lX", static_cast<unsigned long>(v.scode));
        return out + L":" + text;
    }
    default:
    {
        if (v.vt & (VT_BYREF | VT_ARRAY)) return out;
        CComVariant text;
        if (SUCCEEDED(::VariantChangeTypeEx(&text, const_cast<VARIANT*>(&v), LOCALE_INVARIANT, 0, VT_BSTR)))
            return out + L":" + (text.bstrVal ? text.bstrVal : L"");
        return out;
    }
    }
}

} // namespace hubhost
