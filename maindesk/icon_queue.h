// CIconQueue: fetches games' icons one after another on a worker thread of its
// own and announces each icon on disk to the hub (message 1028), which fires
// AppIconComplete. One per process (GetIconQueue); the hub's thread queues,
// the worker fetches.
#pragma once

#include <atlstr.h>

#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "common/handles.h"
#include "common/logging.h"
#include "maindesk/maindesk_state.h"

namespace maindesk
{

class CIconQueue
{
public:
    DECLARE_CLASS_LOGGER(CIconQueue)

    // Base address of icons; an empty text is ignored.
    void SetPicUrl(const ATL::CStringW& url);
    // The folder that holds one folder per game; an empty text is ignored.
    void SetBaseFolder(const ATL::CStringW& folder);
    // Announces to `hub` from now on (a null hub is ignored) and starts the
    // worker unless it runs; entries queued before are fetched then.
    void Start(std::shared_ptr<MaindeskShared> hub);
    // Queues the game's icon, `icon` being its address below the base address.
    void Enqueue(const ATL::CStringW& id, const ATL::CStringW& icon);
    // The hub's FinalRelease: when `hub` is the one held, it is forgotten and
    // the worker stops. The caller's thread lets sent messages through while
    // it waits (the worker may be sending it 1028), at most `boundMs`; a worker
    // still running then is left to end on its own (it holds the library
    // loaded until it does).
    void Detach(const MaindeskShared* hub, DWORD boundMs = kStopWaitMs);

    static constexpr DWORD kStopWaitMs = 5000;

private:
    friend CIconQueue& GetIconQueue();
    CIconQueue() = default;

    struct Entry
    {
        std::wstring id;
        std::wstring icon;
    };
    // What the worker shares with the queue; the worker holds it, so it never
    // outlives what it uses.
    struct State
    {
        std::mutex lock;
        std::wstring picUrl;
        std::wstring baseFolder;
        std::shared_ptr<MaindeskShared> hub;
        std::deque<Entry> queue;
        // One wake-up per entry; each wake-up empties the whole queue.
        common::unique_handle semaphore{::CreateSemaphoreW(nullptr, 0, 100, nullptr)};
    };

    static DWORD Run(const std::shared_ptr<State>& state, HANDLE stop);
    static void Drain(State& state, HANDLE stop);
    static void Fetch(const Entry& entry, const std::wstring& picUrl, const std::wstring& baseFolder,
                      const std::shared_ptr<MaindeskShared>& hub);

    std::shared_ptr<State> m_state = std::make_shared<State>();
    common::unique_handle m_worker;
    // The running worker's stop event (manual reset), shared with it.
    std::shared_ptr<common::unique_handle> m_stop;
};

// The process's one queue, made at the first call.
CIconQueue& GetIconQueue();

} // namespace maindesk
