// IEnumVARIANT over a snapshot of a bag's member values.
#pragma once

#include <atlbase.h>
#include <atlcom.h>

#include <memory>
#include <vector>

namespace scriptbag
{

typedef std::vector<CComVariant> ValueList;

class ATL_NO_VTABLE CBagEnum : public CComObjectRootEx<CComMultiThreadModelNoCS>, public IEnumVARIANT
{
public:
    BEGIN_COM_MAP(CBagEnum)
        COM_INTERFACE_ENTRY(IEnumVARIANT)
    END_COM_MAP()

    // Creates an enumerator over `values` that starts at `position`.
    static HRESULT Create(std::shared_ptr<const ValueList> values, size_t position, IEnumVARIANT** enumerator) noexcept;

    STDMETHOD(Next)(ULONG celt, VARIANT* rgVar, ULONG* pCeltFetched) override;
    STDMETHOD(Skip)(ULONG celt) override;
    STDMETHOD(Reset)() override;
    STDMETHOD(Clone)(IEnumVARIANT** ppEnum) override;

private:
    std::shared_ptr<const ValueList> m_values;
    size_t m_position = 0;
};

} // namespace scriptbag
