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
