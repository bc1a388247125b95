#include "common/bind_status.h"

namespace common
{

CComPtr<CBindStatus> CBindStatus::Create(DWORD limitMs, DWORD bindFlags)
{
    CComPtr<CBindStatus> status;
    status.Attach(new CBindStatus(limitMs, bindFlags));
    return status;
}

CBindStatus::CBindStatus(DWORD limitMs, DWORD bindFlags) noexcept
    : m_start(::GetTickCount64()), m_limitMs(limitMs), m_bindFlags(bindFlags)
{
}

CBindStatus::~CBindStatus() = default;

STDMETHODIMP CBindStatus::QueryInterface(REFIID iid, void** out)
{
    if (!out) return E_POINTER;
    *out = nullptr;
    if (InlineIsEqualGUID(iid, IID_IUnknown) || InlineIsEqualGUID(iid, IID_IBindStatusCallback))
        *out = static_cast<IBindStatusCallback*>(this);
    else if (InlineIsEqualGUID(iid, IID_IHttpNegotiate))
        *out = static_cast<IHttpNegotiate*>(this);
    else
        return E_NOINTERFACE;
    AddRef();
    return S_OK;
}

STDMETHODIMP_(ULONG) CBindStatus::AddRef()
{
    return static_cast<ULONG>(++m_refs);
}

STDMETHODIMP_(ULONG) CBindStatus::Release()
{
    const LONG left = --m_refs;
    if (left == 0) delete this;
    return static_cast<ULONG>(left);
}

bool CBindStatus::PastLimit() const noexcept
{
    return ::GetTickCount64() - m_start > m_limitMs;
}

STDMETHODIMP CBindStatus::OnStartBinding(DWORD, IBinding* binding)
{
    if (!binding) return S_OK;
    const ULONGLONG spent = ::GetTickCount64() - m_start;
    const DWORD left = spent >= m_limitMs ? 1 : static_cast<DWORD>(m_limitMs - spent);
    CComCritSecLock<CComAutoCriticalSection> lock(m_lock);
    if (m_watchdog) return S_OK;
    m_binding = binding;
    // The timer holds a reference until Finish deletes it.
    AddRef();
    if (!::CreateTimerQueueTimer(&m_watchdog, nullptr, OnWatchdog, this, left, 0, WT_EXECUTEONLYONCE))
    {
        m_watchdog = nullptr;
        m_binding.Release();
        Release();
    }
    return S_OK;
}

void CALLBACK CBindStatus::OnWatchdog(void* context, BOOLEAN)
{
    CBindStatus* self = static_cast<CBindStatus*>(context);
    CComPtr<IBinding> binding;
    {
        CComCritSecLock<CComAutoCriticalSection> lock(self->m_lock);
        binding = self->m_binding;
    }
    if (!binding) return;
    self->m_timedOut = true;
    binding->Abort();
}

STDMETHODIMP CBindStatus::OnProgress(ULONG, ULONG, ULONG, LPCWSTR)
{
    if (!PastLimit()) return S_OK;
    m_timedOut = true;
    return E_ABORT;
}

STDMETHODIMP CBindStatus::OnStopBinding(HRESULT, LPCWSTR)
{
    CComCritSecLock<CComAutoCriticalSection> lock(m_lock);
    m_binding.Release();
    return S_OK;
}

void CBindStatus::Finish() noexcept
{
    HANDLE watchdog = nullptr;
    {
        CComCritSecLock<CComAutoCriticalSection> lock(m_lock);
        m_binding.Release();
        watchdog = m_watchdog;
        m_watchdog = nullptr;
    }
    if (!watchdog) return;
    // Waits for a running callback; it takes the lock, which is not held here.
    ::DeleteTimerQueueTimer(nullptr, watchdog, INVALID_HANDLE_VALUE);
    Release();
}

STDMETHODIMP CBindStatus::GetBindInfo(DWORD* flags, BINDINFO*)
{
    if (flags) *flags |= m_bindFlags;
    return S_OK;
}

STDMETHODIMP CBindStatus::BeginningTransaction(LPCWSTR, LPCWSTR, DWORD, LPWSTR* additionalHeaders)
{
    if (additionalHeaders) *additionalHeaders = nullptr;
    return S_OK;
}

STDMETHODIMP CBindStatus::OnResponse(DWORD status, LPCWSTR, LPCWSTR, LPWSTR* additionalHeaders)
{
    if (additionalHeaders) *additionalHeaders = nullptr;
    m_httpStatus = status;
    return S_OK;
}

} // namespace common
