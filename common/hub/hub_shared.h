// The state that a hub shares with its worker threads, the event hand-back from
// any thread to the hub's thread, and the workers themselves.
#pragma once

#include "common/hub/hub_queue.h"
#include "common/hub/hub_settings.h"

#include <atlbase.h>

#include <atomic>
#include <functional>
#include <memory>

namespace hub
{

// One Notify event with its own deep copies of the name and the arguments.
struct HubEvent
{
    CComBSTR name; // copied with its length; a null name stays null
    CComVariant param1;
    CComVariant param2;

    // Deep copy (references are followed). Fails with the copy's HRESULT.
    static HRESULT Copy(BSTR name, const VARIANT& param1, const VARIANT& param2, std::unique_ptr<HubEvent>& out) noexcept;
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
class HubShared
{
public:
    // Records the calling thread as the hub's (owner) thread.
    explicit HubShared(const HubSettings& settings);
    HubShared(const HubShared&) = delete;
    HubShared& operator=(const HubShared&) = delete;

    const HubSettings& Settings() const noexcept { return m_settings; }
    DWORD OwnerThread() const noexcept { return m_ownerThread; }
    bool OnOwnerThread() const noexcept { return ::GetCurrentThreadId() == m_ownerThread; }
    HWND Window() const noexcept { return m_window.load(); }
    bool Alive() const noexcept { return m_alive.load(); }

    HubQueue<HubEvent>& Events() noexcept { return m_events; }
    // Held by a hand-back from storing its event until its send returns, when the
    // settings ask for one hand-back at a time. The hub's thread never takes it.
    CComAutoCriticalSection& HandBackLock() noexcept { return m_handBackLock; }

    // Owner thread only: the hub is alive with this window and fire target.
    void Attach(HWND window, IHubEventTarget* target) noexcept;
    // Owner thread only: the hub is going away; later hand-backs are dropped.
    void Detach() noexcept;
    // Owner thread only: the fire target while the hub is alive, else null.
    IHubEventTarget* Target() const noexcept { return m_target; }

    // Owner thread only: fires every queued event in order. Answers 0.
    LRESULT DrainEvents() noexcept;

private:
    const HubSettings& m_settings;
    const DWORD m_ownerThread;
    std::atomic<HWND> m_window{nullptr};
    std::atomic<bool> m_alive{false};
    IHubEventTarget* m_target = nullptr;
    HubQueue<HubEvent> m_events;
    CComAutoCriticalSection m_handBackLock;
};

// Fires Notify from any thread. On the hub's thread: at once, answering the last
// sink's HRESULT. On another thread: the event is copied into the queue and the
// hand-back message sent (wParam 0, lParam 0); the call returns once the hub's
// thread has fired it. A hub that is gone or has no window: S_FALSE, nothing
// delivered. A hub without a hand-back message: E_UNEXPECTED off its thread.
HRESULT FireFromAnyThread(HubShared& shared, BSTR name, const VARIANT& param1, const VARIANT& param2) noexcept;

// Starts a detached worker (its handle closed at once) that runs fn(shared). The
// worker pins the module that contains this code and ends with
// FreeLibraryAndExitThread, so the DLL stays loaded until its last worker is done.
// An exception leaving fn is logged and stops there.
HRESULT StartHubWorker(std::shared_ptr<HubShared> shared, std::function<void(HubShared&)> fn) noexcept;

} // namespace hub
