// The state that a hub shares with its worker threads, the hand-back from any
// thread to the hub's thread (events and closures), and the workers themselves.
#pragma once

#include "common/hub/hub_queue.h"
#include "common/hub/hub_settings.h"

#include <atlbase.h>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

namespace hub
{

// How long a worker waits for the hub's thread in RunOnHubThread and SendToHub
// (the test build may shorten it: hub_test_settings.h, handBackWaitMs).
constexpr DWORD kHandBackWaitMs = 5000;
DWORD HandBackWaitMs() noexcept;

// One Notify event with its own deep copies of the name and the arguments.
struct HubEvent
{
    CComBSTR name; // copied with its length; a null name stays null
    CComVariant param1;
    CComVariant param2;

    // Deep copy (references are followed). Fails with the copy's HRESULT.
    static HRESULT Copy(BSTR name, const VARIANT& param1, const VARIANT& param2,
                        std::unique_ptr<HubEvent>& out) noexcept;
};

// A closure queued by RunOnHubThread; its ticket tells the waiting worker how
// it ended (hub_shared.cpp).
struct HubClosure;

// What the shared state drops when the hub goes: every mailbox registers here
// (hub_mailbox.h).
class HubMailboxBase
{
public:
    virtual void Clear() noexcept = 0;

protected:
    ~HubMailboxBase() = default;
};

// What fires Notify on the hub's thread: the hub object.
class IHubEventTarget
{
public:
    virtual HRESULT FireNotify(BSTR name, const VARIANT& param1, const VARIANT& param2) noexcept = 0;

protected:
    ~IHubEventTarget() = default;
};

// Everything a worker may touch. Workers hold it through a shared_ptr, never the
// COM object, so a hub released while a worker runs leaves them nothing freed.
// A hub that needs mailboxes derives its own state from it (see hub_mailbox.h).
class HubShared
{
public:
    // Records the calling thread as the hub's (owner) thread.
    explicit HubShared(const HubSettings& settings);
    virtual ~HubShared();
    HubShared(const HubShared&) = delete;
    HubShared& operator=(const HubShared&) = delete;

    const HubSettings& Settings() const noexcept { return m_settings; }
    DWORD OwnerThread() const noexcept { return m_ownerThread; }
    // Whether the caller runs on the hub's thread.
    bool OnOwnerThread() const noexcept { return ::GetCurrentThreadId() == m_ownerThread; }
    // OnOwnerThread(), and one ERROR line naming `what` when it is not.
    bool CheckOwnerThread(const wchar_t* what) const noexcept;
    HWND Window() const noexcept { return m_window.load(); }
    bool Alive() const noexcept { return m_alive.load(); }
    // Alive with a window that still exists: a hand-back can be delivered.
    bool Reachable() const noexcept;

    HubQueue<HubEvent>& Events() noexcept { return m_events; }
    HubQueue<HubClosure>& Closures() noexcept { return m_closures; }
    // The message that drains the closures: the hand-back message, or a
    // registered message of the framework for hubs without one.
    UINT ClosureMessage() const noexcept { return m_closureMessage; }
    // Held by a hand-back from storing its event until its send returns, when the
    // settings ask for one hand-back at a time. The hub's thread never takes it.
    CComAutoCriticalSection& HandBackLock() noexcept { return m_handBackLock; }

    // Owner thread only: the hub is alive with this window and fire target.
    void Attach(HWND window, IHubEventTarget* target) noexcept;
    // Owner thread only: the hub is going away; later hand-backs are dropped,
    // and queued ones (closures and mailbox items) are dropped now.
    void Detach() noexcept;
    // Owner thread only: the fire target while the hub is alive, else null.
    IHubEventTarget* Target() const noexcept { return m_target; }

    // Owner thread only: fires every queued event in order. Answers 0.
    LRESULT DrainEvents() noexcept;
    // Owner thread only: runs every queued closure in order. Answers 0.
    LRESULT DrainClosures() noexcept;

    // A mailbox of a derived state, at its construction (before any worker).
    void AddMailbox(HubMailboxBase* mailbox) { m_mailboxes.push_back(mailbox); }

private:
    const HubSettings& m_settings;
    const DWORD m_ownerThread;
    const UINT m_closureMessage;
    std::atomic<HWND> m_window{nullptr};
    std::atomic<bool> m_alive{false};
    IHubEventTarget* m_target = nullptr;
    HubQueue<HubEvent> m_events;
    HubQueue<HubClosure> m_closures;
    CComAutoCriticalSection m_handBackLock;
    std::vector<HubMailboxBase*> m_mailboxes;
};

// Fires Notify from any thread. On the hub's thread: at once, answering the last
// sink's HRESULT. On another thread: the event is copied into the queue and the
// hand-back message sent (wParam 0, lParam 0); the call returns once the hub's
// thread has fired it. A hub that is gone or has no window: S_FALSE, nothing
// delivered. A hub without a hand-back message: E_UNEXPECTED off its thread.
HRESULT FireFromAnyThread(HubShared& shared, BSTR name, const VARIANT& param1, const VARIANT& param2) noexcept;

// Runs fn on the hub's thread. On that thread: at once (S_OK). From a worker:
// fn is queued and the closure message posted (wParam 0, lParam 0); the hub's
// thread runs the closures after the events, in order, and the call returns
// once fn ran (S_OK). A hub that is gone, or goes before fn ran: S_FALSE and fn
// never runs. When the hub's thread has not started fn within HandBackWaitMs():
// HRESULT_FROM_WIN32(ERROR_TIMEOUT) and fn never runs. An exception leaving fn
// is logged and answered as ResultFromCaughtException. The hub's thread never
// waits for a worker.
HRESULT RunOnHubThread(HubShared& shared, std::function<void()> fn) noexcept;

// Starts a detached worker (its handle closed at once) that runs fn(shared). The
// worker pins the module that contains this code and ends with
// FreeLibraryAndExitThread, so the DLL stays loaded until its last worker is done.
// An exception leaving fn is logged and stops there.
HRESULT StartHubWorker(std::shared_ptr<HubShared> shared, std::function<void(HubShared&)> fn) noexcept;

} // namespace hub
