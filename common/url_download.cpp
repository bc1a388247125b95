#include "common/url_download.h"

#include "common/com_init.h"
#include "common/handles.h"
#include "common/module_thread.h"

#include <urlmon.h>

#include <atomic>
#include <cwchar>
#include <mutex>

namespace common
{

namespace
{

bool IsWebAddress(const wchar_t* url)
{
    return url && (::_wcsnicmp(url, L"http://", 7) == 0 || ::_wcsnicmp(url, L"https://", 8) == 0);
}

// The download's callback: it keeps the binding, so that the watchdog can
// abort a transfer that makes no progress at all, refuses progress after the
// deadline, and notes the server's status (the downloader itself keeps the
// body of an error page as the file).
class BoundedBinding final : public IBindStatusCallback, public IHttpNegotiate
{
public:
    explicit BoundedBinding(ULONGLONG deadline) noexcept : m_deadline(deadline) {}
    BoundedBinding(const BoundedBinding&) = delete;
    BoundedBinding& operator=(const BoundedBinding&) = delete;
    ~BoundedBinding() { DropBinding(); }

    // From the watchdog: ends the transfer at once.
    void Abort() noexcept
    {
        m_expired = true;
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_binding) m_binding->Abort();
    }
    bool Expired() const noexcept { return m_expired.load(); }
    DWORD Status() const noexcept { return m_status.load(); }

    // IUnknown: the object lives on the caller's stack for the whole download.
    STDMETHODIMP QueryInterface(REFIID riid, void** object) override
    {
        if (!object) return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IBindStatusCallback)
            *object = static_cast<IBindStatusCallback*>(this);
        else if (riid == IID_IHttpNegotiate)
            *object = static_cast<IHttpNegotiate*>(this);
        else
        {
            *object = nullptr;
            return E_NOINTERFACE;
        }
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }

    // IBindStatusCallback
    STDMETHODIMP OnStartBinding(DWORD, IBinding* binding) override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (binding) binding->AddRef();
        if (m_binding) m_binding->Release();
        m_binding = binding;
        return S_OK;
    }
    STDMETHODIMP GetPriority(LONG*) override { return E_NOTIMPL; }
    STDMETHODIMP OnLowResource(DWORD) override { return S_OK; }
    STDMETHODIMP OnProgress(ULONG, ULONG, ULONG, LPCWSTR) override
    {
        if (::GetTickCount64() < m_deadline && !m_expired) return S_OK;
        m_expired = true;
        return E_ABORT;
    }
    STDMETHODIMP OnStopBinding(HRESULT, LPCWSTR) override
    {
        DropBinding();
        return S_OK;
    }
    STDMETHODIMP GetBindInfo(DWORD* flags, BINDINFO*) override
    {
        // Always from the server: an answer kept from an earlier run is no answer.
        if (flags) *flags |= BINDF_GETNEWESTVERSION;
        return S_OK;
    }
    STDMETHODIMP OnDataAvailable(DWORD, DWORD, FORMATETC*, STGMEDIUM*) override { return S_OK; }
    STDMETHODIMP OnObjectAvailable(REFIID, IUnknown*) override { return S_OK; }

    // IHttpNegotiate
    STDMETHODIMP BeginningTransaction(LPCWSTR, LPCWSTR, DWORD, LPWSTR* additional) override
    {
        if (additional) *additional = nullptr;
        return S_OK;
    }
    STDMETHODIMP OnResponse(DWORD status, LPCWSTR, LPCWSTR, LPWSTR* additional) override
    {
        if (additional) *additional = nullptr;
        m_status = status;
        return S_OK;
    }

private:
    void DropBinding() noexcept
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_binding) m_binding->Release();
        m_binding = nullptr;
    }

    const ULONGLONG m_deadline;
    std::atomic<bool> m_expired{false};
    std::atomic<DWORD> m_status{0};
    std::mutex m_lock;
    IBinding* m_binding = nullptr;
};

} // namespace

HRESULT DownloadUrlToFile(const wchar_t* url, const wchar_t* path, DWORD boundMs)
{
    if (!IsWebAddress(url) || !path || !*path) return E_INVALIDARG;
    const ScopedComInit com(COINIT_APARTMENTTHREADED);
    BoundedBinding binding(::GetTickCount64() + boundMs);

    // The callback alone cannot end a transfer that reports nothing (a server
    // that accepts and stays silent): a watchdog aborts the binding at the bound.
    unique_handle done(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!done) return HRESULT_FROM_WIN32(::GetLastError());
    const HANDLE doneEvent = done.get();
    unique_handle watchdog = StartModuleThread([doneEvent, boundMs, &binding]() -> DWORD {
        if (::WaitForSingleObject(doneEvent, boundMs) == WAIT_TIMEOUT) binding.Abort();
        return 0;
    });
    if (!watchdog) return HRESULT_FROM_WIN32(::GetLastError());

    HRESULT hr = ::URLDownloadToFileW(nullptr, url, path, 0, &binding);
    ::SetEvent(doneEvent);
    ::WaitForSingleObject(watchdog.get(), INFINITE);

    if (binding.Expired()) hr = E_ABORT;
    else if (SUCCEEDED(hr) && binding.Status() >= 400) hr = INET_E_DOWNLOAD_FAILURE;
    if (FAILED(hr)) ::DeleteFileW(path);
    return hr;
}

} // namespace common
