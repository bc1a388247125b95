// CStringW/CStringA of the ATL subset: the members this project uses.
// Format follows the Windows convention in both widths: in a wide format %s is
// a wide string and %S a narrow one; in a narrow format the other way round. The
// formatting is done by the system CRT's own _vsnwprintf/_vsnprintf, not by
// MinGW's C99 printf, which reads %s as narrow in wide formats.
#pragma once

#include <atlbase.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <string>

namespace ATL
{

namespace detail
{
template <class C>
struct StrTraits;

template <>
struct StrTraits<wchar_t>
{
    typedef char XChar;
    static int FormatLen(const wchar_t* fmt, va_list args) noexcept { return ::_vscwprintf(fmt, args); }
    static int FormatTo(wchar_t* buf, size_t n, const wchar_t* fmt, va_list args) noexcept
    {
        return ::_vsnwprintf(buf, n, fmt, args);
    }
    static std::wstring Convert(const char* s, int len, UINT cp)
    {
        std::wstring out;
        if (!s || len == 0) return out;
        int n = ::MultiByteToWideChar(cp, 0, s, len, nullptr, 0);
        if (n <= 0) return out;
        out.resize(static_cast<size_t>(n));
        ::MultiByteToWideChar(cp, 0, s, len, &out[0], n);
        if (len < 0 && !out.empty()) out.pop_back(); // the terminator
        return out;
    }
    static bool IsSpace(wchar_t c) noexcept { return iswspace(c) != 0; }
    static wchar_t ToUpper(wchar_t c) noexcept
    {
        return static_cast<wchar_t>(reinterpret_cast<UINT_PTR>(::CharUpperW(reinterpret_cast<LPWSTR>(static_cast<UINT_PTR>(c)))));
    }
    static wchar_t ToLower(wchar_t c) noexcept
    {
        return static_cast<wchar_t>(reinterpret_cast<UINT_PTR>(::CharLowerW(reinterpret_cast<LPWSTR>(static_cast<UINT_PTR>(c)))));
    }
    static int CompareNoCase(const wchar_t* a, const wchar_t* b) noexcept { return ::_wcsicmp(a, b); }
    static size_t Len(const wchar_t* s) noexcept { return wcslen(s); }
};

template <>
struct StrTraits<char>
{
    typedef wchar_t XChar;
    static int FormatLen(const char* fmt, va_list args) noexcept { return ::_vscprintf(fmt, args); }
    static int FormatTo(char* buf, size_t n, const char* fmt, va_list args) noexcept
    {
        return ::_vsnprintf(buf, n, fmt, args);
    }
    static std::string Convert(const wchar_t* s, int len, UINT cp)
    {
        std::string out;
        if (!s || len == 0) return out;
        int n = ::WideCharToMultiByte(cp, 0, s, len, nullptr, 0, nullptr, nullptr);
        if (n <= 0) return out;
        out.resize(static_cast<size_t>(n));
        ::WideCharToMultiByte(cp, 0, s, len, &out[0], n, nullptr, nullptr);
        if (len < 0 && !out.empty()) out.pop_back();
        return out;
    }
    static bool IsSpace(char c) noexcept { return isspace(static_cast<unsigned char>(c)) != 0; }
    static char ToUpper(char c) noexcept { return static_cast<char>(toupper(static_cast<unsigned char>(c))); }
    static char ToLower(char c) noexcept { return static_cast<char>(tolower(static_cast<unsigned char>(c))); }
    static int CompareNoCase(const char* a, const char* b) noexcept { return ::_stricmp(a, b); }
    static size_t Len(const char* s) noexcept { return strlen(s); }
};
} // namespace detail

template <class C>
class CStringT
{
    typedef detail::StrTraits<C> Tr;
    typedef typename Tr::XChar XC;
    typedef std::basic_string<C> Str;

public:
    typedef C XCHAR;
    typedef const C* PCXSTR;
    typedef C* PXSTR;

    CStringT() = default;
    CStringT(const CStringT&) = default;
    CStringT(CStringT&&) noexcept = default;
    CStringT& operator=(const CStringT&) = default;
    CStringT& operator=(CStringT&&) noexcept = default;

    CStringT(const C* s) : m_s(s ? s : Str()) {}
    CStringT(const C* s, int len) : m_s(s && len > 0 ? Str(s, static_cast<size_t>(len)) : Str()) {}
    CStringT(C ch, int repeat = 1) : m_s(repeat > 0 ? static_cast<size_t>(repeat) : 0, ch) {}
    CStringT(const XC* s) : m_s(Tr::Convert(s, -1, CP_ACP)) {}
    CStringT(const XC* s, int len) : m_s(len > 0 ? Tr::Convert(s, len, CP_ACP) : Str()) {}
    CStringT(const Str& s) : m_s(s) {}
    CStringT(const CStringT<XC>& other) : m_s(Tr::Convert(other.GetString(), other.GetLength(), CP_ACP)) {}

    CStringT& operator=(const C* s)
    {
        m_s = s ? s : Str();
        return *this;
    }
    CStringT& operator=(const XC* s)
    {
        m_s = Tr::Convert(s, -1, CP_ACP);
        return *this;
    }
    CStringT& operator=(C ch)
    {
        m_s.assign(1, ch);
        return *this;
    }
    CStringT& operator=(const CStringT<XC>& other)
    {
        m_s = Tr::Convert(other.GetString(), other.GetLength(), CP_ACP);
        return *this;
    }

    operator const C*() const noexcept { return m_s.c_str(); }
    const C* GetString() const noexcept { return m_s.c_str(); }
    int GetLength() const noexcept { return static_cast<int>(m_s.size()); }
    bool IsEmpty() const noexcept { return m_s.empty(); }
    void Empty() noexcept { m_s.clear(); }
    const Str& str() const noexcept { return m_s; }

    C GetAt(int i) const { return m_s.at(static_cast<size_t>(i)); }
    void SetAt(int i, C ch) { m_s.at(static_cast<size_t>(i)) = ch; }
    C operator[](int i) const { return GetAt(i); }

    // The buffer stays valid until the next change; ReleaseBuffer(-1) takes the
    // length from the terminator.
    C* GetBuffer(int minLength = 0)
    {
        if (minLength > GetLength()) m_s.resize(static_cast<size_t>(minLength));
        return &m_s[0];
    }
    C* GetBufferSetLength(int length)
    {
        m_s.resize(length > 0 ? static_cast<size_t>(length) : 0);
        return &m_s[0];
    }
    void ReleaseBuffer(int newLength = -1)
    {
        if (newLength < 0)
            m_s.resize(Tr::Len(m_s.c_str()));
        else
            m_s.resize(static_cast<size_t>(newLength));
    }
    void Truncate(int newLength)
    {
        if (newLength >= 0 && newLength < GetLength()) m_s.resize(static_cast<size_t>(newLength));
    }

    void __cdecl Format(const C* fmt, ...)
    {
        va_list args;
        va_start(args, fmt);
        FormatV(fmt, args);
        va_end(args);
    }
    void __cdecl AppendFormat(const C* fmt, ...)
    {
        va_list args;
        va_start(args, fmt);
        CStringT tmp;
        tmp.FormatV(fmt, args);
        va_end(args);
        m_s += tmp.m_s;
    }
    void FormatV(const C* fmt, va_list args)
    {
        va_list count;
        va_copy(count, args);
        int len = Tr::FormatLen(fmt, count);
        va_end(count);
        if (len < 0)
        {
            m_s.clear();
            return;
        }
        Str out(static_cast<size_t>(len) + 1, C(0));
        Tr::FormatTo(&out[0], out.size(), fmt, args);
        out.resize(static_cast<size_t>(len));
        m_s.swap(out);
    }

    CStringT& operator+=(const CStringT& s)
    {
        m_s += s.m_s;
        return *this;
    }
    CStringT& operator+=(const C* s)
    {
        if (s) m_s += s;
        return *this;
    }
    CStringT& operator+=(C ch)
    {
        m_s += ch;
        return *this;
    }
    CStringT& operator+=(const XC* s) { return *this += CStringT(s); }
    void Append(const C* s, int len)
    {
        if (s && len > 0) m_s.append(s, static_cast<size_t>(len));
    }
    void AppendChar(C ch) { m_s += ch; }

    friend CStringT operator+(const CStringT& a, const CStringT& b)
    {
        CStringT r(a);
        r += b;
        return r;
    }
    friend CStringT operator+(const CStringT& a, const C* b)
    {
        CStringT r(a);
        r += b;
        return r;
    }
    friend CStringT operator+(const C* a, const CStringT& b)
    {
        CStringT r(a);
        r += b;
        return r;
    }
    friend CStringT operator+(const CStringT& a, C b)
    {
        CStringT r(a);
        r += b;
        return r;
    }
    friend bool operator==(const CStringT& a, const CStringT& b) noexcept { return a.m_s == b.m_s; }
    friend bool operator==(const CStringT& a, const C* b) noexcept { return a.Compare(b) == 0; }
    friend bool operator==(const C* a, const CStringT& b) noexcept { return b.Compare(a) == 0; }
    friend bool operator!=(const CStringT& a, const CStringT& b) noexcept { return a.m_s != b.m_s; }
    friend bool operator!=(const CStringT& a, const C* b) noexcept { return a.Compare(b) != 0; }
    friend bool operator!=(const C* a, const CStringT& b) noexcept { return b.Compare(a) != 0; }
    friend bool operator<(const CStringT& a, const CStringT& b) noexcept { return a.m_s < b.m_s; }

    int Compare(const C* s) const noexcept { return m_s.compare(s ? s : Str().c_str()); }
    int CompareNoCase(const C* s) const noexcept { return Tr::CompareNoCase(m_s.c_str(), s ? s : Str().c_str()); }

    int Find(C ch, int start = 0) const noexcept
    {
        if (start < 0 || start > GetLength()) return -1;
        size_t p = m_s.find(ch, static_cast<size_t>(start));
        return p == Str::npos ? -1 : static_cast<int>(p);
    }
    int Find(const C* sub, int start = 0) const noexcept
    {
        if (!sub || start < 0 || start > GetLength()) return -1;
        size_t p = m_s.find(sub, static_cast<size_t>(start));
        return p == Str::npos ? -1 : static_cast<int>(p);
    }
    int ReverseFind(C ch) const noexcept
    {
        size_t p = m_s.rfind(ch);
        return p == Str::npos ? -1 : static_cast<int>(p);
    }
    int FindOneOf(const C* chars) const noexcept
    {
        size_t p = m_s.find_first_of(chars);
        return p == Str::npos ? -1 : static_cast<int>(p);
    }

    CStringT Mid(int first) const { return Mid(first, GetLength()); }
    CStringT Mid(int first, int count) const
    {
        if (first < 0) first = 0;
        if (count < 0) count = 0;
        if (first >= GetLength()) return CStringT();
        return CStringT(m_s.substr(static_cast<size_t>(first), static_cast<size_t>(count)));
    }
    CStringT Left(int count) const { return Mid(0, count); }
    CStringT Right(int count) const
    {
        if (count < 0) count = 0;
        if (count >= GetLength()) return *this;
        return CStringT(m_s.substr(m_s.size() - static_cast<size_t>(count)));
    }
    CStringT SpanExcluding(const C* chars) const
    {
        size_t p = m_s.find_first_of(chars);
        return p == Str::npos ? *this : CStringT(m_s.substr(0, p));
    }

    CStringT& MakeUpper()
    {
        for (C& c : m_s) c = Tr::ToUpper(c);
        return *this;
    }
    CStringT& MakeLower()
    {
        for (C& c : m_s) c = Tr::ToLower(c);
        return *this;
    }
    CStringT& MakeReverse()
    {
        Str r(m_s.rbegin(), m_s.rend());
        m_s.swap(r);
        return *this;
    }

    CStringT& TrimLeft()
    {
        size_t i = 0;
        while (i < m_s.size() && Tr::IsSpace(m_s[i])) ++i;
        m_s.erase(0, i);
        return *this;
    }
    CStringT& TrimRight()
    {
        size_t n = m_s.size();
        while (n > 0 && Tr::IsSpace(m_s[n - 1])) --n;
        m_s.resize(n);
        return *this;
    }
    CStringT& Trim() { return TrimRight().TrimLeft(); }
    CStringT& TrimLeft(const C* chars)
    {
        size_t p = m_s.find_first_not_of(chars);
        m_s.erase(0, p == Str::npos ? m_s.size() : p);
        return *this;
    }
    CStringT& TrimRight(const C* chars)
    {
        size_t p = m_s.find_last_not_of(chars);
        m_s.resize(p == Str::npos ? 0 : p + 1);
        return *this;
    }
    CStringT& Trim(const C* chars) { return TrimRight(chars).TrimLeft(chars); }
    CStringT& TrimLeft(C ch)
    {
        const C s[2] = {ch, 0};
        return TrimLeft(s);
    }
    CStringT& TrimRight(C ch)
    {
        const C s[2] = {ch, 0};
        return TrimRight(s);
    }
    CStringT& Trim(C ch) { return TrimRight(ch).TrimLeft(ch); }

    int Replace(C oldCh, C newCh)
    {
        int n = 0;
        for (C& c : m_s)
            if (c == oldCh)
            {
                c = newCh;
                ++n;
            }
        return n;
    }
    int Replace(const C* oldStr, const C* newStr)
    {
        if (!oldStr || !*oldStr) return 0;
        const Str from(oldStr), to(newStr ? newStr : Str().c_str());
        int n = 0;
        size_t pos = 0;
        while ((pos = m_s.find(from, pos)) != Str::npos)
        {
            m_s.replace(pos, from.size(), to);
            pos += to.size();
            ++n;
        }
        return n;
    }
    int Remove(C ch)
    {
        size_t before = m_s.size();
        Str out;
        for (C c : m_s)
            if (c != ch) out += c;
        m_s.swap(out);
        return static_cast<int>(before - m_s.size());
    }
    int Insert(int index, const C* s)
    {
        if (index < 0) index = 0;
        if (index > GetLength()) index = GetLength();
        if (s) m_s.insert(static_cast<size_t>(index), s);
        return GetLength();
    }
    int Insert(int index, C ch)
    {
        const C s[2] = {ch, 0};
        return Insert(index, s);
    }
    int Delete(int index, int count = 1)
    {
        if (index < 0) index = 0;
        if (count > 0 && index < GetLength()) m_s.erase(static_cast<size_t>(index), static_cast<size_t>(count));
        return GetLength();
    }

    // Next token after `start` separated by any of `tokens`; start is -1 at the end.
    CStringT Tokenize(const C* tokens, int& start) const
    {
        if (start < 0 || !tokens) return CStringT();
        size_t b = m_s.find_first_not_of(tokens, static_cast<size_t>(start));
        if (b == Str::npos)
        {
            start = -1;
            return CStringT();
        }
        size_t e = m_s.find_first_of(tokens, b);
        if (e == Str::npos) e = m_s.size();
        start = static_cast<int>(e < m_s.size() ? e + 1 : e);
        return CStringT(m_s.substr(b, e - b));
    }

    BSTR AllocSysString() const
    {
        static_assert(sizeof(C) == sizeof(OLECHAR), "AllocSysString is for wide strings");
        BSTR b = ::SysAllocStringLen(reinterpret_cast<const OLECHAR*>(m_s.c_str()), static_cast<UINT>(m_s.size()));
        if (!b) throw std::bad_alloc();
        return b;
    }

private:
    Str m_s;
};

typedef CStringT<wchar_t> CStringW;
typedef CStringT<char> CStringA;
typedef CStringW CString;

} // namespace ATL
