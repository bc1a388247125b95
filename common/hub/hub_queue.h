// The FIFO that carries data from worker threads to the hub's thread. A private
// message never carries an address: the sender pushes an item here, then sends
// the message with wParam 0 and lParam 0, and the handler drains the queue.
#pragma once

#include <atlbase.h>

#include <deque>
#include <memory>

namespace hub
{

template <class Item>
class HubQueue
{
public:
    HubQueue() = default;
    HubQueue(const HubQueue&) = delete;
    HubQueue& operator=(const HubQueue&) = delete;

    // The lock covers the push and the pop only, never a send.
    void Push(std::unique_ptr<Item> item)
    {
        CComCritSecLock<CComAutoCriticalSection> lock(m_lock);
        m_items.push_back(std::move(item));
    }

    // The oldest item, or null when the queue is empty.
    std::unique_ptr<Item> Pop() noexcept
    {
        CComCritSecLock<CComAutoCriticalSection> lock(m_lock);
        if (m_items.empty()) return nullptr;
        std::unique_ptr<Item> item = std::move(m_items.front());
        m_items.pop_front();
        return item;
    }

    void Clear() noexcept
    {
        std::deque<std::unique_ptr<Item>> old;
        {
            CComCritSecLock<CComAutoCriticalSection> lock(m_lock);
            old.swap(m_items);
        }
    }

private:
    CComAutoCriticalSection m_lock;
    std::deque<std::unique_ptr<Item>> m_items;
};

} // namespace hub
