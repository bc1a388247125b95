// Text conversion classes of the ATL subset (CW2A, CA2W and the T variants).
// A conversion keeps its result for its own lifetime; the code page defaults to
// the thread's ANSI code page, as in ATL.
#pragma once

#include <atlbase.h>
#include <atlstr.h>

#include <string>

namespace ATL
{

class CW2A
{
public:
    explicit CW2A(LPCWSTR psz, UINT codePage = CP_ACP)
        : m_s(detail::StrTraits<char>::Convert(psz, -1, codePage)), m_null(psz == nullptr)
    {
    }
    operator LPSTR() const noexcept { return m_null ? nullptr : const_cast<LPSTR>(m_s.c_str()); }
    LPCSTR c_str() const noexcept { return m_s.c_str(); }

private:
    std::string m_s;
    bool m_null;
};

class CA2W
{
public:
    explicit CA2W(LPCSTR psz, UINT codePage = CP_ACP)
        : m_s(detail::StrTraits<wchar_t>::Convert(psz, -1, codePage)), m_null(psz == nullptr)
    {
    }
    operator LPWSTR() const noexcept { return m_null ? nullptr : const_cast<LPWSTR>(m_s.c_str()); }
    LPCWSTR c_str() const noexcept { return m_s.c_str(); }

private:
    std::wstring m_s;
    bool m_null;
};

// Unicode build: TCHAR is wchar_t.
typedef CW2A CT2A;
typedef CA2W CA2T;
class CW2W
{
public:
    explicit CW2W(LPCWSTR psz, UINT = CP_ACP) : m_p(psz) {}
    operator LPWSTR() const noexcept { return const_cast<LPWSTR>(m_p); }

private:
    LPCWSTR m_p;
};
typedef CW2W CT2W;
typedef CW2W CW2T;
typedef CW2W CT2CW;
typedef CW2W CW2CT;
typedef CW2A CT2CA;
typedef CA2W CA2CT;

} // namespace ATL
