#include "maindesk/icon_queue.h"

#include "common/com_init.h"
#include "common/file_io.h"
#include "common/file_mgr.h"
#include "common/module_thread.h"
#include "common/process_wait.h"
#include "common/url_download.h"
#include "maindesk/info_mgr.h"

namespace maindesk
{
namespace
{
// One icon's bound: a server that stops answering frees the worker.
constexpr DWORD kIconWaitMs = 30000;
} // namespace

CIconQueue& GetIconQueue()
{
    static CIconQueue queue;
    return queue;
}

void CIconQueue::SetPicUrl(const ATL::CStringW& url)
{
    if (url.IsEmpty()) return;
    std::lock_guard<std::mutex> guard(m_state->lock);
    m_state->picUrl = url.GetString();
}

void CIconQueue::SetBaseFolder(const ATL::CStringW& folder)
{
    if (folder.IsEmpty()) return;
    std::lock_guard<std::mutex> guard(m_state->lock);
    m_state->baseFolder = folder.GetString();
}

void CIconQueue::Start(std::shared_ptr<MaindeskShared> hub)
{
    if (hub)
    {
        std::lock_guard<std::mutex> guard(m_state->lock);
        m_state->hub = std::move(hub);
    }
    if (m_worker) return;
    auto stop = std::make_shared<common::unique_handle>(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!*stop || !m_state->semaphore)
    {
        LOG_ERROR(L"icon queue: no events, error " << ::GetLastError());
        return;
    }
    std::shared_ptr<State> state = m_state;
    m_worker = common::StartModuleThread([state, stop] { return Run(state, stop->get()); });
    if (!m_worker)
    {
        LOG_ERROR(L"icon queue: no worker, error " << ::GetLastError());
        return;
    }
    m_stop = std::move(stop);
}

void CIconQueue::Enqueue(const ATL::CStringW& id, const ATL::CStringW& icon)
{
    {
        std::lock_guard<std::mutex> guard(m_state->lock);
        m_state->queue.push_back(Entry{id.GetString(), icon.GetString()});
    }
    // At the cap, the wake-ups outstanding take this entry as well.
    ::ReleaseSemaphore(m_state->semaphore.get(), 1, nullptr);
}

void CIconQueue::Detach(const MaindeskShared* hub, DWORD boundMs)
{
    {
        std::lock_guard<std::mutex> guard(m_state->lock);
        if (!hub || m_state->hub.get() != hub) return;
        m_state->hub.reset();
    }
    if (!m_worker) return;
    ::SetEvent(m_stop->get());
    if (!common::WaitLettingSendsThrough(m_worker.get(), boundMs))
        LOG_WARN(L"icon queue: the worker did not stop within " << boundMs << L" ms; left to end on its own");
    m_worker.reset();
    m_stop.reset();
}

DWORD CIconQueue::Run(const std::shared_ptr<State>& state, HANDLE stop)
{
    common::ScopedComInit com;
    const HANDLE handles[] = {stop, state->semaphore.get()};
    for (;;)
    {
        Drain(*state, stop);
        if (::WaitForMultipleObjects(2, handles, FALSE, INFINITE) != WAIT_OBJECT_0 + 1) return 0;
    }
}

void CIconQueue::Drain(State& state, HANDLE stop)
{
    while (::WaitForSingleObject(stop, 0) == WAIT_TIMEOUT)
    {
        Entry entry;
        std::wstring picUrl, baseFolder;
        std::shared_ptr<MaindeskShared> hub;
        {
            std::lock_guard<std::mutex> guard(state.lock);
            if (state.queue.empty()) return;
            entry = std::move(state.queue.front());
            state.queue.pop_front();
            picUrl = state.picUrl;
            baseFolder = state.baseFolder;
            hub = state.hub;
        }
        Fetch(entry, picUrl, baseFolder, hub);
    }
}

void CIconQueue::Fetch(const Entry& entry, const std::wstring& picUrl, const std::wstring& baseFolder,
                       const std::shared_ptr<MaindeskShared>& hub)
{
    const ATL::CStringW id = entry.id.c_str();
    const ATL::CStringW path = GameFilePath(baseFolder.c_str(), id, id + IconFileExtension(entry.icon.c_str()));
    if (path.IsEmpty())
    {
        LOG_WARN(L"icon of " << common::LogSafe(entry.id) << L": no file for it");
        return;
    }
    if (!IsFileExist(path))
    {
        if (picUrl.empty())
        {
            LOG_DEBUG(L"icon of " << common::LogSafe(entry.id) << L": no address of icons yet");
            return;
        }
        if (!common::CreateFolderPath(path.Left(path.ReverseFind(L'\\'))))
        {
            LOG_WARN(L"cannot make the folder of " << path.GetString() << L", error " << ::GetLastError());
            return;
        }
        // Fetched under a name of its own and renamed once whole, so neither a
        // half file nor an error page is ever taken for the icon.
        const ATL::CStringW url = ATL::CStringW(picUrl.c_str()) + L"/" + entry.icon.c_str();
        ATL::CStringW partial;
        partial.Format(L"%s.%lu.part", path.GetString(), ::GetCurrentThreadId());
        const HRESULT hr = common::DownloadUrlToFile(url, partial, kIconWaitMs);
        if (FAILED(hr))
        {
            LOG_WARN(L"icon " << common::LogSafe(url.GetString()) << L": 0x" << std::hex << hr);
            ::DeleteFileW(partial);
            return;
        }
        if (!::MoveFileExW(partial, path, MOVEFILE_REPLACE_EXISTING))
        {
            LOG_WARN(L"cannot keep the icon " << path.GetString() << L", error " << ::GetLastError());
            ::DeleteFileW(partial);
            return;
        }
    }
    if (!hub)
    {
        LOG_DEBUG(L"icon of " << common::LogSafe(entry.id) << L": no hub to tell");
        return;
    }
    const HRESULT hr = AnnounceIcon(*hub, entry.id, path.GetString());
    if (hr != S_OK) LOG_INFO(L"icon of " << common::LogSafe(entry.id) << L" not announced (0x" << std::hex << hr << L")");
}

} // namespace maindesk
