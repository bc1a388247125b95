// Data-carrying messages from workers to the hub's thread. A window message
// never carries an address: a mailbox is a FIFO of items in the hub's shared
// state with its own message number; the sender queues a deep copy (the item is
// taken by value) and sends or posts the message with wParam 0 and lParam 0, and
// the hub's handler drains the mailbox in order. A message of that number from
// another process finds an empty mailbox and does nothing.
//
// A hub with mailboxes derives its shared state and names it as the last
// template argument of CHubObject:
//
//   struct CMyHubState : hub::HubShared
//   {
//       using HubShared::HubShared;
//       hub::HubMailbox<DownloadDone> downloads{*this, WM_MYHUB_DOWNLOAD_DONE};
//   };
//   ... BEGIN_HUB_MSG_MAP(CMyHub)
//           HUB_MAILBOX_HANDLER(downloads, OnDownloadDone)   // void OnDownloadDone(DownloadDone& item)
//       END_MSG_MAP()
//   ... on a worker: hub::SendToHub(state, state.downloads, DownloadDone{...});
#pragma once

#include "common/hub/hub_queue.h"
#include "common/hub/hub_shared.h"

#include <atlbase.h>

#include <memory>
#include <utility>

namespace hub
{

template <class Item>
class HubMailbox final : public HubMailboxBase
{
public:
    // Registers with the shared state that owns it, which drops its items when
    // the hub goes.
    HubMailbox(HubShared& owner, UINT message) : m_message(message) { owner.AddMailbox(this); }
    HubMailbox(const HubMailbox&) = delete;
    HubMailbox& operator=(const HubMailbox&) = delete;

    UINT Message() const noexcept { return m_message; }
    HubQueue<Item>& Queue() noexcept { return m_queue; }
    void Clear() noexcept override { m_queue.Clear(); }

    // Owner thread only: hands each queued item, oldest first, to fn(Item&).
    // Answers 0. From another thread: one ERROR line and nothing drained.
    template <class F>
    LRESULT Drain(const HubShared& shared, F&& fn)
    {
        if (!shared.CheckOwnerThread(L"mailbox drain")) return 0;
        while (std::unique_ptr<Item> item = m_queue.Pop()) fn(*item);
        return 0;
    }

private:
    const UINT m_message;
    HubQueue<Item> m_queue;
};

namespace detail
{
template <class Item>
HRESULT QueueItem(HubShared& shared, HubMailbox<Item>& mailbox, Item&& item, HWND& window) noexcept
{
    window = shared.Window();
    if (!shared.Reachable()) return S_FALSE;
    try
    {
        mailbox.Queue().Push(std::make_unique<Item>(std::move(item)));
    }
    catch (...)
    {
        return ATL::ResultFromCaughtException();
    }
    return S_OK;
}
} // namespace detail

// Queues `item` and sends the mailbox's message: on the hub's thread the handler
// runs at once; from a worker the call returns once the hub's thread has drained
// the mailbox (S_OK), or after HandBackWaitMs() with the item still queued for
// the next drain (HRESULT_FROM_WIN32(ERROR_TIMEOUT)). A hub that is gone or has
// no window: S_FALSE, the item dropped.
template <class Item>
HRESULT SendToHub(HubShared& shared, HubMailbox<Item>& mailbox, Item item) noexcept
{
    HWND window = nullptr;
    HRESULT hr = detail::QueueItem(shared, mailbox, std::move(item), window);
    if (hr != S_OK) return hr;
    if (shared.OnOwnerThread())
    {
        ::SendMessageW(window, mailbox.Message(), 0, 0);
        return S_OK;
    }
    DWORD_PTR answer = 0;
    if (::SendMessageTimeoutW(window, mailbox.Message(), 0, 0, SMTO_NORMAL, HandBackWaitMs(), &answer)) return S_OK;
    return shared.Alive() ? HRESULT_FROM_WIN32(ERROR_TIMEOUT) : S_FALSE;
}

// Queues `item` and posts the mailbox's message without waiting (S_OK). A hub
// that is gone or has no window: S_FALSE, the item dropped.
template <class Item>
HRESULT PostToHub(HubShared& shared, HubMailbox<Item>& mailbox, Item item) noexcept
{
    HWND window = nullptr;
    HRESULT hr = detail::QueueItem(shared, mailbox, std::move(item), window);
    if (hr != S_OK) return hr;
    return ::PostMessageW(window, mailbox.Message(), 0, 0) ? S_OK : S_FALSE;
}

} // namespace hub

// Within BEGIN_HUB_MSG_MAP(...) ... END_MSG_MAP(): drains the mailbox `member`
// of the hub's shared state into `handler` (a member taking Item&), in order.
#define HUB_MAILBOX_HANDLER(member, handler)                                                                           \
    if (uMsg == this->HubState().member.Message())                                                                     \
    {                                                                                                                  \
        lResult = this->HubState().member.Drain(this->HubState(), [this](auto& item) { this->handler(item); });        \
        return TRUE;                                                                                                   \
    }
