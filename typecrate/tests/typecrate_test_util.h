// Shared helpers of the Typecrate tests: the program folder, a readable dump of
// an object's tree, and VARIANT builders.
#pragma once

#include <atlbase.h>
#include <atlconv.h>
#include <atlsafe.h>

#include <string>

#include "typecrate.h"

namespace typecrate_testing
{

// COM for the calling thread, as a single-threaded apartment.
class Apartment
{
public:
    Apartment() : m_hr(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)) {}
    ~Apartment()
    {
        if (SUCCEEDED(m_hr)) ::CoUninitialize();
    }
    Apartment(const Apartment&) = delete;
    Apartment& operator=(const Apartment&) = delete;

private:
    HRESULT m_hr;
};

// The folder of the test program, where the binaries are built.
inline std::wstring Built(const wchar_t* name)
{
    wchar_t path[MAX_PATH] = {};
    ::GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring folder(path);
    return folder.substr(0, folder.find_last_of(L'\\') + 1) + name;
}

// The tree as text: ~ for NONE, 'bytes' for STR, the number for INT,
// [a,b] for LIST and {key:value} for MAP in key order; ! where a call failed.
inline std::string Dump(ITypecrate* object)
{
    if (!object) return "!";
    ULONG type = 0;
    if (FAILED(object->get_Type(&type))) return "!";
    switch (type)
    {
    case TYPECRATE_NONE: return "~";
    case TYPECRATE_STR: {
        BYTE* data = nullptr;
        ULONG size = 0;
        if (FAILED(object->CppGetBuffer(&data, &size))) return "!";
        return "'" + std::string(reinterpret_cast<const char*>(data), size) + "'";
    }
    case TYPECRATE_INT: {
        ULONGLONG value = 0;
        object->CppGetInt(&value);
        return std::to_string(static_cast<long long>(value));
    }
    case TYPECRATE_LIST:
    case TYPECRATE_MAP: {
        ULONG size = 0;
        object->get_Size(&size);
        std::string out = type == TYPECRATE_LIST ? "[" : "{";
        for (ULONG i = 0; i < size; ++i)
        {
            if (i) out += ",";
            CComVariant child;
            if (type == TYPECRATE_LIST)
            {
                if (FAILED(object->get_List(i, &child))) return out + "!";
            }
            else
            {
                CComBSTR key;
                if (FAILED(object->MapGetItem(i, &key, &child))) return out + "!";
                out += std::string(CW2A(key, CP_UTF8)) + ":";
            }
            CComQIPtr<ITypecrate> item(child.pdispVal);
            out += Dump(item);
        }
        return out + (type == TYPECRATE_LIST ? "]" : "}");
    }
    default: return "!";
    }
}

// A BSTR VARIANT of exactly these characters (embedded NULs kept).
inline CComVariant BstrOf(const std::wstring& text)
{
    CComVariant v;
    v.vt = VT_BSTR;
    v.bstrVal = ::SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    return v;
}

// A one-dimensional VT_UI1 array VARIANT holding these bytes.
inline CComVariant BytesOf(const std::string& bytes)
{
    CComSafeArray<BYTE> array;
    array.Create(static_cast<ULONG>(bytes.size()));
    for (size_t i = 0; i < bytes.size(); ++i) array[static_cast<ULONG>(i)] = static_cast<BYTE>(bytes[i]);
    CComVariant v;
    v.vt = VT_ARRAY | VT_UI1;
    v.parray = array.Detach();
    return v;
}

template <class T>
CComVariant Typed(VARTYPE vt, T value)
{
    CComVariant v;
    v.vt = vt;
    switch (vt)
    {
    case VT_I1: v.cVal = static_cast<CHAR>(value); break;
    case VT_UI1: v.bVal = static_cast<BYTE>(value); break;
    case VT_I2: v.iVal = static_cast<SHORT>(value); break;
    case VT_UI2: v.uiVal = static_cast<USHORT>(value); break;
    case VT_I4: v.lVal = static_cast<LONG>(value); break;
    case VT_UI4: v.ulVal = static_cast<ULONG>(value); break;
    case VT_INT: v.intVal = static_cast<INT>(value); break;
    case VT_UINT: v.uintVal = static_cast<UINT>(value); break;
    case VT_I8: v.llVal = static_cast<LONGLONG>(value); break;
    case VT_UI8: v.ullVal = static_cast<ULONGLONG>(value); break;
    case VT_R8: v.dblVal = static_cast<double>(value); break;
    case VT_R4: v.fltVal = static_cast<float>(value); break;
    case VT_BOOL: v.boolVal = value ? VARIANT_TRUE : VARIANT_FALSE; break;
    default: break;
    }
    return v;
}

inline CComVariant ObjectOf(IDispatch* object)
{
    return CComVariant(object);
}

} // namespace typecrate_testing
