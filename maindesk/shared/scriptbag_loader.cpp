#include "maindesk/shared/scriptbag_loader.h"

#include <atlstr.h>

#include "common/file_io.h"
#include "common/logging.h"
#include "common/module_path.h"

#include "scriptbag.h"

namespace maindesk
{
namespace
{

constexpr wchar_t kScriptbagDll[] = L"scriptbag.dll";
constexpr wchar_t kCaptionError[] = L"错误";
constexpr wchar_t kCaptionNotFound[] = L"错误：文件没找到！";
constexpr wchar_t kLoadFailedFormat[] = L"LoadLibrary(%s) 调用失败！\nErrorCode = %d";
constexpr wchar_t kNoClassObjectExport[] = L"获取 Scriptbag.dll 中的 DllGetClassObject 函数地址失败！";
constexpr wchar_t kNoFactory[] = L"创建CScriptbag类工厂失败！";

log4cplus::Logger Logger()
{
    static log4cplus::Logger logger = common::GetClassLogger(L"CScriptbagLoader");
    return logger;
}

#if defined(DESKSHELL_HUB_TEST_HOOKS)
std::mutex g_sinkLock;
ErrorBoxSink g_sink;
#endif

// LOAD_LIBRARY_SEARCH_DEFAULT_DIRS needs the system's safe search (Windows 8,
// or 7 with its update), which AddDllDirectory stands for.
bool SafeSearchSupported()
{
    HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll");
    return kernel && ::GetProcAddress(kernel, "AddDllDirectory");
}

bool IsScriptbag(IDispatch* object)
{
    CComPtr<IUnknown> bag;
    return SUCCEEDED(object->QueryInterface(IID_IScriptbag, reinterpret_cast<void**>(&bag)));
}

// The name that stands for `id` on an object that is no Scriptbag object: the
// name DataCenter gives a negative id, the decimal text of an index.
CComBSTR NameOf(DISPID id)
{
    CComBSTR name;
    if (id < 0)
    {
        if (CComPtr<IDispatchEx> center = GetDataCenter()) center->GetMemberName(id, &name);
        return name;
    }
    CStringW text;
    text.Format(L"%d", static_cast<int>(id));
    name = text.GetString();
    return name;
}

HRESULT PutMember(IDispatch* object, DISPID id, const VARIANT& value)
{
    DISPID named = DISPID_PROPERTYPUT;
    DISPPARAMS params = {const_cast<VARIANT*>(&value), &named, 1, 1};
    const VARTYPE vt = value.vt;
    if (vt == VT_DISPATCH || vt == VT_UNKNOWN || (vt & (VT_ARRAY | VT_BYREF)) != 0)
    {
        const HRESULT hr =
            object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYPUTREF, &params, nullptr, nullptr, nullptr);
        if (SUCCEEDED(hr)) return hr;
    }
    return object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYPUT, &params, nullptr, nullptr, nullptr);
}

} // namespace

void ShowErrorBox(const wchar_t* text, const wchar_t* caption)
{
#if defined(DESKSHELL_HUB_TEST_HOOKS)
    ErrorBoxSink sink;
    {
        std::lock_guard<std::mutex> lock(g_sinkLock);
        sink = g_sink;
    }
    if (sink)
        sink(text, caption);
    else
        LOG4CPLUS_ERROR(Logger(), L"message box \"" << common::LogSafe(caption ? caption : L"") << L"\": "
                                                    << common::LogSafe(text ? text : L""));
#else
    ::MessageBoxW(nullptr, text, caption, MB_OK | MB_ICONERROR);
#endif
}

#if defined(DESKSHELL_HUB_TEST_HOOKS)
ErrorBoxSink SetErrorBoxForTest(ErrorBoxSink sink)
{
    std::lock_guard<std::mutex> lock(g_sinkLock);
    std::swap(sink, g_sink);
    return sink;
}
#endif

CScriptbagLoader& CScriptbagLoader::Instance()
{
    // Never destroyed: nothing of the loader runs while the process exits.
    static CScriptbagLoader* const instance = new CScriptbagLoader();
    return *instance;
}

// The library in this module's own folder; else, where the system's safe
// search finds it. The current folder is never searched: after a start through
// the URL protocol it may be the user's downloads.
bool CScriptbagLoader::LoadLocked()
{
    if (m_module) return true;
    const CStringW folder = GetModuleDir();
    const CStringW own = folder + kScriptbagDll;
    if (!folder.IsEmpty() && IsFileExist(own))
    {
        m_module = ::LoadLibraryW(own);
        if (!m_module)
        {
            const DWORD error = ::GetLastError();
            CStringW text;
            text.Format(kLoadFailedFormat, own.GetString(), static_cast<int>(error));
            ShowErrorBox(text, kCaptionError);
            return false;
        }
    }
    else
    {
        if (SafeSearchSupported()) m_module = ::LoadLibraryExW(kScriptbagDll, nullptr, LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
        if (!m_module)
        {
            ShowErrorBox(own, kCaptionNotFound);
            return false;
        }
    }
    // The script engine's library stays while our objects may call into it.
    HMODULE jscript = nullptr;
    if (!m_jscript && ::GetModuleHandleExW(0, L"jscript.dll", &jscript)) m_jscript = jscript;
    return true;
}

HRESULT CScriptbagLoader::CreateInstance(REFCLSID clsid, IDispatchEx** out)
{
    if (!out) return E_POINTER;
    *out = nullptr;
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    if (!LoadLocked()) return E_FAIL;
    const bool bag = InlineIsEqualGUID(clsid, CLSID_Scriptbag) != FALSE;
    CComPtr<IClassFactory> factory = bag ? m_bagFactory : nullptr;
    if (!factory)
    {
        auto getClassObject =
            reinterpret_cast<LPFNGETCLASSOBJECT>(reinterpret_cast<void*>(::GetProcAddress(m_module, "DllGetClassObject")));
        if (!getClassObject)
        {
            ShowErrorBox(kNoClassObjectExport, kCaptionError);
            return E_FAIL;
        }
        const HRESULT hr = getClassObject(clsid, IID_IClassFactory, reinterpret_cast<void**>(&factory));
        if (FAILED(hr) || !factory)
        {
            ShowErrorBox(kNoFactory, kCaptionError);
            return FAILED(hr) ? hr : E_FAIL;
        }
        if (bag) m_bagFactory = factory;
    }
    return factory->CreateInstance(nullptr, IID_IDispatchEx, reinterpret_cast<void**>(out));
}

CComPtr<IDispatchEx> CScriptbagLoader::DataCenter()
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    if (!m_dataCenter) CreateInstance(CLSID_DataCenter, &m_dataCenter);
    return m_dataCenter;
}

void CScriptbagLoader::AddHub()
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    ++m_hubs;
}

void CScriptbagLoader::ReleaseHub()
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    if (m_hubs > 0 && --m_hubs == 0) TearDownLocked();
}

// DataCenter's members stay: the library releases them when it is freed.
void CScriptbagLoader::TearDownLocked()
{
    m_dataCenter.Release();
    m_bagFactory.Release();
    if (!m_module) return;
    typedef HRESULT(STDAPICALLTYPE * CanUnloadNow)();
    auto canUnload = reinterpret_cast<CanUnloadNow>(reinterpret_cast<void*>(::GetProcAddress(m_module, "DllCanUnloadNow")));
    if (!canUnload || canUnload() != S_OK)
    {
        LOG4CPLUS_DEBUG(Logger(), L"scriptbag.dll still serves objects: kept loaded");
        return;
    }
    ::FreeLibrary(m_module);
    m_module = nullptr;
    if (m_jscript) ::FreeLibrary(m_jscript);
    m_jscript = nullptr;
}

HRESULT CreateScriptbagObject(IDispatchEx** out)
{
    return CScriptbagLoader::Instance().CreateInstance(CLSID_Scriptbag, out);
}

CComPtr<IDispatchEx> GetDataCenter()
{
    return CScriptbagLoader::Instance().DataCenter();
}

CDispMember GetMemberAt(IDispatch* object, DISPID id)
{
    CDispMember member;
    if (!object) return member;
    member.owner = object;
    DISPID found = id;
    if (!IsScriptbag(object))
    {
        member.name = NameOf(id);
        if (!member.name) return member;
        LPOLESTR names[] = {member.name.m_str};
        if (FAILED(object->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &found))) return member;
    }
    member.id = found;
    DISPPARAMS none = {};
    if (FAILED(object->Invoke(found, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &none, &member.value,
                              nullptr, nullptr)))
        member.value.Clear();
    return member;
}

HRESULT PutNamedMember(IDispatch* object, BSTR name, const VARIANT& value)
{
    if (!object) return E_INVALIDARG;
    CComQIPtr<IDispatchEx> ex(object);
    DISPID id = DISPID_UNKNOWN;
    LPOLESTR names[] = {name};
    const HRESULT hr = ex ? ex->GetDispID(name, fdexNameEnsure, &id)
                          : object->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
    return FAILED(hr) ? hr : PutMember(object, id, value);
}

HRESULT SetMemberAt(IDispatch* object, DISPID id, const VARIANT* value)
{
    if (!object) return E_INVALIDARG;
    if (!value) return E_POINTER;
    CComQIPtr<IDispatchEx> ex(object);
    if (IsScriptbag(object))
    {
        if (value->vt != VT_EMPTY) return PutMember(object, id, *value);
        return ex ? ex->DeleteMemberByDispID(id) : E_NOINTERFACE;
    }
    const CComBSTR name = NameOf(id);
    if (!name) return DISP_E_UNKNOWNNAME;
    if (value->vt != VT_EMPTY) return PutNamedMember(object, name, *value);
    return ex ? ex->DeleteMemberByName(name, fdexNameCaseSensitive) : E_NOINTERFACE;
}

} // namespace maindesk
