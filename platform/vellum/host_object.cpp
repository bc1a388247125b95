#include "platform/vellum/host_object.h"

#include <atlbase.h>
#include <atlstr.h>
#include <shellapi.h>

#include <cwchar>
#include <string>
#include <vector>

#include "common/handles.h"
#include "common/hub/hub_args.h"
#include "platform/vellum/settings.h"
#include "platform/vellum/skin_run.h"

namespace vellum
{
namespace
{

enum Member : DISPID
{
    kCreate = 1,
    kAdvise,
    kCall,
    kWait,
    kWaitEvent,
    kLog,
    kQuit,
    kFail,
    kWindow,
    kCommandLine,
    kArgCount,
    kArg,
    kEnv,
    kCallResult,
};

struct MemberInfo
{
    const wchar_t* name;
    DISPID id;
    UINT minArgs;
    UINT maxArgs;
};

const MemberInfo kMembers[] = {
    {L"create", kCreate, 3, 3},     {L"advise", kAdvise, 2, 2},         {L"call", kCall, 2, 4},
    {L"wait", kWait, 1, 1},         {L"waitEvent", kWaitEvent, 3, 3},   {L"log", kLog, 1, 1},
    {L"quit", kQuit, 0, 1},         {L"fail", kFail, 1, 1},             {L"window", kWindow, 0, 0},
    {L"commandLine", kCommandLine, 0, 0}, {L"argCount", kArgCount, 0, 0}, {L"arg", kArg, 1, 1},
    {L"env", kEnv, 1, 1},           {L"callResult", kCallResult, 0, 0},
};

const MemberInfo* FindMember(DISPID id)
{
    for (const MemberInfo& m : kMembers)
        if (m.id == id) return &m;
    return nullptr;
}

std::wstring Text(const VARIANT& v)
{
    const ATL::CStringW text = hub::ArgText(v);
    return std::wstring(text.GetString(), static_cast<size_t>(text.GetLength()));
}

// An object argument: a VT_DISPATCH (also by reference); null for anything else.
IDispatch* ObjectArg(const VARIANT& v)
{
    if (v.vt == VT_DISPATCH) return v.pdispVal;
    if (v.vt == (VT_DISPATCH | VT_BYREF) && v.ppdispVal) return *v.ppdispVal;
    return nullptr;
}

DWORD Milliseconds(const VARIANT& v)
{
    const int32_t ms = hub::ArgInt32(v);
    return ms < 0 ? 0 : static_cast<DWORD>(ms);
}

// The process's command line split as the system splits it.
std::vector<std::wstring> Arguments()
{
    std::vector<std::wstring> args;
    int count = 0;
    LPWSTR* argv = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (!argv) return args;
    for (int i = 0; i < count; ++i) args.emplace_back(argv[i]);
    ::LocalFree(argv);
    return args;
}

// A failure raised into the script: it arrives there as e.number / e.description.
HRESULT Raise(EXCEPINFO* excep, HRESULT hr, const std::wstring& description)
{
    if (!excep) return hr;
    *excep = EXCEPINFO();
    excep->scode = hr;
    excep->bstrSource = ::SysAllocString(L"host");
    excep->bstrDescription = ::SysAllocStringLen(description.data(), static_cast<UINT>(description.size()));
    return DISP_E_EXCEPTION;
}

} // namespace

STDMETHODIMP HostObject::QueryInterface(REFIID riid, void** ppv)
{
    if (!ppv) return E_POINTER;
    if (InlineIsEqualGUID(riid, IID_IUnknown) || InlineIsEqualGUID(riid, IID_IDispatch))
    {
        *ppv = static_cast<IDispatch*>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) HostObject::AddRef()
{
    return static_cast<ULONG>(::InterlockedIncrement(&m_refs));
}

STDMETHODIMP_(ULONG) HostObject::Release()
{
    const ULONG n = static_cast<ULONG>(::InterlockedDecrement(&m_refs));
    if (n == 0) delete this;
    return n;
}

STDMETHODIMP HostObject::GetTypeInfoCount(UINT* count)
{
    if (!count) return E_POINTER;
    *count = 0;
    return S_OK;
}

STDMETHODIMP HostObject::GetTypeInfo(UINT, LCID, ITypeInfo**)
{
    return E_NOTIMPL;
}

STDMETHODIMP HostObject::GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids)
{
    if (!names || !ids) return E_POINTER;
    if (count == 0) return S_OK;
    HRESULT hr = S_OK;
    for (UINT i = 0; i < count; ++i) ids[i] = DISPID_UNKNOWN;
    // Member names are case-sensitive, as the script language is; no named arguments.
    for (const MemberInfo& m : kMembers)
        if (names[0] && std::wcscmp(names[0], m.name) == 0) ids[0] = m.id;
    if (ids[0] == DISPID_UNKNOWN || count > 1) hr = DISP_E_UNKNOWNNAME;
    return hr;
}

STDMETHODIMP HostObject::Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT* result,
                                EXCEPINFO* excep, UINT* argErr)
{
    const MemberInfo* member = FindMember(id);
    if (!member) return DISP_E_MEMBERNOTFOUND;
    if (!params) return E_INVALIDARG;
    if (params->cNamedArgs > 0) return DISP_E_NONAMEDARGS;
    if (params->cArgs < member->minArgs || params->cArgs > member->maxArgs) return DISP_E_BADPARAMCOUNT;
    (void)argErr;
    SkinRun* run = m_run;
    if (!run) return Raise(excep, E_UNEXPECTED, L"the skin's run is over");
    if (run->Ended()) return Raise(excep, E_ABORT, L"the skin's run has ended");

    try
    {
        // Arguments in their order (rgvarg holds them last first).
        std::vector<VARIANT> args(params->cArgs);
        for (UINT i = 0; i < params->cArgs; ++i) args[i] = params->rgvarg[params->cArgs - 1 - i];
        CComVariant answer;
        HRESULT hr = S_OK;
        switch (id)
        {
        case kCreate:
        {
            CComPtr<IDispatch> object;
            hr = run->Objects().Create(Text(args[0]), Text(args[1]), Text(args[2]), run->LibraryRoot(), &object);
            if (FAILED(hr)) return Raise(excep, hr, L"cannot create " + Text(args[2]) + L" from " + Text(args[0]));
            answer = object;
            break;
        }
        case kAdvise:
        {
            IDispatch* object = ObjectArg(args[0]);
            IDispatch* handler = ObjectArg(args[1]);
            if (!object || (!handler && args[1].vt != VT_NULL && args[1].vt != VT_EMPTY))
                return Raise(excep, E_INVALIDARG, L"advise takes an object and a function or null");
            hr = run->Objects().Advise(object, handler);
            if (FAILED(hr)) return Raise(excep, hr, L"the object's events cannot be bound");
            break;
        }
        case kCall:
        {
            const std::wstring word = Text(args[1]);
            CComBSTR text(static_cast<int>(word.size()), word.data());
            std::vector<CComVariant> values(args.begin() + 2, args.end());
            m_lastCall = run->Objects().Call(ObjectArg(args[0]), text, values, &answer);
            break;
        }
        case kWait:
            run->Pump(Milliseconds(args[0]), nullptr);
            break;
        case kWaitEvent:
        {
            const std::wstring alias = Text(args[0]);
            const std::wstring name = Text(args[1]);
            const bool arrived = run->Objects().WaitEvent(alias, name, Milliseconds(args[2]));
            if (!arrived) run->Record(L"timeout " + alias + L" " + name);
            answer = arrived;
            break;
        }
        case kLog:
            run->Record(L"log " + Text(args[0]));
            break;
        case kQuit:
            run->End(RunEnd::Quit, args.empty() ? 0 : hub::ArgInt32(args[0]));
            break;
        case kFail:
            run->End(RunEnd::Fail, 0, Text(args[0]));
            break;
        case kWindow:
            answer = static_cast<long>(HandleToLong(run->Window()));
            break;
        case kCommandLine:
            answer = ::GetCommandLineW();
            break;
        case kArgCount:
            answer = static_cast<long>(Arguments().size());
            break;
        case kArg:
        {
            const std::vector<std::wstring> all = Arguments();
            const int32_t index = hub::ArgInt32(args[0]);
            if (index < 0 || static_cast<size_t>(index) >= all.size())
                return Raise(excep, DISP_E_BADINDEX, L"no argument " + std::to_wstring(index));
            answer = all[static_cast<size_t>(index)].c_str();
            break;
        }
        case kEnv:
            answer = EnvironmentValue(Text(args[0]).c_str()).c_str();
            break;
        case kCallResult:
            // Unsigned, so that scripts compare it with literals like 0x80004001.
            answer = CComVariant(static_cast<ULONG>(m_lastCall));
            break;
        }
        // A member that ended the run, or pumped while it ended, stops the
        // script here; `call` never throws, whatever its handlers did.
        const bool ends = id == kQuit || id == kFail || id == kWait || id == kWaitEvent;
        if (ends && run->Ended()) return Raise(excep, E_ABORT, L"the skin's run has ended");
        if (result) return answer.Detach(result);
        return hr;
    }
    catch (...)
    {
        return Raise(excep, ATL::ResultFromCaughtException(), L"the host failed");
    }
}

} // namespace vellum
