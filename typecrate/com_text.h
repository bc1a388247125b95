// Text and byte conversions between COM values and node bytes: map keys pass
// through code page 936, text values through UTF-8, byte arrays as they are.
#pragma once

#include <windows.h>
#include <oleauto.h>

#include <string>
#include <string_view>

namespace typecrate_com
{

// A script's map key as code page 936 bytes. E_INVALIDARG for an empty key
// (nothing else is looked at), E_FAIL when the converter refuses it. A
// character that code page 936 lacks becomes '?', so two such keys alias.
HRESULT KeyFromBstr(BSTR key, std::string& bytes);

// Key bytes back as a new BSTR (precomposed UTF-16). E_FAIL when they convert
// to an empty text, E_OUTOFMEMORY when the BSTR cannot be allocated.
HRESULT KeyToBstr(std::string_view bytes, BSTR* out);

// UTF-8 bytes as a new BSTR of the converted length; null out on failure.
HRESULT Utf8ToBstr(std::string_view bytes, BSTR* out);

// The whole of a BSTR (embedded NULs included) or a NUL-terminated wide
// text (null: empty) as UTF-8.
std::string BstrToUtf8(BSTR text);
std::string WideToUtf8(const wchar_t* text);

// Bytes as a new one-dimensional VT_UI1 array (lower bound 0); E_OUTOFMEMORY
// with *out null when it cannot be made.
HRESULT BytesToSafeArray(std::string_view bytes, SAFEARRAY** out) noexcept;

// Read access to the bytes of a byte array: the element count of its first
// dimension, never more than the array holds.
class ByteArrayAccess
{
public:
    explicit ByteArrayAccess(SAFEARRAY* array) noexcept;
    ~ByteArrayAccess();
    ByteArrayAccess(const ByteArrayAccess&) = delete;
    ByteArrayAccess& operator=(const ByteArrayAccess&) = delete;

    // False for a null array, elements wider than a byte, or data that
    // cannot be reached.
    bool ok() const noexcept { return m_ok; }
    std::string_view bytes() const noexcept { return std::string_view(m_data, m_count); }

private:
    SAFEARRAY* m_array = nullptr;
    const char* m_data = nullptr;
    size_t m_count = 0;
    bool m_ok = false;
};

} // namespace typecrate_com
