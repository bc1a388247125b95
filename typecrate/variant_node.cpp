#include "typecrate/variant_node.h"

#include <cstdint>
#include <string>

#include "typecrate/com_text.h"

namespace typecrate_com
{
namespace enc = tesk::encoding;

namespace
{

// The object behind VT_DISPATCH / VT_UNKNOWN, by value or by reference.
bool ObjectOf(const VARIANT& value, IUnknown*& object) noexcept
{
    switch (value.vt)
    {
    case VT_DISPATCH: object = value.pdispVal; return true;
    case VT_UNKNOWN: object = value.punkVal; return true;
    case VT_DISPATCH | VT_BYREF: object = value.ppdispVal ? *value.ppdispVal : nullptr; return true;
    case VT_UNKNOWN | VT_BYREF: object = value.ppunkVal ? *value.ppunkVal : nullptr; return true;
    default: return false;
    }
}

// An integer VARIANT as its 64-bit value and sub-type; false for other types.
bool IntegerOf(const VARIANT& value, int64_t& number, uint32_t& subType) noexcept
{
    switch (value.vt)
    {
    case VT_I1: number = static_cast<signed char>(value.cVal); subType = enc::TYPECRATE_SI8; return true;
    case VT_UI1: number = value.bVal; subType = enc::TYPECRATE_UI8; return true;
    case VT_I2: number = value.iVal; subType = enc::TYPECRATE_SI16; return true;
    case VT_UI2: number = value.uiVal; subType = enc::TYPECRATE_UI16; return true;
    case VT_I4: number = value.lVal; subType = enc::TYPECRATE_SI32; return true;
    case VT_INT: number = value.intVal; subType = enc::TYPECRATE_SI32; return true;
    case VT_UI4: number = value.ulVal; subType = enc::TYPECRATE_UI32; return true;
    case VT_UINT: number = value.uintVal; subType = enc::TYPECRATE_UI32; return true;
    case VT_I8: number = value.llVal; subType = enc::TYPECRATE_SI64; return true;
    case VT_UI8: number = static_cast<int64_t>(value.ullVal); subType = enc::TYPECRATE_UI64; return true;
    default: return false;
    }
}

// How many low bits of the node an integer VARIANT is compared with.
uint64_t WidthMask(VARTYPE vt) noexcept
{
    switch (vt)
    {
    case VT_I1:
    case VT_UI1: return 0xFFu;
    case VT_I2:
    case VT_UI2: return 0xFFFFu;
    case VT_I8:
    case VT_UI8: return ~0ull;
    default: return 0xFFFFFFFFu;
    }
}

HRESULT ByteArray(std::string_view bytes, VARIANT* out) noexcept
{
    SAFEARRAY* array = nullptr;
    HRESULT hr = BytesToSafeArray(bytes, &array);
    if (FAILED(hr)) return hr;
    out->vt = VT_ARRAY | VT_UI1;
    out->parray = array;
    return S_OK;
}

} // namespace

HRESULT AssignVariant(enc::typecrate& target, const VARIANT& value, NodeLookup lookup)
{
    int64_t number = 0;
    uint32_t subType = 0;
    if (IntegerOf(value, number, subType))
    {
        target.set_int(number, subType);
        return S_OK;
    }
    IUnknown* object = nullptr;
    if (ObjectOf(value, object))
    {
        const enc::typecrate* source = lookup(object);
        if (!source) return E_INVALIDARG;
        target = *source; // a copy made whole first: source and target may contain each other
        return S_OK;
    }
    switch (value.vt)
    {
    case VT_EMPTY:
        target.clear_value();
        return S_OK;
    case VT_BSTR:
        // Up to the first NUL, as C text.
        target.set_text(reinterpret_cast<const char16_t*>(value.bstrVal));
        return S_OK;
    case VT_ARRAY | VT_UI1: {
        ByteArrayAccess access(value.parray);
        if (!access.ok()) return E_INVALIDARG;
        std::string bytes(access.bytes());
        target.as_string().swap(bytes); // a STR node keeps its sub-type
        return S_OK;
    }
    default:
        return E_INVALIDARG;
    }
}

HRESULT ScalarToVariant(const enc::typecrate& node, VARIANT* out)
{
    if (node.type() == enc::TYPECRATE_STR)
    {
        const std::string_view bytes = node.str();
        if (node.sub_type() != enc::TYPECRATE_TEXT) return ByteArray(bytes, out);
        BSTR text = nullptr;
        HRESULT hr = Utf8ToBstr(bytes.substr(0, bytes.find('\0')), &text);
        if (FAILED(hr)) return hr;
        out->vt = VT_BSTR;
        out->bstrVal = text;
        return S_OK;
    }
    if (node.type() != enc::TYPECRATE_INT) return E_UNEXPECTED;
    const int64_t v = node.get_int64();
    switch (node.sub_type())
    {
    case enc::TYPECRATE_SI8: out->vt = VT_I1; out->cVal = static_cast<CHAR>(v); break;
    case enc::TYPECRATE_UI8: out->vt = VT_UI1; out->bVal = static_cast<BYTE>(v); break;
    case enc::TYPECRATE_SI16: out->vt = VT_I2; out->iVal = static_cast<SHORT>(v); break;
    case enc::TYPECRATE_UI16: out->vt = VT_UI2; out->uiVal = static_cast<USHORT>(v); break;
    case enc::TYPECRATE_SI32: out->vt = VT_I4; out->lVal = static_cast<LONG>(v); break;
    case enc::TYPECRATE_UI32: out->vt = VT_UI4; out->ulVal = static_cast<ULONG>(v); break;
    case enc::TYPECRATE_UINT: out->vt = VT_UINT; out->uintVal = static_cast<UINT>(v); break;
    case enc::TYPECRATE_SI64: out->vt = VT_I8; out->llVal = v; break;
    case enc::TYPECRATE_UI64: out->vt = VT_UI8; out->ullVal = static_cast<ULONGLONG>(v); break;
    default: out->vt = VT_INT; out->intVal = static_cast<INT>(v); break;
    }
    return S_OK;
}

bool EqualsVariant(const enc::typecrate& node, const VARIANT& value, NodeLookup lookup)
{
    int64_t number = 0;
    uint32_t subType = 0;
    if (IntegerOf(value, number, subType))
    {
        // The sub-type is not compared: INT 257 equals VT_UI1 1.
        const uint64_t mask = WidthMask(value.vt);
        return node.type() == enc::TYPECRATE_INT &&
               (static_cast<uint64_t>(node.get_int64()) & mask) == (static_cast<uint64_t>(number) & mask);
    }
    IUnknown* object = nullptr;
    if (ObjectOf(value, object))
    {
        const enc::typecrate* other = lookup(object);
        return other != nullptr && node.is_equal(*other);
    }
    if (node.type() != enc::TYPECRATE_STR) return false;
    if (value.vt == VT_BSTR) return node.str() == BstrToUtf8(value.bstrVal);
    if (value.vt == (VT_ARRAY | VT_UI1))
    {
        ByteArrayAccess access(value.parray);
        return access.ok() && node.str() == access.bytes();
    }
    return false;
}

} // namespace typecrate_com
