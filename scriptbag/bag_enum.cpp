#include "scriptbag/bag_enum.h"

namespace scriptbag
{

HRESULT CBagEnum::Create(std::shared_ptr<const ValueList> values, size_t position, IEnumVARIANT** enumerator) noexcept
{
    if (!enumerator) return E_POINTER;
    *enumerator = nullptr;
    CComObject<CBagEnum>* object = nullptr;
    HRESULT hr = CComObject<CBagEnum>::CreateInstance(&object);
    if (FAILED(hr)) return hr;
    object->m_values = std::move(values);
    object->m_position = position;
    object->AddRef();
    *enumerator = object;
    return S_OK;
}

STDMETHODIMP CBagEnum::Next(ULONG celt, VARIANT* rgVar, ULONG* pCeltFetched)
{
    if (pCeltFetched) *pCeltFetched = 0;
    if (!rgVar) return E_POINTER;
    if (celt > 1 && !pCeltFetched) return E_INVALIDARG;
    ULONG fetched = 0;
    for (; fetched < celt && m_position < m_values->size(); ++fetched, ++m_position)
    {
        ::VariantInit(&rgVar[fetched]);
        HRESULT hr = ::VariantCopy(&rgVar[fetched], const_cast<CComVariant*>(&(*m_values)[m_position]));
        if (FAILED(hr))
        {
            // Hand back nothing rather than part of a batch.
            m_position -= fetched;
            while (fetched) ::VariantClear(&rgVar[--fetched]);
            return hr;
        }
    }
    if (pCeltFetched) *pCeltFetched = fetched;
    return fetched == celt ? S_OK : S_FALSE;
}

STDMETHODIMP CBagEnum::Skip(ULONG celt)
{
    const size_t left = m_values->size() - m_position;
    if (celt > left)
    {
        m_position = m_values->size();
        return S_FALSE;
    }
    m_position += celt;
    return S_OK;
}

STDMETHODIMP CBagEnum::Reset()
{
    m_position = 0;
    return S_OK;
}

STDMETHODIMP CBagEnum::Clone(IEnumVARIANT** ppEnum)
{
    return Create(m_values, m_position, ppEnum);
}

} // namespace scriptbag
