#include "common/hub/hub_shared.h"

#include "common/com_result.h"
#include "common/handles.h"
#include "common/hub/hub_logging.h"
#include "common/module_thread.h"

#if defined(DESKSHELL_HUB_TEST_HOOKS)
#include "common/hub/hub_test_settings.h"
#endif

#include <string>

namespace hub
{

DWORD HandBackWaitMs() noexcept
{
#if defined(DESKSHELL_HUB_TEST_HOOKS)
    try
    {
        return test::Framework().handBackWaitMs;
    }
    catch (...)
    {
    }
#endif
    return kHandBackWaitMs;
}

// How a queued closure ended, shared by the waiting worker and the item.
struct ClosureTicket
{
    enum class State
    {
        Queued,
        Running,
        Ran,
        Dropped,   // the hub went before it ran
        Cancelled, // the worker stopped waiting before it ran
    };
    CComAutoCriticalSection lock;
    State state = State::Queued;
    HRESULT result = S_OK;
    common::unique_handle done{::CreateEventW(nullptr, TRUE, FALSE, nullptr)};

    void Finish(State final, HRESULT hr) noexcept
    {
        {
            CComCritSecLock<CComAutoCriticalSection> guard(lock);
            state = final;
            result = hr;
        }
        ::SetEvent(done.get());
    }
};

struct HubClosure
{
    std::function<void()> fn;
    std::shared_ptr<ClosureTicket> ticket;

    // An item freed without running (the hub went) tells its worker so.
    ~HubClosure()
    {
        if (!ticket) return;
        bool dropped = false;
        {
            CComCritSecLock<CComAutoCriticalSection> guard(ticket->lock);
            dropped = ticket->state == ClosureTicket::State::Queued;
        }
        if (dropped) ticket->Finish(ClosureTicket::State::Dropped, S_FALSE);
    }
};

namespace
{
UINT ClosureMessageFor(const HubSettings& settings) noexcept
{
    if (settings.handBackMessage != 0) return settings.handBackMessage;
    return ::RegisterWindowMessageW(L"Deskshell.Hub.RunOnHubThread");
}

HRESULT RunGuarded(const HubSettings& settings, const std::function<void()>& fn) noexcept
{
    return common::GuardedCall(
        L"RunOnHubThread", [&](const std::wstring& line) { HubLog(settings, LogLevel::Error, line); },
        [&]() -> HRESULT {
            fn();
            return S_OK;
        });
}
} // namespace

HRESULT HubEvent::Copy(BSTR name, const VARIANT& param1, const VARIANT& param2, std::unique_ptr<HubEvent>& out) noexcept
{
    out.reset();
    std::unique_ptr<HubEvent> e(new (std::nothrow) HubEvent);
    if (!e) return E_OUTOFMEMORY;
    if (name)
    {
        // By byte length, so embedded zero characters survive.
        e->name.m_str = ::SysAllocStringByteLen(reinterpret_cast<const char*>(name), ::SysStringByteLen(name));
        if (!e->name.m_str) return E_OUTOFMEMORY;
    }
    HRESULT hr = ::VariantCopyInd(&e->param1, const_cast<VARIANT*>(&param1));
    if (SUCCEEDED(hr)) hr = ::VariantCopyInd(&e->param2, const_cast<VARIANT*>(&param2));
    if (FAILED(hr)) return hr;
    out = std::move(e);
    return S_OK;
}

HubShared::HubShared(const HubSettings& settings)
    : m_settings(settings), m_ownerThread(::GetCurrentThreadId()), m_closureMessage(ClosureMessageFor(settings))
{
}

HubShared::~HubShared() = default;

bool HubShared::CheckOwnerThread(const wchar_t* what) const noexcept
{
    if (OnOwnerThread()) return true;
    try
    {
        HubLog(m_settings, LogLevel::Error,
               std::wstring(what ? what : L"") + L" called on thread " + std::to_wstring(::GetCurrentThreadId()) +
                   L", not on the hub's thread " + std::to_wstring(m_ownerThread));
    }
    catch (...)
    {
    }
    return false;
}

bool HubShared::Reachable() const noexcept
{
    HWND window = Window();
    return Alive() && window && ::IsWindow(window);
}

void HubShared::Attach(HWND window, IHubEventTarget* target) noexcept
{
    m_target = target;
    m_window.store(window);
    m_alive.store(true);
}

void HubShared::Detach() noexcept
{
    m_alive.store(false);
    m_target = nullptr;
    m_window.store(nullptr);
    m_events.Clear();
    m_closures.Clear(); // their workers stop waiting with S_FALSE
    for (HubMailboxBase* mailbox : m_mailboxes) mailbox->Clear();
}

LRESULT HubShared::DrainEvents() noexcept
{
    if (!CheckOwnerThread(L"event hand-back")) return 0;
    // Each item is taken alone, so a sink that pumps messages may drain the rest.
    while (std::unique_ptr<HubEvent> e = m_events.Pop())
    {
        if (IHubEventTarget* target = m_target) target->FireNotify(e->name, e->param1, e->param2);
    }
    return 0;
}

LRESULT HubShared::DrainClosures() noexcept
{
    if (!CheckOwnerThread(L"closure hand-back")) return 0;
    while (std::unique_ptr<HubClosure> c = m_closures.Pop())
    {
        ClosureTicket& ticket = *c->ticket;
        {
            CComCritSecLock<CComAutoCriticalSection> guard(ticket.lock);
            if (ticket.state != ClosureTicket::State::Queued) continue; // its worker stopped waiting
            ticket.state = ClosureTicket::State::Running;
        }
        ticket.Finish(ClosureTicket::State::Ran, RunGuarded(m_settings, c->fn));
    }
    return 0;
}

HRESULT FireFromAnyThread(HubShared& shared, BSTR name, const VARIANT& param1, const VARIANT& param2) noexcept
{
    if (shared.OnOwnerThread())
    {
        IHubEventTarget* target = shared.Target();
        return target ? target->FireNotify(name, param1, param2) : S_FALSE;
    }
    const UINT message = shared.Settings().handBackMessage;
    if (message == 0) return E_UNEXPECTED;
    if (!shared.Alive()) return S_FALSE;

    std::unique_ptr<HubEvent> e;
    HRESULT hr = HubEvent::Copy(name, param1, param2, e);
    if (FAILED(hr)) return hr;

    auto send = [&]() noexcept -> HRESULT {
        HWND window = shared.Window();
        if (!shared.Alive() || !::IsWindow(window)) return S_FALSE;
        try
        {
            shared.Events().Push(std::move(e));
        }
        catch (...)
        {
            return E_OUTOFMEMORY;
        }
        ::SendMessageW(window, message, 0, 0);
        return S_OK;
    };
    if (shared.Settings().handBack != HandBack::OneAtATime) return send();
    CComCritSecLock<CComAutoCriticalSection> lock(shared.HandBackLock());
    return send();
}

HRESULT RunOnHubThread(HubShared& shared, std::function<void()> fn) noexcept
{
    if (!fn) return E_INVALIDARG;
    if (shared.OnOwnerThread()) return shared.Alive() ? RunGuarded(shared.Settings(), fn) : S_FALSE;
    if (!shared.Reachable()) return S_FALSE;

    std::shared_ptr<ClosureTicket> ticket;
    try
    {
        ticket = std::make_shared<ClosureTicket>();
        if (!ticket->done) return HRESULT_FROM_WIN32(::GetLastError());
        auto item = std::make_unique<HubClosure>();
        item->fn = std::move(fn);
        item->ticket = ticket;
        shared.Closures().Push(std::move(item));
    }
    catch (...)
    {
        return ATL::ResultFromCaughtException();
    }
    const bool posted = ::PostMessageW(shared.Window(), shared.ClosureMessage(), 0, 0) != FALSE;
    if (!posted || ::WaitForSingleObject(ticket->done.get(), HandBackWaitMs()) != WAIT_OBJECT_0)
    {
        bool running = false;
        {
            CComCritSecLock<CComAutoCriticalSection> guard(ticket->lock);
            if (ticket->state == ClosureTicket::State::Queued)
                ticket->state = ClosureTicket::State::Cancelled; // it will never run now
            running = ticket->state == ClosureTicket::State::Running;
        }
        // Started meanwhile: fn may use this thread's stack, so wait for its end.
        if (running) ::WaitForSingleObject(ticket->done.get(), INFINITE);
    }
    CComCritSecLock<CComAutoCriticalSection> guard(ticket->lock);
    switch (ticket->state)
    {
    case ClosureTicket::State::Ran:
        return ticket->result;
    case ClosureTicket::State::Dropped:
        return S_FALSE;
    default:
        return shared.Alive() && posted ? HRESULT_FROM_WIN32(ERROR_TIMEOUT) : S_FALSE;
    }
}

HRESULT StartHubWorker(std::shared_ptr<HubShared> shared, std::function<void(HubShared&)> fn) noexcept
{
    if (!shared || !fn) return E_INVALIDARG;
    std::function<DWORD()> body;
    try
    {
        body = [shared = std::move(shared), fn = std::move(fn)]() -> DWORD {
            const HubSettings& settings = shared->Settings();
            try
            {
                fn(*shared);
            }
            catch (...)
            {
                const std::wstring what = common::CaughtExceptionText();
                HubLog(settings, LogLevel::Error,
                       what == L"unknown exception" ? std::wstring(L"worker ended by an exception")
                                                    : L"worker ended by an exception: " + what);
            }
            return 0;
        };
    }
    catch (const std::bad_alloc&)
    {
        return E_OUTOFMEMORY;
    }
    // Detached: the handle goes at once, the module stays pinned until the end.
    common::unique_handle thread = common::StartModuleThread(std::move(body));
    return thread ? S_OK : HRESULT_FROM_WIN32(::GetLastError());
}

} // namespace hub
