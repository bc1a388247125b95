#include "platform/vbox_com/server/dispatch.h"

#include "platform/vbox_com/model/journal.h"
#include "platform/vbox_com/model/json_io.h"
#include "platform/vbox_com/model/text.h"

#include <cstring>

namespace vboxcom
{

// {5E0B2C71-8A3D-4F6B-9C2E-7D41A0B3C9E5}
const IID IID_IStandinObject = {0x5e0b2c71, 0x8a3d, 0x4f6b, {0x9c, 0x2e, 0x7d, 0x41, 0xa0, 0xb3, 0xc9, 0xe5}};

namespace
{

constexpr wchar_t kErrorSource[] = L"VirtualBox stand-in";

// The system functions take the source without const; they do not change it.
HRESULT ChangeType(VARIANT* out, const VARIANT* in, VARTYPE vt)
{
    return ::VariantChangeType(out, const_cast<VARIANT*>(in), 0, vt);
}

std::string VtName(VARTYPE vt)
{
    static const struct
    {
        VARTYPE vt;
        const char* name;
    } names[] = {{VT_EMPTY, "VT_EMPTY"},       {VT_NULL, "VT_NULL"},   {VT_I2, "VT_I2"},     {VT_I4, "VT_I4"},
                 {VT_R4, "VT_R4"},             {VT_R8, "VT_R8"},       {VT_BSTR, "VT_BSTR"}, {VT_DISPATCH, "VT_DISPATCH"},
                 {VT_ERROR, "VT_ERROR"},       {VT_BOOL, "VT_BOOL"},   {VT_VARIANT, "VT_VARIANT"},
                 {VT_UNKNOWN, "VT_UNKNOWN"},   {VT_I1, "VT_I1"},       {VT_UI1, "VT_UI1"},   {VT_UI2, "VT_UI2"},
                 {VT_UI4, "VT_UI4"},           {VT_I8, "VT_I8"},       {VT_UI8, "VT_UI8"},   {VT_INT, "VT_INT"},
                 {VT_UINT, "VT_UINT"}};
    std::string prefix;
    if (vt & VT_BYREF) prefix += "VT_BYREF|";
    if (vt & VT_ARRAY) prefix += "VT_ARRAY|";
    VARTYPE base = vt & VT_TYPEMASK;
    for (const auto& n : names)
        if (n.vt == base) return prefix + n.name;
    return prefix + "VT_" + std::to_string(base);
}

// An argument as received, for the journal.
Json::Value ArgValue(const VARIANT& arg)
{
    Json::Value v(Json::objectValue);
    v["type"] = VtName(arg.vt);
    const VARIANT* p = &arg;
    if (arg.vt == (VT_BYREF | VT_VARIANT) && arg.pvarVal) p = arg.pvarVal;
    if (p->vt & VT_ARRAY)
    {
        SAFEARRAY* sa = (p->vt & VT_BYREF) ? (p->pparray ? *p->pparray : nullptr) : p->parray;
        LONG lower = 0, upper = -1;
        if (sa && ::SafeArrayGetDim(sa) == 1 && SUCCEEDED(::SafeArrayGetLBound(sa, 1, &lower)) &&
            SUCCEEDED(::SafeArrayGetUBound(sa, 1, &upper)))
            v["elements"] = static_cast<Json::Int>(upper - lower + 1);
        return v;
    }
    switch (p->vt & VT_TYPEMASK)
    {
    case VT_DISPATCH:
    case VT_UNKNOWN: {
        IUnknown* unknown = (p->vt & VT_BYREF) ? (p->ppunkVal ? *p->ppunkVal : nullptr) : p->punkVal;
        CComPtr<IUnknown> marker;
        if (!unknown)
            v["value"] = Json::Value();
        else if (SUCCEEDED(unknown->QueryInterface(IID_IStandinObject, reinterpret_cast<void**>(&marker))))
            v["value"] = ToUtf8(static_cast<CObjectBase*>(static_cast<IStandinObject*>(marker.p))->Kind());
        else
            v["value"] = "foreign object";
        return v;
    }
    case VT_EMPTY:
    case VT_NULL:
        return v;
    case VT_BSTR: {
        BSTR s = (p->vt & VT_BYREF) ? (p->pbstrVal ? *p->pbstrVal : nullptr) : p->bstrVal;
        v["value"] = ToUtf8(s ? std::wstring(s, ::SysStringLen(s)) : std::wstring());
        return v;
    }
    default: {
        CComVariant n;
        if (SUCCEEDED(ChangeType(&n, p, VT_I8)))
            v["value"] = static_cast<Json::Int64>(n.llVal);
        else if (SUCCEEDED(ChangeType(&n, p, VT_BSTR)))
            v["value"] = ToUtf8(n.bstrVal ? n.bstrVal : L"");
        return v;
    }
    }
}

std::string CallKindText(WORD flags)
{
    switch (flags)
    {
    case DISPATCH_METHOD: return "method";
    case DISPATCH_PROPERTYGET: return "get";
    case DISPATCH_METHOD | DISPATCH_PROPERTYGET: return "method|get";
    default: {
        char text[16];
        std::snprintf(text, sizeof(text), "flags 0x%X", flags);
        return text;
    }
    }
}

// Converts one argument to what the member's signature asks for.
HRESULT Coerce(char kind, const VARIANT& arg, CComVariant& out)
{
    switch (kind)
    {
    case 'i': return ChangeType(&out, &arg, VT_I4);
    case 's': return ChangeType(&out, &arg, VT_BSTR);
    case 'o': return ChangeType(&out, &arg, VT_DISPATCH);
    case 'e': {
        const VARIANT* p = &arg;
        if (arg.vt == (VT_BYREF | VT_VARIANT) && arg.pvarVal) p = arg.pvarVal;
        if (p->vt & VT_ARRAY) return ::VariantCopyInd(&out, const_cast<VARIANT*>(p));
        return ChangeType(&out, &arg, VT_BSTR);
    }
    }
    return DISP_E_TYPEMISMATCH;
}

// Raises a failure in the requested form.
HRESULT Raise(HRESULT hr, const std::wstring& description, ErrorForm form, EXCEPINFO* excepInfo)
{
    switch (form)
    {
    case ErrorForm::None: return hr;
    case ErrorForm::Exception:
        if (excepInfo)
        {
            *excepInfo = EXCEPINFO();
            excepInfo->bstrSource = ::SysAllocString(kErrorSource);
            excepInfo->bstrDescription = ::SysAllocString(description.c_str());
            excepInfo->scode = hr;
        }
        return DISP_E_EXCEPTION;
    case ErrorForm::ErrorInfo: {
        CComPtr<ICreateErrorInfo> create;
        if (SUCCEEDED(::CreateErrorInfo(&create)))
        {
            create->SetGUID(IID_IDispatch);
            create->SetSource(const_cast<LPOLESTR>(kErrorSource));
            create->SetDescription(const_cast<LPOLESTR>(description.c_str()));
            CComQIPtr<IErrorInfo> info(create.p);
            if (info) ::SetErrorInfo(0, info);
        }
        return hr;
    }
    }
    return hr;
}

// The first injection rule that matches this call; its count is used up.
bool TakeInjection(Store::Tx& tx, const wchar_t* kind, const wchar_t* member, const std::vector<std::wstring>& keys,
                   Injection& out)
{
    for (Injection& rule : tx.state().injections)
    {
        if (rule.times == 0) continue;
        if (!rule.object.empty() && !EqualNoCase(rule.object, kind)) continue;
        if (!EqualNoCase(rule.member, member)) continue;
        if (!rule.match.empty())
        {
            bool matched = false;
            for (const std::wstring& key : keys) matched = matched || EqualNoCase(rule.match, key);
            if (!matched) continue;
        }
        if (rule.times > 0)
        {
            --rule.times;
            tx.Changed();
        }
        out = rule;
        return true;
    }
    return false;
}

std::wstring ArgText(const VARIANT& arg)
{
    if (arg.vt == VT_I4) return std::to_wstring(arg.lVal);
    if (arg.vt == VT_BSTR) return arg.bstrVal ? arg.bstrVal : L"";
    return {};
}

} // namespace

HRESULT Call::Fail(HRESULT hr, std::wstring description)
{
    m_failure = std::move(description);
    return hr;
}

HRESULT Call::ReturnObject(IDispatch* object)
{
    if (!m_result) return S_OK;
    ::VariantClear(m_result);
    m_result->vt = VT_DISPATCH;
    m_result->pdispVal = object;
    if (object) object->AddRef();
    return S_OK;
}

HRESULT Call::ReturnInt(LONG value)
{
    if (!m_result) return S_OK;
    ::VariantClear(m_result);
    m_result->vt = VT_I4;
    m_result->lVal = value;
    return S_OK;
}

HRESULT Call::ReturnBool(bool value)
{
    if (!m_result) return S_OK;
    ::VariantClear(m_result);
    m_result->vt = VT_BOOL;
    m_result->boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

HRESULT Call::ReturnString(const std::wstring& value)
{
    if (!m_result) return S_OK;
    ::VariantClear(m_result);
    BSTR s = ::SysAllocStringLen(value.data(), static_cast<UINT>(value.size()));
    if (!s) throw std::bad_alloc();
    m_result->vt = VT_BSTR;
    m_result->bstrVal = s;
    return S_OK;
}

HRESULT Call::ReturnList(const std::vector<CComPtr<IDispatch>>& items)
{
    if (!m_result) return S_OK;
    ::VariantClear(m_result);
    const Options& options = tx.state().options;
    if (items.empty() && options.emptyListAsEmpty) return S_OK;
    // Interface pointers as elements: pointer-sized, never through an integer.
    const VARTYPE vt = options.listsAsUnknown ? VT_UNKNOWN : VT_DISPATCH;
    SAFEARRAY* array = ::SafeArrayCreateVector(vt, 0, static_cast<ULONG>(items.size()));
    if (!array) throw std::bad_alloc();
    for (LONG i = 0; i < static_cast<LONG>(items.size()); ++i)
    {
        CComPtr<IUnknown> unknown;
        void* element = items[i].p;
        if (vt == VT_UNKNOWN)
        {
            items[i]->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown));
            element = unknown.p;
        }
        HRESULT hr = ::SafeArrayPutElement(array, &i, element);
        if (FAILED(hr))
        {
            ::SafeArrayDestroy(array);
            return hr;
        }
    }
    m_result->vt = VT_ARRAY | vt;
    m_result->parray = array;
    return S_OK;
}

STDMETHODIMP CObjectBase::GetTypeInfoCount(UINT* count)
{
    if (!count) return E_POINTER;
    *count = 0;
    return S_OK;
}

STDMETHODIMP CObjectBase::GetTypeInfo(UINT, LCID, ITypeInfo** info)
{
    if (info) *info = nullptr;
    return DISP_E_BADINDEX;
}

STDMETHODIMP CObjectBase::InterfaceSupportsErrorInfo(REFIID riid)
{
    return InlineIsEqualGUID(riid, IID_IDispatch) ? S_OK : S_FALSE;
}

STDMETHODIMP CObjectBase::GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID, DISPID* ids)
{
    return ATL::AtlGuarded([&] {
        if (!InlineIsEqualGUID(riid, IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
        if (!names || !ids) return E_POINTER;
        if (count == 0) return E_INVALIDARG;
        HRESULT hr = S_OK;
        ids[0] = DISPID_UNKNOWN;
        for (size_t i = 0; names[0] && i < MemberCount(); ++i)
        {
            if (EqualNoCase(names[0], MemberAt(i).name)) ids[0] = static_cast<DISPID>(i + 1);
        }
        if (ids[0] == DISPID_UNKNOWN)
        {
            hr = DISP_E_UNKNOWNNAME;
            Json::Value line(Json::objectValue);
            line["event"] = "unknownName";
            line["object"] = ToUtf8(Kind());
            line["objectId"] = ToUtf8(Label());
            line["name"] = ToUtf8(names[0] ? names[0] : L"");
            Store::Instance().Journal(line);
        }
        // Named arguments are not served.
        for (UINT i = 1; i < count; ++i)
        {
            ids[i] = DISPID_UNKNOWN;
            hr = DISP_E_UNKNOWNNAME;
        }
        return hr;
    });
}

STDMETHODIMP CObjectBase::Invoke(DISPID id, REFIID riid, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                                 EXCEPINFO* excepInfo, UINT* argErr)
{
    return ATL::AtlGuarded([&] {
        // A failure must not leave an older call's error object behind.
        ::SetErrorInfo(0, nullptr);
        if (!InlineIsEqualGUID(riid, IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
        return InvokeMember(id, flags, params, result, excepInfo, argErr);
    });
}

HRESULT CObjectBase::InvokeMember(DISPID id, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* excepInfo,
                                  UINT* argErr)
{
    DISPPARAMS none = {nullptr, nullptr, 0, 0};
    if (!params) params = &none;
    const UINT argCount = params->cArgs;

    Json::Value line(Json::objectValue);
    line["object"] = ToUtf8(Kind());
    line["objectId"] = ToUtf8(Label());
    line["call"] = CallKindText(flags);
    Json::Value& args = line["args"] = Json::Value(Json::arrayValue);
    for (UINT i = 0; i < argCount && params->rgvarg; ++i) args.append(ArgValue(params->rgvarg[argCount - 1 - i]));

    auto finish = [&](HRESULT hr) {
        line["result"] = HresultText(hr);
        Store::Instance().Journal(line);
        return hr;
    };

    if (id < 1 || static_cast<size_t>(id) > MemberCount())
    {
        line["member"] = "#" + std::to_string(id);
        return finish(DISP_E_MEMBERNOTFOUND);
    }
    const MemberInfo& member = MemberAt(static_cast<size_t>(id - 1));
    line["member"] = ToUtf8(member.name);

    // The call kind is checked strictly: a method needs DISPATCH_METHOD, an
    // attribute DISPATCH_PROPERTYGET; both together are what some callers send.
    const WORD wanted = member.kind == MemberKind::Method ? DISPATCH_METHOD : DISPATCH_PROPERTYGET;
    if ((flags & ~(DISPATCH_METHOD | DISPATCH_PROPERTYGET)) != 0 || !(flags & wanted))
        return finish(DISP_E_MEMBERNOTFOUND);
    if (params->cNamedArgs != 0) return finish(DISP_E_NONAMEDARGS);
    if (argCount > 0 && !params->rgvarg) return finish(E_INVALIDARG);

    const std::string signature = member.signature;
    const size_t bar = signature.find('|');
    const size_t required = bar == std::string::npos ? signature.size() : bar;
    const size_t allowed = signature.size() - (bar == std::string::npos ? 0 : 1);
    if (argCount < required || argCount > allowed) return finish(DISP_E_BADPARAMCOUNT);

    std::vector<CComVariant> coerced(argCount);
    for (UINT i = 0; i < argCount; ++i)
    {
        const char kind = signature[i < required ? i : i + 1];
        const UINT slot = argCount - 1 - i; // arguments arrive last first
        if (FAILED(Coerce(kind, params->rgvarg[slot], coerced[i])))
        {
            if (argErr) *argErr = slot;
            return finish(DISP_E_TYPEMISMATCH);
        }
    }

    CComVariant scratch;
    VARIANT* out = result ? result : &scratch;
    ::VariantInit(out);

    Store::Tx tx;
    Call call(tx, std::move(coerced), out);
    HRESULT hr = S_OK;
    ErrorForm form = ErrorForm::ErrorInfo;
    if (!tx.ok())
    {
        hr = call.Fail(E_FAIL, L"The stand-in's state is not available: " + FromUtf8(tx.error()));
    }
    else
    {
        std::vector<std::wstring> keys;
        MatchKeys(tx, keys);
        for (size_t i = 0; i < call.Count(); ++i) keys.push_back(ArgText(call.Raw(i)));
        Injection injection;
        if (TakeInjection(tx, Kind(), member.name, keys, injection))
        {
            line["injected"] = true;
            form = injection.form;
            hr = call.Fail(injection.hresult, injection.description);
        }
        else
        {
            hr = Run(static_cast<size_t>(id - 1), call);
        }
    }
    if (FAILED(hr) || hr == DISP_E_EXCEPTION)
    {
        ::VariantClear(out);
        if (!call.Failure().empty()) line["description"] = ToUtf8(call.Failure());
        if (form == ErrorForm::Exception) line["scode"] = HresultText(hr);
        hr = Raise(hr, call.Failure(), form, excepInfo);
    }
    return finish(hr);
}

} // namespace vboxcom
