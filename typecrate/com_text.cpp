#include "typecrate/com_text.h"

#include "typecrate/core/code_page.h"
#include "typecrate/core/utf.h"

#include <cstring>

namespace typecrate_com
{
namespace enc = tesk::encoding;

namespace
{

std::u16string_view Utf16(BSTR text) noexcept
{
    return std::u16string_view(reinterpret_cast<const char16_t*>(text), ::SysStringLen(text));
}

HRESULT AllocBstr(const std::u16string& text, BSTR* out) noexcept
{
    *out = nullptr;
    if (text.size() > 0x7FFFFFFFu) return E_OUTOFMEMORY;
    BSTR b = ::SysAllocStringLen(reinterpret_cast<const OLECHAR*>(text.data()), static_cast<UINT>(text.size()));
    if (!b) return E_OUTOFMEMORY;
    *out = b;
    return S_OK;
}

} // namespace

HRESULT KeyFromBstr(BSTR key, std::string& bytes)
{
    if (::SysStringLen(key) == 0) return E_INVALIDARG;
    std::string converted;
    if (!enc::gbk_code_page_in_use().from_utf16(Utf16(key), converted)) return E_FAIL;
    bytes.swap(converted);
    return S_OK;
}

HRESULT KeyToBstr(std::string_view bytes, BSTR* out)
{
    *out = nullptr;
    std::u16string text;
    if (!enc::gbk_code_page_in_use().to_utf16(bytes, text) || text.empty()) return E_FAIL;
    return AllocBstr(text, out);
}

HRESULT Utf8ToBstr(std::string_view bytes, BSTR* out)
{
    return AllocBstr(enc::utf8_to_utf16(bytes), out);
}

std::string BstrToUtf8(BSTR text)
{
    return enc::utf16_to_utf8(Utf16(text));
}

std::string WideToUtf8(const wchar_t* text)
{
    if (!text) return std::string();
    return enc::utf16_to_utf8(reinterpret_cast<const char16_t*>(text));
}

HRESULT BytesToSafeArray(std::string_view bytes, SAFEARRAY** out) noexcept
{
    *out = nullptr;
    if (bytes.size() > 0xFFFFFFFFu) return E_OUTOFMEMORY;
    SAFEARRAY* array = ::SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(bytes.size()));
    if (!array) return E_OUTOFMEMORY;
    if (!bytes.empty()) memcpy(array->pvData, bytes.data(), bytes.size());
    *out = array;
    return S_OK;
}

ByteArrayAccess::ByteArrayAccess(SAFEARRAY* array) noexcept
{
    if (!array || ::SafeArrayGetDim(array) == 0 || ::SafeArrayGetElemsize(array) != 1) return;
    LONG lower = 0;
    LONG upper = -1;
    if (FAILED(::SafeArrayGetLBound(array, 1, &lower)) || FAILED(::SafeArrayGetUBound(array, 1, &upper))) return;
    const long long first = static_cast<long long>(upper) - lower + 1;
    // Every element the array holds: a later dimension of 0 makes it empty.
    unsigned long long total = 1;
    for (UINT dim = 0; dim < array->cDims; ++dim) total *= array->rgsabound[dim].cElements;
    void* data = nullptr;
    if (FAILED(::SafeArrayAccessData(array, &data))) return;
    m_array = array;
    m_data = static_cast<const char*>(data);
    m_count = first <= 0 ? 0 : static_cast<size_t>(static_cast<unsigned long long>(first) < total ? first : total);
    m_ok = m_count == 0 || m_data != nullptr;
}

ByteArrayAccess::~ByteArrayAccess()
{
    if (m_array) ::SafeArrayUnaccessData(m_array);
}

} // namespace typecrate_com
