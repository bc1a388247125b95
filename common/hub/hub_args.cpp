#include "common/hub/hub_args.h"

namespace hub
{
namespace
{
bool IsMissing(const VARIANT& arg) noexcept
{
    return arg.vt == VT_ERROR && arg.scode == DISP_E_PARAMNOTFOUND;
}

struct EmptyVariant
{
    VARIANT v;
    EmptyVariant() noexcept { ::VariantInit(&v); }
};
} // namespace

const VARIANT& EmptyArg() noexcept
{
    static const EmptyVariant empty;
    return empty.v;
}

const VARIANT& NormalizeArg(const VARIANT& arg) noexcept
{
    const VARIANT* v = &arg;
    if (v->vt == (VT_BYREF | VT_VARIANT))
    {
        if (!v->pvarVal) return EmptyArg();
        v = v->pvarVal;
    }
    return IsMissing(*v) ? EmptyArg() : *v;
}

HRESULT RequireText(const VARIANT& arg, CStringW* out) noexcept
{
    if (!out) return E_POINTER;
    const VARIANT& v = NormalizeArg(arg);
    if (v.vt != VT_BSTR) return E_INVALIDARG;
    try
    {
        *out = v.bstrVal ? CStringW(v.bstrVal, static_cast<int>(::SysStringLen(v.bstrVal))) : CStringW();
        return S_OK;
    }
    catch (...)
    {
        return E_OUTOFMEMORY;
    }
}

HRESULT OptionalText(const VARIANT& arg, CStringW* out) noexcept
{
    if (!out) return E_POINTER;
    if (NormalizeArg(arg).vt != VT_EMPTY) return RequireText(arg, out);
    out->Empty();
    return S_OK;
}

HRESULT RequireInt32(const VARIANT& arg, int32_t* out) noexcept
{
    if (!out) return E_POINTER;
    const VARIANT& v = NormalizeArg(arg);
    switch (v.vt)
    {
    case VT_I4: *out = v.lVal; return S_OK;
    case VT_INT: *out = v.intVal; return S_OK;
    case VT_I2: *out = v.iVal; return S_OK;
    case VT_I1: *out = v.cVal; return S_OK;
    case VT_UI1: *out = v.bVal; return S_OK;
    case VT_UI2: *out = v.uiVal; return S_OK;
    default: return E_INVALIDARG;
    }
}

CStringW ArgText(const VARIANT& arg)
{
    const VARIANT& v = NormalizeArg(arg);
    switch (v.vt)
    {
    case VT_BSTR:
        return v.bstrVal ? CStringW(v.bstrVal, static_cast<int>(::SysStringLen(v.bstrVal))) : CStringW();
    case VT_EMPTY:
    case VT_NULL:
        return CStringW();
    default:
    {
        CComVariant text;
        if (FAILED(::VariantChangeType(&text, const_cast<VARIANT*>(&v), 0, VT_BSTR)) || !text.bstrVal)
            return CStringW();
        return CStringW(text.bstrVal, static_cast<int>(::SysStringLen(text.bstrVal)));
    }
    }
}

int32_t ArgInt32(const VARIANT& arg) noexcept
{
    const VARIANT& v = NormalizeArg(arg);
    if (v.vt == VT_I4) return v.lVal;
    VARIANT number;
    ::VariantInit(&number);
    if (FAILED(::VariantChangeType(&number, const_cast<VARIANT*>(&v), 0, VT_I4))) return 0;
    return number.lVal;
}

} // namespace hub
