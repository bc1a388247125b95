#include "maindesk/shared/script_value_builder.h"

#include <atlconv.h>

#include <string>

#include "maindesk/shared/scriptbag_loader.h"

namespace maindesk
{
namespace
{

using tesk::sim_class::typecrate;

// A second wrapper on the same object, so that items can be read from it.
typecrate SameObject(const typecrate& value)
{
    return typecrate(static_cast<IDispatch*>(value.GetInterface()));
}

CComVariant Text(const std::wstring& text)
{
    CComVariant v;
    v.bstrVal = ::SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    if (!v.bstrVal) ATL::AtlThrow(E_OUTOFMEMORY);
    v.vt = VT_BSTR;
    return v;
}

} // namespace

CComVariant CScriptValueBuilder::ToScriptValue(const typecrate& value)
{
    m_depth = 0;
    CComVariant result = Convert(value);
    m_result = result.vt == VT_DISPATCH ? result.pdispVal : nullptr;
    return result;
}

CComVariant CScriptValueBuilder::Convert(const typecrate& value)
{
    if (value.IsEmpty()) return CComVariant();
    if (m_depth >= kMaxDepth) return CComVariant(static_cast<IDispatch*>(value.GetInterface()));

    struct Deeper
    {
        int& depth;
        explicit Deeper(int& d) : depth(++d) {}
        ~Deeper() { --depth; }
    };
    switch (value.GetType())
    {
    case TYPECRATE_STR:
    {
        std::wstring text;
        value.GetText(text);
        return Text(text);
    }
    case TYPECRATE_INT:
        return CComVariant(static_cast<long>(value.GetInt()), VT_I4);
    case TYPECRATE_LIST:
    {
        CComPtr<IDispatchEx> bag;
        CreateScriptbagObject(&bag);
        if (!bag) return CComVariant(static_cast<IDispatch*>(nullptr));
        typecrate list = SameObject(value);
        const uint32_t size = list.GetSize();
        DISPID next = 0;
        for (uint32_t i = 0; i < size; ++i)
        {
            CComVariant item;
            {
                Deeper deeper(m_depth);
                item = Convert(list.GetListItem(i));
            }
            // An empty item takes no place: the next one moves up.
            if (item.vt != VT_EMPTY) SetMemberAt(bag, next++, &item);
        }
        return CComVariant(static_cast<IDispatch*>(bag));
    }
    case TYPECRATE_MAP:
    {
        CComPtr<IDispatchEx> bag;
        CreateScriptbagObject(&bag);
        if (!bag) return CComVariant(static_cast<IDispatch*>(nullptr));
        typecrate map = SameObject(value);
        const uint32_t size = map.GetSize();
        for (uint32_t i = 0; i < size; ++i)
        {
            std::string key;
            typecrate entry(static_cast<IDispatch*>(nullptr));
            if (!map.GetMapItemAt(i, key, entry)) continue;
            CComVariant item;
            {
                Deeper deeper(m_depth);
                item = Convert(entry);
            }
            if (item.vt == VT_EMPTY) continue;
            CComBSTR name(ATL::CStringW(ATL::CA2W(key.c_str(), CP_ACP)).GetString());
            PutNamedMember(bag, name, item);
        }
        return CComVariant(static_cast<IDispatch*>(bag));
    }
    default:
        return CComVariant();
    }
}

} // namespace maindesk
