#include "pagectl_test_util.h"

#include <gtest/gtest.h>
#include <urlmon.h>

#include <utility>

#include "common/shared_names.h"

namespace pagectl_test
{
std::wstring ProgramFolder()
{
    wchar_t path[MAX_PATH] = {};
    ::GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring folder(path);
    return folder.substr(0, folder.find_last_of(L'\\') + 1);
}

namespace
{

std::wstring UniqueKey()
{
    static LONG counter = 0;
    wchar_t key[128];
    swprintf(key, 128, L"SOFTWARE\\DeskshellTests\\Pagectl_%lu_%ld", ::GetCurrentProcessId(),
             ::InterlockedIncrement(&counter));
    return key;
}
} // namespace

Library::Library(const std::wstring& path) : m_module(::LoadLibraryW(path.c_str()))
{
    EXPECT_NE(m_module, nullptr) << "cannot load " << std::string(path.begin(), path.end());
}

Library::~Library()
{
    Free();
}

Library& Library::Built()
{
    static Library* built = new Library(ProgramFolder() + L"Pagectl.dll"); // loaded for the process
    return *built;
}

void Library::Settings(const std::wstring& text) const
{
    typedef void(WINAPI * Apply)(const wchar_t*);
    const auto apply = reinterpret_cast<Apply>(
        reinterpret_cast<void*>(::GetProcAddress(m_module, "PagectlApplyTestSettings")));
    ASSERT_NE(apply, nullptr);
    apply(text.c_str());
}

ATL::CComPtr<IZynCtl> Library::Create() const
{
    ATL::CComPtr<IZynCtl> control;
    typedef HRESULT(STDAPICALLTYPE * GetClassObject)(REFCLSID, REFIID, void**);
    const auto get = reinterpret_cast<GetClassObject>(
        reinterpret_cast<void*>(::GetProcAddress(m_module, "DllGetClassObject")));
    if (!get) return control;
    ATL::CComPtr<IClassFactory> factory;
    if (FAILED(get(CLSID_ZynCtl, IID_IClassFactory, reinterpret_cast<void**>(&factory)))) return control;
    factory->CreateInstance(nullptr, IID_IZynCtl, reinterpret_cast<void**>(&control));
    return control;
}

void Library::Free()
{
    if (m_module) ::FreeLibrary(m_module);
    m_module = nullptr;
}

STDMETHODIMP RecordingListener::Invoke(DISPID dispid, REFIID, LCID lcid, WORD flags, DISPPARAMS* params,
                                       VARIANT* result, EXCEPINFO*, UINT*)
{
    Call call{dispid, flags, lcid, ::GetCurrentThreadId(), params ? params->cNamedArgs : 0, result != nullptr, {}};
    if (params)
        for (UINT i = params->cArgs; i > 0; --i) call.args.emplace_back(params->rgvarg[i - 1]);
    calls.push_back(std::move(call));
    return S_OK;
}

TestSite::TestSite(bool windowless, HWND parent, std::wstring url)
    : m_windowless(windowless), m_parent(parent), m_url(std::move(url))
{
}

STDMETHODIMP TestSite::QueryInterface(REFIID riid, void** ppv)
{
    *ppv = nullptr;
    if (InlineIsEqualGUID(riid, IID_IUnknown) || InlineIsEqualGUID(riid, IID_IOleClientSite))
        *ppv = static_cast<IOleClientSite*>(this);
    else if (InlineIsEqualGUID(riid, IID_IOleWindow) || InlineIsEqualGUID(riid, IID_IOleInPlaceSite))
        *ppv = static_cast<IOleInPlaceSite*>(this);
    else if (m_windowless &&
             (InlineIsEqualGUID(riid, IID_IOleInPlaceSiteEx) || InlineIsEqualGUID(riid, IID_IOleInPlaceSiteWindowless)))
        *ppv = static_cast<IOleInPlaceSiteWindowless*>(this);
    if (!*ppv) return E_NOINTERFACE;
    AddRef();
    return S_OK;
}

STDMETHODIMP TestSite::GetMoniker(DWORD, DWORD which, IMoniker** ppmk)
{
    *ppmk = nullptr;
    if (m_url.empty() || which != OLEWHICHMK_CONTAINER) return E_FAIL;
    return ::CreateURLMonikerEx(nullptr, m_url.c_str(), ppmk, URL_MK_UNIFORM);
}

STDMETHODIMP TestSite::GetContainer(IOleContainer** pp)
{
    *pp = nullptr;
    return E_NOINTERFACE;
}

STDMETHODIMP TestSite::GetWindow(HWND* phwnd)
{
    *phwnd = m_parent;
    return m_parent ? S_OK : E_FAIL;
}

STDMETHODIMP TestSite::OnInPlaceActivate()
{
    events.push_back(L"activate");
    return S_OK;
}

STDMETHODIMP TestSite::OnUIActivate()
{
    events.push_back(L"uiactivate");
    return S_OK;
}

STDMETHODIMP TestSite::GetWindowContext(IOleInPlaceFrame** frame, IOleInPlaceUIWindow** doc, LPRECT posRect,
                                        LPRECT clipRect, LPOLEINPLACEFRAMEINFO)
{
    *frame = nullptr;
    *doc = nullptr;
    *posRect = pos;
    *clipRect = pos;
    return S_OK;
}

STDMETHODIMP TestSite::OnUIDeactivate(BOOL)
{
    events.push_back(L"uideactivate");
    return S_OK;
}

STDMETHODIMP TestSite::OnInPlaceDeactivate()
{
    events.push_back(L"deactivate");
    return S_OK;
}

STDMETHODIMP TestSite::OnInPlaceActivateEx(BOOL* noRedraw, DWORD flags)
{
    if (noRedraw) *noRedraw = FALSE;
    events.push_back(flags & ACTIVATE_WINDOWLESS ? L"activate windowless" : L"activate ex");
    return S_OK;
}

STDMETHODIMP TestSite::OnInPlaceDeactivateEx(BOOL)
{
    events.push_back(L"deactivate ex");
    return S_OK;
}

STDMETHODIMP TestSite::InvalidateRect(LPCRECT, BOOL)
{
    events.push_back(L"invalidate");
    return S_OK;
}

ProductKey::ProductKey(const std::wstring& program) : m_key(UniqueKey())
{
    HKEY key = nullptr;
    EXPECT_EQ(::RegCreateKeyExW(HKEY_LOCAL_MACHINE, m_key.c_str(), 0, nullptr, 0,
                                KEY_WRITE | names::kProductRegistryView, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    if (!key) return;
    ::RegSetValueExW(key, names::kValueLastProPath, 0, REG_SZ, reinterpret_cast<const BYTE*>(program.c_str()),
                     static_cast<DWORD>((program.size() + 1) * sizeof(wchar_t)));
    ::RegCloseKey(key);
}

ProductKey::~ProductKey()
{
    ::RegDeleteKeyExW(HKEY_LOCAL_MACHINE, m_key.c_str(), names::kProductRegistryView, 0);
}

std::wstring MissingProductKey()
{
    return UniqueKey();
}

std::wstring VariantText(const VARIANT& v)
{
    if (v.vt == VT_BSTR) return L"VT_BSTR:" + std::wstring(v.bstrVal ? v.bstrVal : L"");
    return L"vt=" + std::to_wstring(v.vt);
}

} // namespace pagectl_test
