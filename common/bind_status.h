// The bind-status callback of the product's synchronous URL Moniker downloads
// (URLDownloadToFileW, URLDownloadToCacheFileW): it gives up once a time limit
// has passed, may ask for bind options, and records the HTTP status, since a
// download of an error page still answers S_OK (checked under Wine 8: a 404
// is saved as the file).
#pragma once

#include <windows.h>
#include <urlmon.h>

#include <atlbase.h>

#include <atomic>

namespace common
{

class CBindStatus : public IBindStatusCallback, public IHttpNegotiate
{
public:
    // A callback that aborts the binding `limitMs` after its creation and adds
    // `bindFlags` (BINDF_...) to the binding's own.
    // A watchdog aborts a binding that goes silent (it reports no progress
    // while it waits for an answer); call Finish once the download returned.
    static CComPtr<CBindStatus> Create(DWORD limitMs, DWORD bindFlags = 0);

    // The HTTP status of the answer; 0 until the headers arrived (or for a
    // binding that is no HTTP one).
    DWORD HttpStatus() const noexcept { return m_httpStatus.load(); }
    // Call once the download returned: stops the watchdog of a binding that
    // never reported its end.
    void Finish() noexcept;
    // Whether the binding was aborted because the limit passed.
    bool TimedOut() const noexcept { return m_timedOut.load(); }

    // IUnknown
    STDMETHODIMP QueryInterface(REFIID iid, void** out) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;
    // IBindStatusCallback
    STDMETHODIMP OnStartBinding(DWORD, IBinding* binding) override;
    STDMETHODIMP GetPriority(LONG*) override { return E_NOTIMPL; }
    STDMETHODIMP OnLowResource(DWORD) override { return S_OK; }
    STDMETHODIMP OnProgress(ULONG, ULONG, ULONG, LPCWSTR) override;
    STDMETHODIMP OnStopBinding(HRESULT, LPCWSTR) override;
    STDMETHODIMP GetBindInfo(DWORD* flags, BINDINFO*) override;
    STDMETHODIMP OnDataAvailable(DWORD, DWORD, FORMATETC*, STGMEDIUM*) override { return S_OK; }
    STDMETHODIMP OnObjectAvailable(REFIID, IUnknown*) override { return S_OK; }
    // IHttpNegotiate
    STDMETHODIMP BeginningTransaction(LPCWSTR, LPCWSTR, DWORD, LPWSTR* additionalHeaders) override;
    STDMETHODIMP OnResponse(DWORD status, LPCWSTR, LPCWSTR, LPWSTR* additionalHeaders) override;

protected:
    CBindStatus(DWORD limitMs, DWORD bindFlags) noexcept;
    virtual ~CBindStatus();

private:
    bool PastLimit() const noexcept;
    static void CALLBACK OnWatchdog(void* context, BOOLEAN);

    std::atomic<LONG> m_refs{1};
    const ULONGLONG m_start;
    const DWORD m_limitMs;
    const DWORD m_bindFlags;
    std::atomic<DWORD> m_httpStatus{0};
    std::atomic<bool> m_timedOut{false};
    CComAutoCriticalSection m_lock; // guards m_binding and m_watchdog
    CComPtr<IBinding> m_binding;
    HANDLE m_watchdog = nullptr;
};

} // namespace common
