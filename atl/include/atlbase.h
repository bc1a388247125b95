// The project's own small subset of ATL's public names, written from the public
// documentation of ATL's behaviour: smart pointers, BSTR and VARIANT owners,
// threading models, critical sections and the module object.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <ole2.h>
#include <oleauto.h>
#include <unknwn.h>

#include <cwchar>
#include <memory>
#include <new>
#include <utility>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

// Real in the test build (DESKSHELL_ATL_ASSERTS, set with the CMake option
// DESKSHELL_HUB_TEST_HOOKS): a broken assumption prints the place and ends the
// process, so the test that reached it fails. Empty in the shipping build.
#ifndef ATLASSERT
#if defined(DESKSHELL_ATL_ASSERTS)
#define ATLASSERT(expr) \
    ((expr) ? (void)0 : ::ATL::detail::AssertFailed(#expr, __FILE__, __LINE__))
#else
#define ATLASSERT(expr) ((void)0)
#endif
#endif
#ifndef ATL_NO_VTABLE
#define ATL_NO_VTABLE
#endif

// IMAGE_DOS_HEADER of the module this code is linked into (DLL or EXE).
extern "C" IMAGE_DOS_HEADER __ImageBase;

namespace ATL
{

namespace detail
{
[[noreturn]] inline void AssertFailed(const char* expr, const char* file, int line) noexcept
{
    char text[512];
    std::snprintf(text, sizeof(text), "ATLASSERT failed: %s at %s:%d\n", expr, file, line);
    ::OutputDebugStringA(text);
    std::fputs(text, stderr);
    std::fflush(stderr);
    std::abort();
}
} // namespace detail

// The project's own exception type: it carries a failure HRESULT to the
// barrier of the COM boundary it crosses (AtlThrow raises it).
class CAtlException
{
public:
    explicit CAtlException(HRESULT hr = E_FAIL) noexcept : m_hr(hr) {}
    operator HRESULT() const noexcept { return m_hr; }
    HRESULT m_hr;
};

[[noreturn]] inline void AtlThrow(HRESULT hr)
{
    throw CAtlException(hr);
}

// The one mapping of an exception to an HRESULT; call it only inside a catch
// block. std::bad_alloc and std::length_error (a string or vector asked to grow
// past its limit) give E_OUTOFMEMORY, a CAtlException its failure code (E_FAIL
// for a success code, which no exception may carry), anything else E_FAIL.
inline HRESULT ResultFromCaughtException() noexcept
{
    try
    {
        throw;
    }
    catch (const CAtlException& e)
    {
        return FAILED(e.m_hr) ? e.m_hr : E_FAIL;
    }
    catch (const std::bad_alloc&)
    {
        return E_OUTOFMEMORY;
    }
    catch (const std::length_error&)
    {
        return E_OUTOFMEMORY;
    }
    catch (...)
    {
        return E_FAIL;
    }
}

// Runs body, which returns an HRESULT, so that no C++ exception crosses a COM
// boundary: a caught exception answers ResultFromCaughtException(). Code that
// logs uses common::GuardedCall (common/com_result.h), which adds the ERROR line.
template <class F>
HRESULT AtlGuarded(F&& body) noexcept
{
    try
    {
        return body();
    }
    catch (...)
    {
        return ResultFromCaughtException();
    }
}

inline HINSTANCE AtlGetThisModule() noexcept
{
    return reinterpret_cast<HINSTANCE>(&__ImageBase);
}

// ---------------------------------------------------------------------------
// Smart interface pointers.

template <class T>
class _NoAddRefReleaseOnCComPtr : public T
{
private:
    STDMETHOD_(ULONG, AddRef)() = 0;
    STDMETHOD_(ULONG, Release)() = 0;
};

template <class T>
class CComPtrBase
{
protected:
    CComPtrBase() noexcept : p(nullptr) {}
    explicit CComPtrBase(T* lp) noexcept : p(lp)
    {
        if (p) p->AddRef();
    }

public:
    typedef T _PtrClass;
    ~CComPtrBase()
    {
        if (p) p->Release();
    }
    operator T*() const noexcept { return p; }
    T& operator*() const noexcept { return *p; }
    T** operator&() noexcept
    {
        ATLASSERT(p == nullptr);
        return &p;
    }
    _NoAddRefReleaseOnCComPtr<T>* operator->() const noexcept
    {
        return static_cast<_NoAddRefReleaseOnCComPtr<T>*>(p);
    }
    bool operator!() const noexcept { return p == nullptr; }
    bool operator<(T* pT) const noexcept { return p < pT; }
    bool operator==(T* pT) const noexcept { return p == pT; }
    bool operator!=(T* pT) const noexcept { return p != pT; }

    void Release() noexcept
    {
        T* pTemp = p;
        if (pTemp)
        {
            p = nullptr;
            pTemp->Release();
        }
    }
    void Attach(T* p2) noexcept
    {
        if (p) p->Release();
        p = p2;
    }
    T* Detach() noexcept
    {
        T* pt = p;
        p = nullptr;
        return pt;
    }
    HRESULT CopyTo(T** ppT) noexcept
    {
        if (!ppT) return E_POINTER;
        *ppT = p;
        if (p) p->AddRef();
        return S_OK;
    }
    template <class Q>
    HRESULT QueryInterface(Q** pp) const noexcept
    {
        if (!pp) return E_POINTER;
        *pp = nullptr;
        if (!p) return E_NOINTERFACE;
        return p->QueryInterface(__uuidof(Q), reinterpret_cast<void**>(pp));
    }
    HRESULT CoCreateInstance(REFCLSID rclsid, LPUNKNOWN pUnkOuter = nullptr,
                             DWORD dwClsContext = CLSCTX_ALL) noexcept
    {
        ATLASSERT(p == nullptr);
        return ::CoCreateInstance(rclsid, pUnkOuter, dwClsContext, __uuidof(T),
                                  reinterpret_cast<void**>(&p));
    }
    bool IsEqualObject(IUnknown* pOther) noexcept
    {
        if (p == nullptr && pOther == nullptr) return true;
        if (p == nullptr || pOther == nullptr) return false;
        IUnknown* a = nullptr;
        IUnknown* b = nullptr;
        p->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&a));
        pOther->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&b));
        bool same = a == b;
        if (a) a->Release();
        if (b) b->Release();
        return same;
    }

    T* p;
};

template <class T>
class CComPtr : public CComPtrBase<T>
{
public:
    CComPtr() noexcept {}
    CComPtr(T* lp) noexcept : CComPtrBase<T>(lp) {}
    CComPtr(const CComPtr<T>& lp) noexcept : CComPtrBase<T>(lp.p) {}
    CComPtr(CComPtr<T>&& lp) noexcept { this->p = lp.Detach(); }
    T* operator=(T* lp) noexcept
    {
        if (lp != this->p)
        {
            if (lp) lp->AddRef();
            this->Attach(lp);
        }
        return this->p;
    }
    T* operator=(const CComPtr<T>& lp) noexcept { return *this = lp.p; }
    CComPtr<T>& operator=(CComPtr<T>&& lp) noexcept
    {
        if (this != std::addressof(lp)) this->Attach(lp.Detach());
        return *this;
    }
};

template <class T, const IID* piid = &__uuidof(T)>
class CComQIPtr : public CComPtr<T>
{
public:
    CComQIPtr() noexcept {}
    CComQIPtr(T* lp) noexcept : CComPtr<T>(lp) {}
    CComQIPtr(const CComQIPtr<T, piid>& lp) noexcept : CComPtr<T>(lp.p) {}
    CComQIPtr(IUnknown* lp) noexcept
    {
        if (lp) lp->QueryInterface(*piid, reinterpret_cast<void**>(&this->p));
    }
    T* operator=(T* lp) noexcept { return CComPtr<T>::operator=(lp); }
    T* operator=(const CComQIPtr<T, piid>& lp) noexcept { return CComPtr<T>::operator=(lp.p); }
    T* operator=(IUnknown* lp) noexcept
    {
        T* q = nullptr;
        if (lp) lp->QueryInterface(*piid, reinterpret_cast<void**>(&q));
        this->Attach(q);
        return this->p;
    }
};

// IUnknown itself: QueryInterface from IUnknown* would be ambiguous.
template <>
class CComQIPtr<IUnknown, &IID_IUnknown> : public CComPtr<IUnknown>
{
public:
    CComQIPtr() noexcept {}
    CComQIPtr(IUnknown* lp) noexcept
    {
        if (lp) lp->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&p));
    }
    IUnknown* operator=(IUnknown* lp) noexcept
    {
        IUnknown* q = nullptr;
        if (lp) lp->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&q));
        Attach(q);
        return p;
    }
};

// ---------------------------------------------------------------------------
// BSTR owner.

class CComBSTR
{
public:
    BSTR m_str;

    CComBSTR() noexcept : m_str(nullptr) {}
    CComBSTR(LPCOLESTR pSrc) : m_str(nullptr)
    {
        if (pSrc)
        {
            m_str = ::SysAllocString(pSrc);
            if (!m_str) throw std::bad_alloc();
        }
    }
    CComBSTR(int nSize, LPCOLESTR sz) : m_str(nullptr)
    {
        if (nSize < 0) throw std::bad_alloc();
        m_str = ::SysAllocStringLen(sz, static_cast<UINT>(nSize));
        if (!m_str) throw std::bad_alloc();
    }
    CComBSTR(LPCSTR pSrc) : m_str(nullptr)
    {
        if (pSrc)
        {
            int n = ::MultiByteToWideChar(CP_ACP, 0, pSrc, -1, nullptr, 0);
            m_str = ::SysAllocStringLen(nullptr, n > 0 ? static_cast<UINT>(n - 1) : 0);
            if (!m_str) throw std::bad_alloc();
            if (n > 1) ::MultiByteToWideChar(CP_ACP, 0, pSrc, -1, m_str, n);
        }
    }
    CComBSTR(const CComBSTR& src) : m_str(src.Copy())
    {
        if (src.m_str && !m_str) throw std::bad_alloc();
    }
    CComBSTR(CComBSTR&& src) noexcept : m_str(src.m_str) { src.m_str = nullptr; }
    ~CComBSTR() { ::SysFreeString(m_str); }

    CComBSTR& operator=(const CComBSTR& src)
    {
        if (m_str != src.m_str)
        {
            BSTR copy = src.Copy();
            if (src.m_str && !copy) throw std::bad_alloc();
            ::SysFreeString(m_str);
            m_str = copy;
        }
        return *this;
    }
    CComBSTR& operator=(CComBSTR&& src) noexcept
    {
        if (m_str != src.m_str)
        {
            ::SysFreeString(m_str);
            m_str = src.m_str;
            src.m_str = nullptr;
        }
        return *this;
    }
    CComBSTR& operator=(LPCOLESTR pSrc)
    {
        if (pSrc != m_str)
        {
            BSTR copy = nullptr;
            if (pSrc)
            {
                copy = ::SysAllocString(pSrc);
                if (!copy) throw std::bad_alloc();
            }
            ::SysFreeString(m_str);
            m_str = copy;
        }
        return *this;
    }

    operator BSTR() const noexcept { return m_str; }
    BSTR* operator&() noexcept { return &m_str; }
    bool operator!() const noexcept { return m_str == nullptr; }
    bool operator==(LPCOLESTR s) const noexcept
    {
        if (!m_str || !s) return (m_str ? *m_str == 0 : true) && (s ? *s == 0 : true);
        return wcscmp(m_str, s) == 0;
    }
    bool operator!=(LPCOLESTR s) const noexcept { return !(*this == s); }

    unsigned int Length() const noexcept { return ::SysStringLen(m_str); }
    unsigned int ByteLength() const noexcept { return ::SysStringByteLen(m_str); }
    BSTR Copy() const noexcept
    {
        if (!m_str) return nullptr;
        return ::SysAllocStringByteLen(reinterpret_cast<const char*>(m_str), ::SysStringByteLen(m_str));
    }
    HRESULT CopyTo(BSTR* pbstr) const noexcept
    {
        if (!pbstr) return E_POINTER;
        *pbstr = Copy();
        return (m_str && !*pbstr) ? E_OUTOFMEMORY : S_OK;
    }
    HRESULT CopyTo(VARIANT* pvarDest) const noexcept
    {
        if (!pvarDest) return E_POINTER;
        BSTR copy = Copy();
        if (m_str && !copy) return E_OUTOFMEMORY;
        pvarDest->vt = VT_BSTR;
        pvarDest->bstrVal = copy;
        return S_OK;
    }
    void Attach(BSTR src) noexcept
    {
        if (m_str != src)
        {
            ::SysFreeString(m_str);
            m_str = src;
        }
    }
    BSTR Detach() noexcept
    {
        BSTR s = m_str;
        m_str = nullptr;
        return s;
    }
    void Empty() noexcept
    {
        ::SysFreeString(m_str);
        m_str = nullptr;
    }
    HRESULT Append(LPCOLESTR lpsz, int nLen) noexcept
    {
        if (lpsz == nullptr || nLen <= 0) return S_OK;
        const unsigned int n1 = Length();
        BSTR b = ::SysAllocStringLen(nullptr, n1 + static_cast<unsigned int>(nLen));
        if (!b) return E_OUTOFMEMORY;
        if (n1) memcpy(b, m_str, n1 * sizeof(OLECHAR));
        memcpy(b + n1, lpsz, static_cast<size_t>(nLen) * sizeof(OLECHAR));
        b[n1 + static_cast<unsigned int>(nLen)] = 0;
        ::SysFreeString(m_str);
        m_str = b;
        return S_OK;
    }
    HRESULT Append(LPCOLESTR lpsz) noexcept
    {
        return lpsz ? Append(lpsz, static_cast<int>(wcslen(lpsz))) : S_OK;
    }
    HRESULT Append(const CComBSTR& bstr) noexcept
    {
        return Append(bstr.m_str, static_cast<int>(bstr.Length()));
    }
    CComBSTR& operator+=(LPCOLESTR s)
    {
        if (FAILED(Append(s))) throw std::bad_alloc();
        return *this;
    }
    HRESULT ToUpper() noexcept
    {
        if (m_str) ::CharUpperBuffW(m_str, Length());
        return S_OK;
    }
    HRESULT ToLower() noexcept
    {
        if (m_str) ::CharLowerBuffW(m_str, Length());
        return S_OK;
    }
};

// ---------------------------------------------------------------------------
// VARIANT owner.

class CComVariant : public tagVARIANT
{
public:
    CComVariant() noexcept { ::VariantInit(this); }
    ~CComVariant() { Clear(); }

    CComVariant(const VARIANT& varSrc)
    {
        ::VariantInit(this);
        InternalCopy(&varSrc);
    }
    CComVariant(const CComVariant& varSrc) : tagVARIANT()
    {
        ::VariantInit(this);
        InternalCopy(&varSrc);
    }
    CComVariant(CComVariant&& varSrc) noexcept : tagVARIANT(static_cast<tagVARIANT&>(varSrc))
    {
        ::VariantInit(&varSrc);
    }
    CComVariant(LPCOLESTR lpszSrc)
    {
        ::VariantInit(this);
        *this = lpszSrc;
    }
    CComVariant(LPCSTR lpszSrc)
    {
        ::VariantInit(this);
        *this = CComBSTR(lpszSrc);
    }
    CComVariant(const CComBSTR& bstrSrc)
    {
        ::VariantInit(this);
        *this = bstrSrc;
    }
    CComVariant(bool bSrc) noexcept
    {
        vt = VT_BOOL;
        boolVal = bSrc ? VARIANT_TRUE : VARIANT_FALSE;
    }
    CComVariant(int nSrc, VARTYPE vtSrc = VT_I4) noexcept
    {
        vt = vtSrc;
        intVal = nSrc;
    }
    CComVariant(long nSrc, VARTYPE vtSrc = VT_I4) noexcept
    {
        vt = vtSrc;
        lVal = nSrc;
    }
    CComVariant(unsigned int nSrc, VARTYPE vtSrc = VT_UI4) noexcept
    {
        vt = vtSrc;
        uintVal = nSrc;
    }
    CComVariant(unsigned long nSrc) noexcept
    {
        vt = VT_UI4;
        ulVal = nSrc;
    }
    CComVariant(short nSrc) noexcept
    {
        vt = VT_I2;
        iVal = nSrc;
    }
    CComVariant(BYTE nSrc) noexcept
    {
        vt = VT_UI1;
        bVal = nSrc;
    }
    CComVariant(LONGLONG nSrc) noexcept
    {
        vt = VT_I8;
        llVal = nSrc;
    }
    CComVariant(ULONGLONG nSrc) noexcept
    {
        vt = VT_UI8;
        ullVal = nSrc;
    }
    CComVariant(double dblSrc, VARTYPE vtSrc = VT_R8) noexcept
    {
        vt = vtSrc;
        dblVal = dblSrc;
    }
    CComVariant(float fltSrc) noexcept
    {
        vt = VT_R4;
        fltVal = fltSrc;
    }
    CComVariant(IDispatch* pSrc) noexcept
    {
        vt = VT_DISPATCH;
        pdispVal = pSrc;
        if (pdispVal) pdispVal->AddRef();
    }
    CComVariant(IUnknown* pSrc) noexcept
    {
        vt = VT_UNKNOWN;
        punkVal = pSrc;
        if (punkVal) punkVal->AddRef();
    }

    CComVariant& operator=(const CComVariant& varSrc)
    {
        if (this != &varSrc) InternalCopy(&varSrc);
        return *this;
    }
    CComVariant& operator=(CComVariant&& varSrc) noexcept
    {
        if (this != &varSrc)
        {
            Clear();
            static_cast<tagVARIANT&>(*this) = static_cast<tagVARIANT&>(varSrc);
            ::VariantInit(&varSrc);
        }
        return *this;
    }
    CComVariant& operator=(const VARIANT& varSrc)
    {
        if (static_cast<VARIANT*>(this) != &varSrc) InternalCopy(&varSrc);
        return *this;
    }
    CComVariant& operator=(LPCOLESTR lpszSrc)
    {
        BSTR b = nullptr;
        if (lpszSrc)
        {
            b = ::SysAllocString(lpszSrc);
            if (!b) throw std::bad_alloc();
        }
        Clear();
        vt = VT_BSTR;
        bstrVal = b;
        return *this;
    }
    CComVariant& operator=(const CComBSTR& bstrSrc)
    {
        BSTR b = bstrSrc.Copy();
        if (bstrSrc.m_str && !b) throw std::bad_alloc();
        Clear();
        vt = VT_BSTR;
        bstrVal = b;
        return *this;
    }
    CComVariant& operator=(bool bSrc) noexcept
    {
        Clear();
        vt = VT_BOOL;
        boolVal = bSrc ? VARIANT_TRUE : VARIANT_FALSE;
        return *this;
    }
    CComVariant& operator=(int nSrc) noexcept
    {
        Clear();
        vt = VT_I4;
        intVal = nSrc;
        return *this;
    }
    CComVariant& operator=(long nSrc) noexcept
    {
        Clear();
        vt = VT_I4;
        lVal = nSrc;
        return *this;
    }
    CComVariant& operator=(IDispatch* pSrc) noexcept
    {
        if (pSrc) pSrc->AddRef();
        Clear();
        vt = VT_DISPATCH;
        pdispVal = pSrc;
        return *this;
    }
    CComVariant& operator=(IUnknown* pSrc) noexcept
    {
        if (pSrc) pSrc->AddRef();
        Clear();
        vt = VT_UNKNOWN;
        punkVal = pSrc;
        return *this;
    }

    bool operator==(const VARIANT& varSrc) const noexcept
    {
        if (this == &varSrc) return true;
        if (vt != varSrc.vt) return false;
        if (vt == VT_EMPTY || vt == VT_NULL) return true;
        return ::VarCmp(const_cast<VARIANT*>(static_cast<const VARIANT*>(this)),
                        const_cast<VARIANT*>(&varSrc), LOCALE_USER_DEFAULT, 0) ==
               static_cast<HRESULT>(VARCMP_EQ);
    }
    bool operator!=(const VARIANT& varSrc) const noexcept { return !operator==(varSrc); }

    HRESULT Clear() noexcept { return ::VariantClear(this); }
    HRESULT Copy(const VARIANT* pSrc) noexcept
    {
        return ::VariantCopy(this, const_cast<VARIANT*>(pSrc));
    }
    HRESULT CopyTo(BSTR* pstrDest) const noexcept
    {
        if (!pstrDest) return E_POINTER;
        if (vt != VT_BSTR) return DISP_E_TYPEMISMATCH;
        *pstrDest = ::SysAllocStringByteLen(reinterpret_cast<const char*>(bstrVal),
                                            ::SysStringByteLen(bstrVal));
        return (bstrVal && !*pstrDest) ? E_OUTOFMEMORY : S_OK;
    }
    HRESULT Attach(VARIANT* pSrc) noexcept
    {
        if (!pSrc) return E_INVALIDARG;
        HRESULT hr = Clear();
        if (SUCCEEDED(hr))
        {
            memcpy(static_cast<VARIANT*>(this), pSrc, sizeof(VARIANT));
            pSrc->vt = VT_EMPTY;
        }
        return hr;
    }
    HRESULT Detach(VARIANT* pDest) noexcept
    {
        if (!pDest) return E_POINTER;
        HRESULT hr = ::VariantClear(pDest);
        if (SUCCEEDED(hr))
        {
            memcpy(pDest, static_cast<VARIANT*>(this), sizeof(VARIANT));
            vt = VT_EMPTY;
        }
        return hr;
    }
    HRESULT ChangeType(VARTYPE vtNew, const VARIANT* pSrc = nullptr) noexcept
    {
        VARIANT* pVar = const_cast<VARIANT*>(pSrc);
        if (!pVar) pVar = this;
        return ::VariantChangeType(this, pVar, 0, vtNew);
    }

private:
    void InternalCopy(const VARIANT* pSrc)
    {
        HRESULT hr = Copy(pSrc);
        if (FAILED(hr))
        {
            vt = VT_ERROR;
            scode = hr;
            if (hr == E_OUTOFMEMORY) throw std::bad_alloc();
        }
    }
};

// ---------------------------------------------------------------------------
// Locks and threading models.

class CComCriticalSection
{
public:
    CComCriticalSection() noexcept { memset(&m_sec, 0, sizeof(m_sec)); }
    HRESULT Init() noexcept
    {
        ::InitializeCriticalSection(&m_sec);
        return S_OK;
    }
    HRESULT Term() noexcept
    {
        ::DeleteCriticalSection(&m_sec);
        return S_OK;
    }
    HRESULT Lock() noexcept
    {
        ::EnterCriticalSection(&m_sec);
        return S_OK;
    }
    HRESULT Unlock() noexcept
    {
        ::LeaveCriticalSection(&m_sec);
        return S_OK;
    }
    CRITICAL_SECTION m_sec;
};

class CComAutoCriticalSection : public CComCriticalSection
{
public:
    CComAutoCriticalSection() noexcept { Init(); }
    ~CComAutoCriticalSection() { Term(); }
    CComAutoCriticalSection(const CComAutoCriticalSection&) = delete;
    CComAutoCriticalSection& operator=(const CComAutoCriticalSection&) = delete;
};

class CComFakeCriticalSection
{
public:
    HRESULT Init() noexcept { return S_OK; }
    HRESULT Term() noexcept { return S_OK; }
    HRESULT Lock() noexcept { return S_OK; }
    HRESULT Unlock() noexcept { return S_OK; }
};

template <class TLock>
class CComCritSecLock
{
public:
    explicit CComCritSecLock(TLock& cs) noexcept : m_cs(cs)
    {
        m_cs.Lock();
    }
    ~CComCritSecLock() { m_cs.Unlock(); }
    CComCritSecLock(const CComCritSecLock&) = delete;
    CComCritSecLock& operator=(const CComCritSecLock&) = delete;

private:
    TLock& m_cs;
};

class CComSingleThreadModel
{
public:
    static ULONG WINAPI Increment(LONG* p) noexcept { return static_cast<ULONG>(++(*p)); }
    static ULONG WINAPI Decrement(LONG* p) noexcept { return static_cast<ULONG>(--(*p)); }
    typedef CComFakeCriticalSection AutoCriticalSection;
    typedef CComFakeCriticalSection CriticalSection;
    typedef CComSingleThreadModel ThreadModelNoCS;
};

// Interlocked counts without a per-object lock, for apartment objects whose
// references may still be taken and dropped on other threads.
class CComMultiThreadModelNoCS
{
public:
    static ULONG WINAPI Increment(LONG* p) noexcept
    {
        return static_cast<ULONG>(::InterlockedIncrement(p));
    }
    static ULONG WINAPI Decrement(LONG* p) noexcept
    {
        return static_cast<ULONG>(::InterlockedDecrement(p));
    }
    typedef CComFakeCriticalSection AutoCriticalSection;
    typedef CComFakeCriticalSection CriticalSection;
    typedef CComMultiThreadModelNoCS ThreadModelNoCS;
};

class CComMultiThreadModel : public CComMultiThreadModelNoCS
{
public:
    typedef CComAutoCriticalSection AutoCriticalSection;
    typedef CComCriticalSection CriticalSection;
    typedef CComMultiThreadModelNoCS ThreadModelNoCS;
};

typedef CComMultiThreadModel CComObjectThreadModel;
typedef CComMultiThreadModel CComGlobalsThreadModel;

// ---------------------------------------------------------------------------
// Module: the lock count that DllCanUnloadNow reads and the object map.

// What registration writes for a class that is a control (DECLARE_CONTROL_REGISTRY
// in atlctl.h): its miscellaneous status, toolbox bitmap resource and version.
struct _ATL_CONTROL_REGISTRY
{
    DWORD miscStatus;
    UINT toolboxBitmapId;
    const wchar_t* version;
};

struct _ATL_OBJMAP_ENTRY
{
    const CLSID* pclsid;
    HRESULT(WINAPI* pfnCreateClassObject)(REFCLSID, REFIID, void**);
    const wchar_t* (*pfnProgId)();
    const wchar_t* (*pfnDescription)();
    _ATL_OBJMAP_ENTRY* pNext;
    const wchar_t* (*pfnVersionIndependentProgId)();
    const _ATL_CONTROL_REGISTRY* (*pfnControlRegistry)(); // null for a class that is no control
};

typedef void(__stdcall _ATL_TERMFUNC)(DWORD_PTR dw);

class CAtlModule
{
public:
    LONG GetLockCount() const noexcept { return m_nLockCnt; }
    LONG Lock() noexcept { return ::InterlockedIncrement(&m_nLockCnt); }
    LONG Unlock() noexcept { return ::InterlockedDecrement(&m_nLockCnt); }

    // Functions called by Term(), last added first; each runs once.
    HRESULT AddTermFunc(_ATL_TERMFUNC* pFunc, DWORD_PTR dw) noexcept
    {
        TermEntry* e = new (std::nothrow) TermEntry{pFunc, dw, nullptr};
        if (!e) return E_OUTOFMEMORY;
        ::EnterCriticalSection(&m_termLock);
        e->next = m_pTermFuncs;
        m_pTermFuncs = e;
        ::LeaveCriticalSection(&m_termLock);
        return S_OK;
    }
    // Called from DllMain when the module is freed while the process goes on
    // (not at process exit, when other modules may already be gone).
    void Term() noexcept
    {
        ::EnterCriticalSection(&m_termLock);
        TermEntry* e = m_pTermFuncs;
        m_pTermFuncs = nullptr;
        ::LeaveCriticalSection(&m_termLock);
        while (e)
        {
            TermEntry* next = e->next;
            e->pFunc(e->dw);
            delete e;
            e = next;
        }
    }

    // The application id that registration writes for every class and as the
    // key AppID\{id} named `name`; none by default. With `alias` (the module's
    // file name, "Name.DLL"), also the key AppID\<alias> whose value AppID names
    // the id.
    void SetAppId(const GUID* appid, const wchar_t* name, const wchar_t* alias = nullptr) noexcept
    {
        m_pAppId = appid;
        m_pszAppName = name;
        m_pszAppAlias = alias;
    }
    const GUID* GetAppId() const noexcept { return m_pAppId; }
    const wchar_t* GetAppName() const noexcept { return m_pszAppName; }
    const wchar_t* GetAppAlias() const noexcept { return m_pszAppAlias; }

    // Entries are linked in by OBJECT_ENTRY_AUTO before main/DllMain runs.
    void AddObjectEntry(_ATL_OBJMAP_ENTRY* entry) noexcept
    {
        entry->pNext = m_pObjMap;
        m_pObjMap = entry;
    }
    _ATL_OBJMAP_ENTRY* GetObjectMap() const noexcept { return m_pObjMap; }

    static CAtlModule& Instance() noexcept
    {
        static CAtlModule module;
        return module;
    }

private:
    struct TermEntry
    {
        _ATL_TERMFUNC* pFunc;
        DWORD_PTR dw;
        TermEntry* next;
    };

    CAtlModule() noexcept { ::InitializeCriticalSection(&m_termLock); }
    ~CAtlModule() { ::DeleteCriticalSection(&m_termLock); }
    CAtlModule(const CAtlModule&) = delete;
    CAtlModule& operator=(const CAtlModule&) = delete;

    volatile LONG m_nLockCnt = 0;
    _ATL_OBJMAP_ENTRY* m_pObjMap = nullptr;
    CRITICAL_SECTION m_termLock;
    TermEntry* m_pTermFuncs = nullptr;
    const GUID* m_pAppId = nullptr;
    const wchar_t* m_pszAppName = nullptr;
    const wchar_t* m_pszAppAlias = nullptr;
};

inline CAtlModule& AtlModule() noexcept
{
    return CAtlModule::Instance();
}

// ---------------------------------------------------------------------------
// Interface map.

struct _ATL_INTMAP_ENTRY
{
    const IID* piid;
    DWORD_PTR dw; // offset of the interface within the object
};

inline HRESULT AtlInternalQueryInterface(void* pThis, const _ATL_INTMAP_ENTRY* pEntries,
                                         REFIID iid, void** ppvObject) noexcept
{
    if (!ppvObject) return E_POINTER;
    *ppvObject = nullptr;
    if (InlineIsEqualGUID(iid, IID_IUnknown))
    {
        IUnknown* pUnk = reinterpret_cast<IUnknown*>(reinterpret_cast<DWORD_PTR>(pThis) + pEntries->dw);
        pUnk->AddRef();
        *ppvObject = pUnk;
        return S_OK;
    }
    for (; pEntries->piid != nullptr; ++pEntries)
    {
        if (InlineIsEqualGUID(iid, *pEntries->piid))
        {
            IUnknown* pUnk = reinterpret_cast<IUnknown*>(reinterpret_cast<DWORD_PTR>(pThis) + pEntries->dw);
            pUnk->AddRef();
            *ppvObject = pUnk;
            return S_OK;
        }
    }
    return E_NOINTERFACE;
}

// Offset of base class `base` within `derived`, computed on a fake address.
#define _ATL_PACKING 8
#define offsetofclass(base, derived) \
    (reinterpret_cast<DWORD_PTR>(static_cast<base*>(reinterpret_cast<derived*>(_ATL_PACKING))) - _ATL_PACKING)

template <class Base, class Derived>
struct _ATL_OffsetOf
{
    static DWORD_PTR Get() noexcept
    {
        return reinterpret_cast<DWORD_PTR>(
                   static_cast<Base*>(reinterpret_cast<Derived*>(_ATL_PACKING))) -
               _ATL_PACKING;
    }
};

#define BEGIN_COM_MAP(x)                                                              \
public:                                                                               \
    typedef x _ComMapClass;                                                           \
    IUnknown* _GetRawUnknown() noexcept                                               \
    {                                                                                 \
        return reinterpret_cast<IUnknown*>(reinterpret_cast<DWORD_PTR>(this) +        \
                                           _GetEntries()->dw);                        \
    }                                                                                 \
    HRESULT _InternalQueryInterface(REFIID iid, void** ppvObject) noexcept            \
    {                                                                                 \
        return ::ATL::AtlInternalQueryInterface(this, _GetEntries(), iid, ppvObject); \
    }                                                                                 \
    static const ::ATL::_ATL_INTMAP_ENTRY* _GetEntries() noexcept                     \
    {                                                                                 \
        static const ::ATL::_ATL_INTMAP_ENTRY _entries[] = {

#define COM_INTERFACE_ENTRY_IID(iid, x) {&iid, ::ATL::_ATL_OffsetOf<x, _ComMapClass>::Get()},
#define COM_INTERFACE_ENTRY(x) COM_INTERFACE_ENTRY_IID(__uuidof(x), x)
#define COM_INTERFACE_ENTRY2(x, x2) \
    {&__uuidof(x), ::ATL::_ATL_OffsetOf<x, x2>::Get() + ::ATL::_ATL_OffsetOf<x2, _ComMapClass>::Get()},

#define END_COM_MAP()                  \
    {nullptr, 0}                       \
    }                                  \
    ;                                  \
    return _entries;                   \
    }                                  \
    virtual ULONG STDMETHODCALLTYPE AddRef() = 0;  \
    virtual ULONG STDMETHODCALLTYPE Release() = 0; \
    virtual HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void**) = 0;

} // namespace ATL

#ifndef _ATL_NO_AUTOMATIC_NAMESPACE
using namespace ATL;
#endif
