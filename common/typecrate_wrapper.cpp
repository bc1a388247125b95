#include "common/typecrate_wrapper.h"

#include <atlsafe.h>

#include <cstring>
#include <limits>

#include "common/typecrate_loader.h"
#include "typecrate/core/typecrate_constants.h"

namespace tesk::sim_class
{
namespace
{

constexpr uint32_t kInvalid = tesk::encoding::TYPECRATE_ERR_INVALID;

bool FitsSize(size_t size) noexcept
{
    return size <= std::numeric_limits<ULONG>::max();
}

// The code a failed call left in the thread's last error, read right after it.
uint32_t FailureCode(DWORD lastError) noexcept
{
    return lastError != 0 ? lastError : kInvalid;
}

bool IsNullObject(const VARIANT& value) noexcept
{
    return (value.vt == VT_DISPATCH && !value.pdispVal) || (value.vt == VT_UNKNOWN && !value.punkVal);
}

} // namespace

typecrate::typecrate()
{
    CreateTypecrateInstance(CLSID_Typecrate, IID_ITypecrate, reinterpret_cast<void**>(&m_object));
}

typecrate::typecrate(IDispatch* object)
{
    Attach(object);
}

typecrate::typecrate(const VARIANT& value) : typecrate()
{
    if (m_object) m_object->put_Value(value);
}

typecrate::typecrate(typecrate&& other) noexcept
{
    m_object.Attach(other.m_object.Detach());
}

typecrate& typecrate::operator=(typecrate&& other) noexcept
{
    if (this != &other) m_object.Attach(other.m_object.Detach());
    return *this;
}

void typecrate::Attach(IUnknown* object)
{
    CComPtr<ITypecrate> held;
    if (object) object->QueryInterface(IID_ITypecrate, reinterpret_cast<void**>(&held));
    m_object.Attach(held.Detach());
}

bool typecrate::CreateNew()
{
    CComPtr<ITypecrate> fresh;
    CreateTypecrateInstance(CLSID_Typecrate, IID_ITypecrate, reinterpret_cast<void**>(&fresh));
    m_object.Attach(fresh.Detach());
    return static_cast<bool>(m_object);
}

typecrate& typecrate::Assign(const VARIANT& value)
{
    if (value.vt == VT_EMPTY || IsNullObject(value))
        m_object.Release();
    else if (m_object)
        m_object->put_Value(value);
    return *this;
}

typecrate& typecrate::PutValue(const VARIANT& value)
{
    if (m_object)
    {
        CComVariant copy(value);
        m_object->put_Value(copy);
    }
    return *this;
}

typecrate& typecrate::SetValue(const typecrate& other)
{
    if (m_object)
    {
        VARIANT value;
        value.vt = VT_DISPATCH;
        value.pdispVal = other.m_object;
        m_object->put_Value(value);
    }
    return *this;
}

uint32_t typecrate::GetType() const
{
    ULONG type = 0;
    if (m_object) m_object->get_Type(&type);
    return type;
}

uint32_t typecrate::GetSize() const
{
    ULONG size = 0;
    if (m_object) m_object->get_Size(&size);
    return size;
}

bool typecrate::SetFormat(uint32_t format)
{
    return m_object && m_object->put_Format(format & 0xFFu) == S_OK;
}

int64_t typecrate::GetInt64() const
{
    ULONGLONG value = 0;
    if (m_object) m_object->CppGetInt(&value);
    return static_cast<int64_t>(value);
}

int32_t typecrate::GetInt() const
{
    return static_cast<int32_t>(GetInt64());
}

typecrate& typecrate::SetText(const wchar_t* text)
{
    if (m_object) m_object->CppSetText(text);
    return *this;
}

typecrate& typecrate::SetText(const std::wstring& text)
{
    return SetText(text.c_str());
}

typecrate& typecrate::SetTextA(const char* text)
{
    if (!m_object) return *this;
    CComPtr<ITypecrate2> narrow;
    if (SUCCEEDED(m_object->QueryInterface(IID_ITypecrate2, reinterpret_cast<void**>(&narrow))) && narrow)
    {
        narrow->CppSetTextA(text);
        return *this;
    }
    const size_t length = text ? strlen(text) : 0;
    if (FitsSize(length)) m_object->CppSetBuffer(reinterpret_cast<const BYTE*>(text), static_cast<ULONG>(length));
    return *this;
}

typecrate& typecrate::SetBuffer(const std::string& bytes)
{
    if (m_object && FitsSize(bytes.size()))
        m_object->CppSetBuffer(reinterpret_cast<const BYTE*>(bytes.data()), static_cast<ULONG>(bytes.size()));
    return *this;
}

void typecrate::GetBuffer(std::string& bytes) const
{
    bytes.clear();
    BYTE* data = nullptr;
    ULONG size = 0;
    if (m_object && SUCCEEDED(m_object->CppGetBuffer(&data, &size)) && data)
        bytes.assign(reinterpret_cast<const char*>(data), size);
}

void typecrate::GetText(std::wstring& text) const
{
    text.clear();
    CComBSTR value;
    if (m_object && SUCCEEDED(m_object->CppGetText(&value)) && value) text.assign(value.m_str, value.Length());
}

void typecrate::GetText(CStringW& text) const
{
    text.Empty();
    CComBSTR value;
    if (m_object && SUCCEEDED(m_object->CppGetText(&value)) && value) text = value.m_str;
}

bool typecrate::IsEqualBuffer(const char* text) const
{
    if (!m_object || !text) return false;
    const size_t length = strlen(text);
    return FitsSize(length) &&
           m_object->CppIsEqualBuffer(reinterpret_cast<const BYTE*>(text), static_cast<ULONG>(length)) == S_OK;
}

bool typecrate::IsEqual(int value) const
{
    if (!m_object) return false;
    VARIANT number;
    number.vt = VT_I4;
    number.lVal = value;
    VARIANT_BOOL equal = VARIANT_FALSE;
    if (FAILED(m_object->IsEqual(number, &equal))) return false;
    return static_cast<USHORT>(equal) == 0xFFFF;
}

typecrate typecrate::FromAnswer(const VARIANT& answer)
{
    if (answer.vt == VT_DISPATCH) return typecrate(answer.pdispVal);
    return typecrate(answer);
}

typecrate typecrate::GetMapItem(const char* key)
{
    if (!m_object || !key) return typecrate(static_cast<IDispatch*>(nullptr));
    CComVariant child;
    m_object->CppGetMapItem(key, &child);
    return FromAnswer(child);
}

typecrate typecrate::GetMapItem(const std::string& key)
{
    return GetMapItem(key.c_str());
}

bool typecrate::GetMapItemAt(uint32_t position, std::string& key, typecrate& item)
{
    CComBSTR name;
    CComVariant child;
    if (m_object && SUCCEEDED(m_object->MapGetItem(position, &name, &child)) && child.vt == VT_DISPATCH)
    {
        // The whole BSTR, embedded NULs included, in the ANSI code page.
        key = CStringA(name.m_str, static_cast<int>(name.Length())).str();
        item.Attach(child.pdispVal);
        return true;
    }
    key.clear();
    if (item.m_object) item.m_object->Clear();
    return false;
}

typecrate typecrate::GetListItem(uint32_t position)
{
    if (!m_object) return typecrate(static_cast<IDispatch*>(nullptr));
    CComVariant child;
    m_object->get_List(position, &child);
    return FromAnswer(child);
}

typecrate typecrate::ListItemAt(uint32_t position)
{
    return GetListItem(position);
}

uint32_t typecrate::Decode(const void* data, uint32_t& size)
{
    if (!m_object) return kInvalid;
    ULONG used = size;
    ::SetLastError(0);
    const HRESULT hr = m_object->CppDecode(static_cast<const BYTE*>(data), &used);
    const DWORD lastError = ::GetLastError();
    size = used;
    return SUCCEEDED(hr) ? 0 : FailureCode(lastError);
}

uint32_t typecrate::Decode(const std::string& bytes)
{
    if (!m_object || !FitsSize(bytes.size())) return kInvalid;
    uint32_t size = static_cast<uint32_t>(bytes.size());
    return Decode(bytes.data(), size);
}

bool typecrate::EncodeToString(std::string& bytes, uint32_t* error) const
{
    bytes.clear();
    uint32_t code = kInvalid;
    CComPtr<ITeskSelfCoding> coding;
    if (m_object && SUCCEEDED(m_object->QueryInterface(IID_ITeskSelfCoding, reinterpret_cast<void**>(&coding))) &&
        coding)
    {
        SAFEARRAY* encoded = nullptr;
        ::SetLastError(0);
        const HRESULT hr = coding->Encode(&encoded);
        const DWORD lastError = ::GetLastError();
        CComSafeArray<BYTE> array;
        if (FAILED(hr))
        {
            code = FailureCode(lastError);
            if (encoded) ::SafeArrayDestroy(encoded);
        }
        else if (FAILED(array.Attach(encoded)))
        {
            if (encoded) ::SafeArrayDestroy(encoded);
        }
        else
        {
            if (array.GetCount() > 0) bytes.assign(static_cast<const char*>(array.m_psa->pvData), array.GetCount());
            code = 0;
        }
    }
    if (error) *error = code;
    return code == 0;
}

} // namespace tesk::sim_class
