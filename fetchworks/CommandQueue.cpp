#include "fetchworks/CommandQueue.h"

#include <algorithm>

namespace fetchworks
{

uint32_t CCommandQueue::Push(std::shared_ptr<EngineCommand> command)
{
    std::lock_guard<std::mutex> lock(m_lock);
    uint32_t number = m_next++;
    if (m_next == 0) m_next = 1;
    command->number = number;
    m_queue.push_back(std::move(command));
    return number;
}

void CCommandQueue::Remove(uint32_t number)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_queue.erase(std::remove_if(m_queue.begin(), m_queue.end(),
                                 [number](const std::shared_ptr<EngineCommand>& c) { return c->number == number; }),
                  m_queue.end());
}

bool CCommandQueue::Holds(UINT message, WPARAM code, uint32_t number) const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return std::any_of(m_queue.begin(), m_queue.end(), [&](const std::shared_ptr<EngineCommand>& c) {
        return c->number == number && c->message == message && c->code == code;
    });
}

std::shared_ptr<EngineCommand> CCommandQueue::TakeOldest()
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_queue.empty()) return nullptr;
    std::shared_ptr<EngineCommand> command = std::move(m_queue.front());
    m_queue.pop_front();
    return command;
}

} // namespace fetchworks
