// Text conversion classes of the ATL subset (CW2A, CA2W and the T variants).
// A conversion keeps its result for its own lifetime; the code page defaults to
// the thread's ANSI code page, as in ATL.
#pragma once

#include <atlbase.h>

#include <string>

namespace ATL
{

class CW2A
{
public:
    explicit CW2A(LPCWSTR psz, UINT codePage = CP_ACP) : m_null(psz == nullptr)
    {
        if (!psz) return;
        int n = ::WideCharToMultiByte(codePage, 0, psz, -1, nullptr, 0, nullptr, nullptr);
        if (n > 1)
        {
            m_s.resize(static_cast<size_t>(n));
            ::WideCharToMultiByte(codePage, 0, psz, -1, &m_s[0], n, nullptr, nullptr);
            m_s.resize(static_cast<size_t>(n - 1));
        }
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
    explicit CA2W(LPCSTR psz, UINT codePage = CP_ACP) : m_null(psz == nullptr)
    {
        if (!psz) return;
        int n = ::MultiByteToWideChar(codePage, 0, psz, -1, nullptr, 0);
        if (n > 1)
        {
            m_s.resize(static_cast<size_t>(n));
            ::MultiByteToWideChar(codePage, 0, psz, -1, &m_s[0], n);
            m_s.resize(static_cast<size_t>(n - 1));
        }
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
