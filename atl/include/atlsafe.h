// SAFEARRAY owner of the ATL subset: CComSafeArray for one-dimensional arrays
// of a simple element type. As in ATL, the array it holds stays locked, so its
// data may be read and written directly while the owner lives.
#pragma once

#include <atlbase.h>

namespace ATL
{

template <class T>
struct _ATL_AutomationType;
template <>
struct _ATL_AutomationType<BYTE>
{
    static constexpr VARTYPE type = VT_UI1;
};
template <>
struct _ATL_AutomationType<CHAR>
{
    static constexpr VARTYPE type = VT_I1;
};
template <>
struct _ATL_AutomationType<LONG>
{
    static constexpr VARTYPE type = VT_I4;
};

template <class T, VARTYPE _vartype = _ATL_AutomationType<T>::type>
class CComSafeArray
{
public:
    CComSafeArray() noexcept : m_psa(nullptr) {}
    ~CComSafeArray() { Destroy(); }
    CComSafeArray(const CComSafeArray&) = delete;
    CComSafeArray& operator=(const CComSafeArray&) = delete;

    // A new array of ulCount elements, lower bound lLBound.
    HRESULT Create(ULONG ulCount = 0, LONG lLBound = 0) noexcept
    {
        Destroy();
        SAFEARRAY* psa = ::SafeArrayCreateVector(_vartype, lLBound, ulCount);
        if (!psa) return E_OUTOFMEMORY;
        return Take(psa);
    }

    // Takes ownership of psa, a one-dimensional array of this element type;
    // when it is refused the caller keeps it.
    HRESULT Attach(SAFEARRAY* psa) noexcept
    {
        if (!psa) return E_INVALIDARG;
        VARTYPE vt = VT_EMPTY;
        if (FAILED(::SafeArrayGetVartype(psa, &vt)) || vt != _vartype || ::SafeArrayGetDim(psa) != 1)
            return E_INVALIDARG;
        Destroy();
        return Take(psa);
    }

    // Hands the array (unlocked) to the caller.
    SAFEARRAY* Detach() noexcept
    {
        SAFEARRAY* psa = m_psa;
        if (psa) ::SafeArrayUnlock(psa);
        m_psa = nullptr;
        return psa;
    }

    HRESULT Destroy() noexcept
    {
        SAFEARRAY* psa = Detach();
        return psa ? ::SafeArrayDestroy(psa) : S_OK;
    }

    ULONG GetCount(UINT uDim = 0) const noexcept
    {
        if (!m_psa || uDim >= m_psa->cDims) return 0;
        // rgsabound lists the dimensions last one first.
        return m_psa->rgsabound[m_psa->cDims - 1 - uDim].cElements;
    }
    LONG GetLowerBound(UINT uDim = 0) const noexcept
    {
        if (!m_psa || uDim >= m_psa->cDims) return 0;
        return m_psa->rgsabound[m_psa->cDims - 1 - uDim].lLbound;
    }
    VARTYPE GetType() const noexcept { return _vartype; }
    SAFEARRAY** GetSafeArrayPtr() noexcept { return &m_psa; }

    // The element at a zero-based position (not its bound).
    T& operator[](ULONG index) noexcept { return static_cast<T*>(m_psa->pvData)[index]; }
    const T& operator[](ULONG index) const noexcept { return static_cast<const T*>(m_psa->pvData)[index]; }
    operator const SAFEARRAY*() const noexcept { return m_psa; }

    SAFEARRAY* m_psa;

private:
    HRESULT Take(SAFEARRAY* psa) noexcept
    {
        HRESULT hr = ::SafeArrayLock(psa);
        if (FAILED(hr)) return hr;
        m_psa = psa;
        return S_OK;
    }
};

} // namespace ATL
