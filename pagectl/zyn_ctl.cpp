#include "pagectl/zyn_ctl.h"

#include <shlobj.h>

#include <string_view>
#include <utility>

#include "common/com_result.h"
#include "common/elevated_launch.h"
#include "common/file_io.h"
#include "common/handles.h"
#include "common/logging.h"
#include "common/module_thread.h"
#include "common/path_guard.h"
#include "common/product_registry.h"
#include "common/sys_info.h"
#include "pagectl/page_stat.h"
#include "pagectl/pagectl_settings.h"
#include "pagectl/site_lock.h"
#include "shells/vtprobe/probe_hav.h"

namespace pagectl
{
namespace
{
constexpr wchar_t kPreIdExtension[] = L".preid";
constexpr wchar_t kRunSwitch[] = L"-rapk ";

// The text of a game id: a string, or a reference to one (one level).
const BSTR* IdText(const VARIANT& v) noexcept
{
    if (v.vt == VT_BSTR) return &v.bstrVal;
    if (v.vt == (VT_BYREF | VT_BSTR)) return v.pbstrVal;
    if (v.vt == (VT_BYREF | VT_VARIANT) && v.pvarVal && v.pvarVal->vt == VT_BSTR) return &v.pvarVal->bstrVal;
    return nullptr;
}

// A BSTR that holds no NUL before its recorded end (so no check can be cut short).
bool WholeText(BSTR s) noexcept
{
    const UINT length = ::SysStringLen(s);
    return !s || wcslen(s) == length;
}

// Concurrent queries would run the detection tool over one log file; the
// first result is remembered, so the others wait only that once.
int SerialProbe()
{
    static CComAutoCriticalSection* lock = new CComAutoCriticalSection(); // lives with the process
    CComCritSecLock<CComAutoCriticalSection> hold(*lock);
    return vtprobe::ProbeHav();
}

// The query behind GetDownloadUrl, on its own thread: it holds the notify
// state and its own reference on the library, never the control.
struct Query
{
    std::shared_ptr<NotifyState> notify;
    PageStatEndpoint endpoint;
    ATL::CStringW proVersion;
    ATL::CStringW adapter;
    ATL::CStringW channel;

    DWORD operator()() const
    {
        const int u5 = SerialProbe();
        const ATL::CStringW path = BuildPageStatPath(proVersion, adapter, channel, GetCpuName(), u5);
        const ATL::CStringW reply = PostPageStat(endpoint, path);
        LOG4CPLUS_INFO(CZynCtl::_Logger(), L"page statistics answered " << reply.GetLength() << L" characters");
        const CComVariant text(reply.GetString());
        const CComVariant empty;
        PostNotify(*notify, L"GetDownloadUrl", text, empty);
        return 0;
    }
};
} // namespace

bool PostNotify(NotifyState& state, const wchar_t* name, const VARIANT& param1, const VARIANT& param2) noexcept
{
    if (!state.alive) return false;
    std::unique_ptr<hub::HubEvent> event;
    CComBSTR copy(name);
    if (FAILED(hub::HubEvent::Copy(copy, param1, param2, event))) return false;
    try
    {
        state.events.Push(std::move(event));
    }
    catch (...)
    {
        return false;
    }
    // A window that went meanwhile only makes the post fail.
    return state.alive && ::PostMessageW(state.window, WM_FIRE_NOTIFY, 0, 0);
}

LRESULT CNotifyWindow::OnFireNotify(UINT, WPARAM, LPARAM, BOOL&)
{
    m_owner.DrainNotifyQueue();
    return 0;
}

} // namespace pagectl

CZynCtl::CZynCtl()
    : m_creatingThread(::GetCurrentThreadId()), m_notify(std::make_shared<pagectl::NotifyState>()),
      m_notifyWindow(*this)
{
}

HRESULT CZynCtl::FinalConstruct()
{
    HWND window = m_notifyWindow.Create(HWND_MESSAGE);
    if (!window)
    {
        const DWORD error = ::GetLastError();
        LOG4CPLUS_ERROR(_Logger(), L"[" << this << L"][FinalConstruct] no window, error " << error);
        return error ? HRESULT_FROM_WIN32(error) : E_FAIL;
    }
    m_notify->window = window;
    m_notify->alive = true;
    return S_OK;
}

void CZynCtl::FinalRelease()
{
    // Workers that end later deliver nothing.
    m_notify->alive = false;
    m_notify->window = nullptr;
    if (m_notifyWindow.m_hWnd) m_notifyWindow.DestroyWindow();
    m_notify->events.Clear();
    m_listeners.Release();
    CComControlBase::InPlaceDeactivate();
}

HRESULT CZynCtl::OnDraw(ATL_DRAWINFO& di)
{
    const RECT bounds = {di.prcBounds->left, di.prcBounds->top, di.prcBounds->right, di.prcBounds->bottom};
    HDC dc = di.hdcDraw;
    // Nothing may reach outside the bounds (OnDrawAdvanced restores the clip).
    ::IntersectClipRect(dc, bounds.left, bounds.top, bounds.right, bounds.bottom);
    ::Rectangle(dc, bounds.left, bounds.top, bounds.right, bounds.bottom);
    ::SetTextAlign(dc, TA_CENTER | TA_BASELINE);
    static const wchar_t kText[] = L"ATL 8.0 : ZynCtl";
    ::ExtTextOutW(dc, (bounds.left + bounds.right) / 2, (bounds.top + bounds.bottom) / 2, ETO_CLIPPED, &bounds,
                  kText, static_cast<UINT>(wcslen(kText)), nullptr);
    return S_OK;
}

STDMETHODIMP CZynCtl::get_listeners(IDispatch** pVal)
{
    if (!pVal) return E_POINTER;
    *pVal = nullptr; // the page's object is never handed back out
    return S_OK;
}

STDMETHODIMP CZynCtl::put_listeners(IDispatch* newVal)
{
    m_listeners = newVal;
    return S_OK;
}

STDMETHODIMP CZynCtl::GetZynPro(VARIANT* vPath)
{
    if (!vPath) return E_POINTER;
    return common::GuardedCall(L"GetZynPro", _Logger(), [&]() -> HRESULT {
        ::VariantInit(vPath);
        const ATL::CStringW program = PageAllowed(L"GetZynPro") ? ProductProgram() : ATL::CStringW();
        vPath->vt = VT_BSTR;
        vPath->bstrVal = ::SysAllocStringLen(program.GetString(), static_cast<UINT>(program.GetLength()));
        if (!vPath->bstrVal)
        {
            vPath->vt = VT_EMPTY;
            return E_OUTOFMEMORY;
        }
        return S_OK;
    });
}

STDMETHODIMP CZynCtl::GetDownloadUrl()
{
    return common::GuardedCall(L"GetDownloadUrl", _Logger(), [&]() -> HRESULT {
        if (!PageAllowed(L"GetDownloadUrl")) return S_OK;
        const pagectl::CPageStatContext& context = pagectl::CPageStatContext::Instance();
        pagectl::Query query{m_notify, pagectl::GetPageStatEndpoint(), context.ProVersion(), context.AdapterText(),
                             context.Channel()};
        if (!common::StartModuleThread(std::move(query)))
            LOG4CPLUS_ERROR(_Logger(), L"[" << this << L"][GetDownloadUrl] query not started, error "
                                           << ::GetLastError());
        return S_OK;
    });
}

STDMETHODIMP CZynCtl::SavePreDealInfo(VARIANT vAppID, LONG lDealType)
{
    return common::GuardedCall(L"SavePreDealInfo", _Logger(), [&]() -> HRESULT {
        if (lDealType != 0) return S_OK;
        const BSTR* id = pagectl::IdText(vAppID);
        if (!id) return S_OK;
        const std::wstring_view text(*id ? *id : L"", ::SysStringLen(*id));
        if (!pagectl::WholeText(*id) || !common::IsPlainPathComponent(text))
        {
            LOG4CPLUS_WARN(_Logger(), L"[" << this << L"][SavePreDealInfo] refused id \""
                                          << common::LogSafe(text) << L"\"");
            return S_OK;
        }
        if (!PageAllowed(L"SavePreDealInfo")) return S_OK;
        const ATL::CStringW folder = pagectl::DropFolder();
        ATL::CStringW mark;
        if (folder.IsEmpty() ||
            !common::JoinUnderRoot(folder, ATL::CStringW(text.data(), static_cast<int>(text.size())) +
                                               pagectl::kPreIdExtension,
                                   mark))
        {
            LOG4CPLUS_WARN(_Logger(), L"[" << this << L"][SavePreDealInfo] no drop folder for the mark");
            return S_OK;
        }
        const int made = ::SHCreateDirectoryExW(nullptr, folder, nullptr);
        if (made != ERROR_SUCCESS && made != ERROR_ALREADY_EXISTS && made != ERROR_FILE_EXISTS)
            LOG4CPLUS_WARN(_Logger(), L"[" << this << L"][SavePreDealInfo] drop folder not made, error " << made);
        const common::unique_hfile file(::CreateFileW(mark, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                                      FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file)
            LOG4CPLUS_WARN(_Logger(), L"[" << this << L"][SavePreDealInfo] mark not written, error "
                                          << ::GetLastError());
        return S_OK;
    });
}

STDMETHODIMP CZynCtl::RunWithJson(BSTR bstrJsUrl)
{
    return common::GuardedCall(L"RunWithJson", _Logger(), [&]() -> HRESULT {
        if (!pagectl::WholeText(bstrJsUrl))
        {
            LOG4CPLUS_WARN(_Logger(), L"[" << this << L"][RunWithJson] refused a text with a NUL");
            return S_OK;
        }
        if (!PageAllowed(L"RunWithJson")) return S_OK;
        const ATL::CStringW program = ProductProgram();
        if (program.IsEmpty()) return S_OK;
        // One argument, quoted so the product reads back exactly the page's text.
        const ATL::CStringW params =
            ATL::CStringW(pagectl::kRunSwitch) + common::QuoteArg(bstrJsUrl ? bstrJsUrl : L"");
        if (!ExecuteAsAdmin(program, params, TRUE, FALSE))
            LOG4CPLUS_WARN(_Logger(), L"[" << this << L"][RunWithJson] the product did not start");
        return S_OK;
    });
}

HRESULT CZynCtl::FireNotifyToJsImpl(const wchar_t* name, const VARIANT& param1, const VARIANT& param2) noexcept
{
    if (::GetCurrentThreadId() == m_creatingThread)
    {
        CComBSTR event(name);
        return InvokeListeners(event, param1, param2);
    }
    return pagectl::PostNotify(*m_notify, name, param1, param2) ? S_OK : S_FALSE;
}

void CZynCtl::DrainNotifyQueue() noexcept
{
    // A listener may release the page's last reference: the control stays
    // alive until the events queued so far are handed over.
    const CComPtr<IUnknown> keep(ControlUnknown());
    const std::shared_ptr<pagectl::NotifyState> notify = m_notify;
    while (notify->alive)
    {
        std::unique_ptr<hub::HubEvent> event = notify->events.Pop();
        if (!event) break;
        InvokeListeners(event->name, event->param1, event->param2);
    }
}

HRESULT CZynCtl::InvokeListeners(BSTR name, const VARIANT& param1, const VARIANT& param2) noexcept
{
    const CComPtr<IDispatch> listeners = m_listeners; // a listener may replace itself
    if (!listeners) return S_FALSE;
    return ATL::AtlGuarded([&]() -> HRESULT {
        CComVariant args[3]; // in reverse order
        HRESULT hr = args[0].Copy(&param2);
        if (SUCCEEDED(hr)) hr = args[1].Copy(&param1);
        if (FAILED(hr)) return hr;
        args[2] = name;
        DISPPARAMS params = {args, nullptr, 3, 0};
        hr = listeners->Invoke(DISPID_VALUE, IID_NULL, pagectl::kListenerLocale, DISPATCH_METHOD, &params, nullptr,
                               nullptr, nullptr);
        if (FAILED(hr)) LOG4CPLUS_WARN(_Logger(), L"[" << this << L"][FireNotifyToJsImpl] listeners answered " << hr);
        return hr;
    });
}

// Site lock. A browser enables INTERFACESAFE_FOR_UNTRUSTED_CALLER or _DATA
// before a page may script the control; from then on a member with an effect
// acts only for a page of an allowed origin, whose URL is the display name of
// the container's moniker. A container that enables neither (a script host, a
// program) runs with the user's rights already, and the members act.
bool CZynCtl::PageAllowed(const wchar_t* member)
{
    if (!(m_dwCurrentSafety & (INTERFACESAFE_FOR_UNTRUSTED_CALLER | INTERFACESAFE_FOR_UNTRUSTED_DATA))) return true;
    CComPtr<IOleClientSite> site = m_spClientSite;
    if (!site && m_spUnkSite)
        m_spUnkSite->QueryInterface(IID_IOleClientSite, reinterpret_cast<void**>(&site));
    CComPtr<IMoniker> moniker;
    if (site) site->GetMoniker(OLEGETMONIKER_ONLYIFTHERE, OLEWHICHMK_CONTAINER, &moniker);
    LPOLESTR url = nullptr;
    CComPtr<IBindCtx> context;
    if (moniker && SUCCEEDED(::CreateBindCtx(0, &context))) moniker->GetDisplayName(context, nullptr, &url);
    const std::wstring page = url ? url : L"";
    if (url) ::CoTaskMemFree(url);
    const ATL::CStringW origins = pagectl::AllowedOrigins();
    const bool allowed = !page.empty() && pagectl::IsAllowedPageUrl(page, std::wstring_view(origins.GetString()));
    if (!allowed)
        LOG4CPLUS_WARN(_Logger(), L"[" << this << L"][" << member << L"] not for the page \"" << common::LogSafe(page)
                                      << L"\"");
    return allowed;
}

ATL::CStringW CZynCtl::ProductProgram()
{
    const ATL::CStringW path = GetRegText(pagectl::ProductKey(), names::kValueLastProPath);
    if (path.IsEmpty() || !IsFileExist(path)) return ATL::CStringW();
    return path;
}
