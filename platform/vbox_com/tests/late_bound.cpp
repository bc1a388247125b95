#include "platform/vbox_com/tests/late_bound.h"

#include "platform/vbox_com/vboxcom_names.h"

namespace vboxcom::tests
{

Reply Invoke(IDispatch* target, const wchar_t* name, WORD flags, std::vector<CComVariant> args)
{
    Reply reply;
    if (!target)
    {
        reply.hr = E_POINTER;
        return reply;
    }
    LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
    DISPID id = DISPID_UNKNOWN;
    reply.hr = target->GetIDsOfNames(IID_NULL, names, 1, 0x0400, &id);
    if (FAILED(reply.hr)) return reply;
    std::vector<VARIANTARG> reversed(args.rbegin(), args.rend());
    DISPPARAMS params = {reversed.empty() ? nullptr : reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
    ::SetErrorInfo(0, nullptr);
    reply.hr = target->Invoke(id, IID_NULL, 0x0400, flags, &params, &reply.value, &reply.excep, &reply.argErr);
    if (FAILED(reply.hr))
    {
        CComPtr<IErrorInfo> info;
        if (::GetErrorInfo(0, &info) == S_OK && info)
        {
            reply.hasErrorObject = true;
            CComBSTR text;
            if (SUCCEEDED(info->GetDescription(&text)) && text) reply.error = text.m_str;
        }
    }
    return reply;
}

std::vector<CComPtr<IDispatch>> ListOf(const VARIANT& value)
{
    std::vector<CComPtr<IDispatch>> items;
    if (!(value.vt & VT_ARRAY) || !value.parray) return items;
    LONG lower = 0, upper = -1;
    ::SafeArrayGetLBound(value.parray, 1, &lower);
    ::SafeArrayGetUBound(value.parray, 1, &upper);
    for (LONG i = lower; i <= upper; ++i)
    {
        IUnknown* element = nullptr;
        if (FAILED(::SafeArrayGetElement(value.parray, &i, &element))) continue;
        CComPtr<IDispatch> dispatch;
        if (element) element->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch));
        if (element) element->Release();
        items.push_back(dispatch);
    }
    return items;
}

std::wstring Text(IDispatch* target, const wchar_t* name)
{
    Reply reply = Get(target, name);
    return reply.ok() && reply.value.vt == VT_BSTR && reply.value.bstrVal ? reply.value.bstrVal : L"<none>";
}

LONG Number(IDispatch* target, const wchar_t* name)
{
    Reply reply = Get(target, name);
    return reply.ok() && reply.value.vt == VT_I4 ? reply.value.lVal : -12345;
}

HRESULT CreateClient(CComPtr<IDispatch>& client)
{
    client.Release();
    return ::CoCreateInstance(kClientClassId, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                              reinterpret_cast<void**>(&client));
}

} // namespace vboxcom::tests
