// Control pieces of the ATL subset: IObjectSafetyImpl, which tells script hosts
// which safety options an object supports and keeps the ones they enable.
#pragma once

#include <atlbase.h>
#include <objsafe.h>

// The MinGW headers give IObjectSafety no __uuidof.
#ifdef __CRT_UUID_DECL
__CRT_UUID_DECL(IObjectSafety, 0xcb5bdc81, 0x93c1, 0x11cf, 0x8f, 0x20, 0x00, 0x80, 0x5f, 0x2c, 0xd0, 0x64)
#endif

namespace ATL
{

// dwSupportedSafety: the INTERFACESAFE_* options the object supports on every
// interface it answers. T is the class with the COM map.
template <class T, DWORD dwSupportedSafety>
class ATL_NO_VTABLE IObjectSafetyImpl : public IObjectSafety
{
public:
    STDMETHOD(GetInterfaceSafetyOptions)(REFIID riid, DWORD* pdwSupportedOptions, DWORD* pdwEnabledOptions) override
    {
        if (!pdwSupportedOptions || !pdwEnabledOptions) return E_POINTER;
        *pdwSupportedOptions = 0;
        *pdwEnabledOptions = 0;
        if (!Answers(riid)) return E_NOINTERFACE;
        *pdwSupportedOptions = dwSupportedSafety;
        *pdwEnabledOptions = m_dwCurrentSafety;
        return S_OK;
    }
    STDMETHOD(SetInterfaceSafetyOptions)(REFIID riid, DWORD dwOptionSetMask, DWORD dwEnabledOptions) override
    {
        if (!Answers(riid)) return E_NOINTERFACE;
        if (dwOptionSetMask & ~dwSupportedSafety) return E_FAIL;
        m_dwCurrentSafety = (m_dwCurrentSafety & ~dwOptionSetMask) | (dwEnabledOptions & dwOptionSetMask);
        return S_OK;
    }

    DWORD m_dwCurrentSafety = 0;

private:
    bool Answers(REFIID riid) noexcept
    {
        IUnknown* p = nullptr;
        if (FAILED(static_cast<T*>(this)->_InternalQueryInterface(riid, reinterpret_cast<void**>(&p))) || !p)
            return false;
        p->Release();
        return true;
    }
};

} // namespace ATL
