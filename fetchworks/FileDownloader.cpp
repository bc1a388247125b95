#include "fetchworks/FileDownloader.h"

#include <atomic>
#include <climits>
#include <cstring>
#include <exception>
#include <mutex>
#include <new>
#include <sstream>

#include "common/com_result.h"
#include "common/handles.h"
#include "common/module_path.h"
#include "fetchworks/EngineSettings.h"
#include "fetchworks/FileSaver.h"
#include "fetchworks/HttpJob.h"
#include "fetchworks/TaskStates.h"
#include "fetchworks/TextCodec.h"

namespace fetchworks
{
namespace
{
// Allocated once and never freed: the window procedure and the HTTP workers
// may run until the process ends.
std::atomic<CFileDownloader*> g_engine{nullptr};
SRWLOCK g_engineLock = SRWLOCK_INIT;

const int kEzTaskLimit = 8;

bool IsHttpScheme(const std::string& url)
{
    return _strnicmp(url.c_str(), "http://", 7) == 0 || _strnicmp(url.c_str(), "https://", 8) == 0;
}

// Text of a snapshot value: no tab, line break or backslash left bare.
std::string Escape(const std::string& text)
{
    std::string out;
    for (char c : text)
    {
        switch (c)
        {
        case '\\': out += "\\\\"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        default: out += c;
        }
    }
    return out;
}
} // namespace

void ConfigureLibraryLogging()
{
    static std::once_flag s_once;
    std::call_once(s_once, [] { common::ConfigureLogging(L"log4cplus_Maindesk.cfg"); });
}

CFileDownloader* CFileDownloader::Instance(bool create)
{
    CFileDownloader* engine = g_engine.load(std::memory_order_acquire);
    if (engine || !create) return engine;

    ::AcquireSRWLockExclusive(&g_engineLock);
    auto unlock = common::scope_exit([] { ::ReleaseSRWLockExclusive(&g_engineLock); });
    engine = g_engine.load(std::memory_order_acquire);
    if (engine) return engine;

    ConfigureLibraryLogging();

    engine = new (std::nothrow) CFileDownloader();
    if (!engine) return nullptr;
    if (!engine->m_window)
    {
        LOG_ERROR(L"cannot create the engine's window: " << ::GetLastError());
        delete engine;
        return nullptr;
    }
    // The window procedure and the HTTP workers must never outlive the code.
    if (!common::PinModule())
        LOG_WARN(L"cannot pin the library: " << ::GetLastError());
    LOG_INFO(L"engine created on thread " << engine->m_ownerThread);
    g_engine.store(engine, std::memory_order_release);
    return engine;
}

CFileDownloader::CFileDownloader()
{
    // An invisible pop-up window, never shown, of this thread.
    m_window = Create(nullptr, nullptr, WS_POPUP);
    m_ownerThread = ::GetCurrentThreadId();
}

bool CFileDownloader::OwnerAlive() const noexcept
{
    return ::IsWindow(m_window) && ::GetWindowThreadProcessId(m_window, nullptr) == m_ownerThread;
}

LRESULT CFileDownloader::Call(UINT message, WPARAM code, std::function<LRESULT(CFileDownloader&)> run,
                              LRESULT failure)
{
    if (!OwnerAlive())
    {
        LOG_ERROR(L"the engine's thread " << m_ownerThread << L" has ended; request dropped");
        return failure;
    }
    auto command = std::make_shared<EngineCommand>(message, code, std::move(run));
    const uint32_t number = m_commands.Push(command);
    if (::GetCurrentThreadId() == m_ownerThread)
    {
        ::SendMessageW(m_window, message, code, static_cast<LPARAM>(number));
        return command->Done() ? command->Result() : 0;
    }

    DWORD_PTR answer = 0;
    const DWORD bound = Settings().callTimeoutMs.load();
    if (::SendMessageTimeoutW(m_window, message, code, static_cast<LPARAM>(number), SMTO_NORMAL, bound, &answer))
        return command->Done() ? command->Result() : 0;
    if (!OwnerAlive())
    {
        m_commands.Remove(number);
        LOG_ERROR(L"the engine's thread " << m_ownerThread << L" has ended; request dropped");
        return failure;
    }
    // The engine's thread is busy. The queued command runs when it is free.
    LOG_ERROR(L"the engine's thread " << m_ownerThread << L" did not answer message 0x" << std::hex << message
                                      << std::dec << L" within " << bound << L" ms; it runs later");
    ::PostMessageW(m_window, message, code, static_cast<LPARAM>(number));
    return 0;
}

template <class F>
LRESULT CFileDownloader::Guarded(const wchar_t* what, F&& handler)
{
    LRESULT result = 0;
    common::GuardedCall(what, _Logger(), [&]() -> HRESULT {
        result = handler();
        return S_OK;
    });
    // The outermost handler runs what the reports made wait.
    if (m_reporting == 0)
    {
        common::GuardedCall(L"deferred work", _Logger(), [&]() -> HRESULT {
            RunDeferred();
            return S_OK;
        });
    }
    return result;
}

LRESULT CFileDownloader::OnCommandMessage(UINT message, WPARAM wParam, LPARAM lParam, BOOL&)
{
    return Guarded(L"command", [&]() -> LRESULT {
        const ULONG_PTR raw = static_cast<ULONG_PTR>(lParam);
        if (raw == 0 || raw > UINT32_MAX) return 0;
        const uint32_t number = static_cast<uint32_t>(raw);
        // Only a command queued in this process runs; anything else is ignored.
        LRESULT answer = 0;
        while (m_commands.Holds(message, wParam, number))
        {
            std::shared_ptr<EngineCommand> command = m_commands.TakeOldest();
            if (!command) break;
            LRESULT result = -1;
            try
            {
                result = command->run(*this);
            }
            catch (const std::bad_alloc&)
            {
                LOG_ERROR(L"out of memory in command " << command->number);
            }
            catch (const std::exception& e)
            {
                LOG_ERROR(L"command " << command->number << L" failed: " << e.what());
            }
            catch (...)
            {
                LOG_ERROR(L"command " << command->number << L" failed: unknown exception");
            }
            command->Finish(result);
            if (command->number == number) answer = result;
        }
        return answer;
    });
}

LRESULT CFileDownloader::OnHttpDoneMessage(UINT, WPARAM, LPARAM lParam, BOOL&)
{
    return Guarded(L"HTTP completion", [&]() -> LRESULT {
        const ULONG_PTR raw = static_cast<ULONG_PTR>(lParam);
        if (raw != 0 && raw <= UINT32_MAX) OnHttpDone(static_cast<uint32_t>(raw));
        return 0;
    });
}

LRESULT CFileDownloader::OnTimerMessage(UINT, WPARAM, LPARAM, BOOL&)
{
    return Guarded(L"poll", [&]() -> LRESULT {
        OnPollTimer();
        return 0;
    });
}

void CFileDownloader::RunDeferred()
{
    if (m_inDeferred) return;
    m_inDeferred = true;
    auto done = common::scope_exit([this] { m_inDeferred = false; });
    while (m_forgetSdkPending || m_archiveReport || m_sdkPending || m_httpPending)
    {
        if (m_forgetSdkPending)
        {
            // Uninit inside a report: its tasks (all cancelled then) go now.
            m_forgetSdkPending = false;
            for (auto group = m_sdkTable.begin(); group != m_sdkTable.end();)
            {
                group->second.tasks.remove_if(
                    [](const std::unique_ptr<DownloadTask>& t) { return t->nState == DOWNLOAD_CANCELLED; });
                group = group->second.tasks.empty() ? m_sdkTable.erase(group) : std::next(group);
            }
        }
        if (m_archiveReport)
        {
            std::unique_ptr<FileDownloadStatus> report = std::move(m_archiveReport);
            HandleArchiveReport(*report);
        }
        if (m_sdkPending) ScheduleSdkTasks();
        if (m_httpPending) ScheduleHttpTasks();
    }
}

void CFileDownloader::Report(FileDownloadEvent* receiver, const FileDownloadStatus& status)
{
    if (!receiver) return;
    ++m_reporting;
    auto done = common::scope_exit([this] { --m_reporting; });
    try
    {
        receiver->OnDownloadStatusChanged(&status);
    }
    catch (const std::exception& e)
    {
        LOG_ERROR(L"receiver of " << status.strUrl.c_str() << L" threw: " << e.what());
    }
    catch (...)
    {
        LOG_ERROR(L"receiver of " << status.strUrl.c_str() << L" threw an unknown exception");
    }
}

void CFileDownloader::ReportAll(std::vector<PendingReport>& reports)
{
    for (PendingReport& r : reports) Report(r.receiver, r.status);
    reports.clear();
}

bool CFileDownloader::HasActiveTask(const std::string& url) const
{
    for (const auto& group : m_sdkTable)
        for (const auto& task : group.second.tasks)
            if (task->strUrl == url && !IsFinished(task->nState)) return true;
    for (const auto& task : m_httpQueue)
        if (task->strUrl == url && !IsFinished(task->nState)) return true;
    return false;
}

int CFileDownloader::AddTask(FileDownloadEvent* receiver, const FileDownloadSetting& request)
{
    if (HasActiveTask(request.strUrl))
    {
        LOG_INFO(L"already queued or running: " << request.strUrl.c_str());
        return 0;
    }
    auto task = std::make_unique<DownloadTask>();
    task->strUrl = request.strUrl;
    task->strSavePath = request.strSavePath;
    task->pEvent = receiver;

    if (request.nDownType == DOWNLOAD_TYPE_HTTP)
    {
        // One first-in-first-out queue, whatever group the request names.
        task->nPhase = TASK_PHASE_HTTP;
        m_httpQueue.push_back(std::move(task));
        ScheduleHttpTasks();
        return 0;
    }

    task->nGroupId = request.nGroupId;
    task->nGroupSize = request.nGroupSize;
    task->bGroupLast = request.bGroupLast;
    if (request.nKnownSize != 0)
    {
        task->nTotal = task->nDone = request.nKnownSize;
        task->nState = DOWNLOAD_COMPLETED;
        task->nPhase = TASK_PHASE_SDK;
        task->bFinalReportDue = request.nGroupId == 0;
    }
    GroupFor(request.nGroupId, receiver).tasks.push_back(std::move(task));
    // While the SDK's archive is being fetched, requests only wait.
    if (m_preparing) return 0;
    if (FindSdkLibrary())
        ScheduleSdkTasks();
    else
        FetchSdkArchive(nullptr);
    return 0;
}

void CFileDownloader::AddEzGroup(FileDownloadEvent* receiver, const std::deque<std::string>& urls,
                                 const std::vector<std::string>& paths)
{
    m_configuredLimit = kEzTaskLimit;
    m_limitInForce = m_preparing ? 1 : kEzTaskLimit;
    const int groupId = m_ezGroupCounter++;
    if (paths.size() != urls.size()) return;
    for (size_t i = 0; i < urls.size(); ++i)
    {
        AddTask(receiver, FileDownloadSetting::SdkGroupPart(urls[i], paths[i], groupId, static_cast<int>(urls.size()),
                                                            i + 1 == urls.size(), 0));
    }
}

// --- HTTP -------------------------------------------------------------------

void CFileDownloader::ScheduleHttpTasks()
{
    if (m_reporting > 0 || m_inHttpScheduler)
    {
        m_httpPending = true;
        return;
    }
    m_inHttpScheduler = true;
    auto done = common::scope_exit([this] { m_inHttpScheduler = false; });
    do
    {
        m_httpPending = false;
        TaskList& queue = m_httpQueue;
        // Finished tasks leave from the head; a cancelled one stays until its
        // worker's completion has arrived.
        while (!queue.empty() && IsFinished(queue.front()->nState) && !queue.front()->pJob) queue.pop_front();
        if (queue.empty()) return;
        DownloadTask& head = *queue.front();
        if (head.nState == DOWNLOAD_WAITING)
        {
            StartHttpTask(head);
            // A task that failed at once leaves; the next one starts.
            if (head.nState != DOWNLOAD_RUNNING) m_httpPending = true;
        }
    } while (m_httpPending);
}

void CFileDownloader::StartHttpTask(DownloadTask& task)
{
    task.startTick = NowTicks();
    if (!IsHttpScheme(task.strUrl))
    {
        LOG_WARN(L"not an HTTP address: " << task.strUrl.c_str());
        task.nState = DOWNLOAD_FAILED;
        ReportHttpStatus(task, 0, 0, 0.0f);
        return;
    }
    if (!task.strSavePath.empty() && !IsFullSavePath(AnsiToWide(task.strSavePath)))
    {
        LOG_WARN(L"save path is not a full path (drive and root, or UNC): " << task.strSavePath.c_str()
                                                                          << L"; nothing downloaded");
        task.nState = DOWNLOAD_FAILED;
        ReportHttpStatus(task, 0, 0, 0.0f);
        return;
    }
    if (++m_httpSerial == 0) m_httpSerial = 1;
    auto job = std::make_shared<CHttpJob>(AnsiToWide(task.strUrl), m_window, m_httpSerial);
    task.nState = DOWNLOAD_RUNNING;
    if (!CHttpJob::Start(job))
    {
        LOG_ERROR(L"cannot start the download thread: " << ::GetLastError());
        task.nState = DOWNLOAD_FAILED;
        ReportHttpStatus(task, 0, 0, 0.0f);
        return;
    }
    task.pJob = std::move(job);
}

void CFileDownloader::OnHttpDone(uint32_t serial)
{
    DownloadTask* task = nullptr;
    for (auto& t : m_httpQueue)
        if (t->pJob && t->pJob->Serial() == serial)
        {
            task = t.get();
            break;
        }
    HttpOutcome outcome;
    if (!task || !task->pJob->TakeOutcome(outcome)) return;
    task->pJob.reset();

    if (task->nState != DOWNLOAD_RUNNING)
    {
        LOG_INFO(L"result dropped: " << task->strUrl.c_str());
        ScheduleHttpTasks();
        return;
    }

    const bool hasSavePath = !task->strSavePath.empty();
    if (!outcome.answered)
    {
        LOG_WARN(L"download failed: " << task->strUrl.c_str());
        task->nState = DOWNLOAD_FAILED;
        ReportHttpStatus(*task, 0, 0, 0.0f);
    }
    else if (hasSavePath && (outcome.status < 200 || outcome.status > 299))
    {
        // An error page must not be saved as the file.
        LOG_WARN(L"HTTP status " << outcome.status << L" for " << task->strUrl.c_str() << L"; nothing saved");
        task->nState = DOWNLOAD_FAILED;
        ReportHttpStatus(*task, 0, 0, 0.0f);
    }
    else
    {
        task->nTotal = ClampToInt(static_cast<uint64_t>(outcome.body.size()));
        task->pBody = std::make_unique<std::string>(std::move(outcome.body));
        task->nBodyCapacity = ClampToInt(static_cast<uint64_t>(task->pBody->capacity()));
        bool saved = true;
        if (hasSavePath && task->nTotal > 0)
        {
            std::wstring error;
            saved = SaveBody(AnsiToWide(task->strSavePath), *task->pBody, error);
            if (!saved) LOG_ERROR(L"cannot save " << task->strSavePath.c_str() << L": " << error);
            task->pBody.reset();
            task->nBodyCapacity = 0;
        }
        if (saved)
        {
            task->nState = DOWNLOAD_COMPLETED;
            const uint64_t now = NowTicks();
            const float speed = now > task->startTick ? static_cast<float>(task->nTotal) /
                                                            static_cast<float>(now - task->startTick)
                                                      : 0.0f;
            ReportHttpStatus(*task, task->nTotal, task->nTotal, speed);
        }
        else
        {
            task->nState = DOWNLOAD_FAILED;
            ReportHttpStatus(*task, 0, 0, 0.0f);
        }
        // The body is not needed once it has been reported.
        task->pBody.reset();
        task->nBodyCapacity = 0;
    }
    ScheduleHttpTasks();
}

void CFileDownloader::ReportHttpStatus(DownloadTask& task, int size, int done, float speed)
{
    if (!task.pEvent) return;
    FileDownloadStatus status;
    status.nFileSize = size;
    status.nCompeteSize = done;
    status.fSpeed = speed;
    status.strUrl = task.strUrl;
    status.nState = task.nState;
    status.strSavePath = task.strSavePath;
    if (task.nState == DOWNLOAD_COMPLETED)
    {
        if (!task.strSavePath.empty())
            status.strContent = task.strSavePath;
        else if (task.pBody)
            status.strContent = std::move(*task.pBody);
    }
    Report(task.pEvent, status);
}

std::string CFileDownloader::Describe() const
{
    std::ostringstream out;
    out << "exists=1\n";
    out << "owner=" << m_ownerThread << "\n";
    out << "window=" << reinterpret_cast<uintptr_t>(m_window) << "\n";
    out << "limit=" << m_limitInForce << "\n";
    out << "configured_limit=" << m_configuredLimit << "\n";
    out << "preparing=" << (m_preparing ? 1 : 0) << "\n";
    out << "download_speed_limit=" << m_downloadSpeedLimit << "\n";
    out << "upload_speed_limit=" << m_uploadSpeedLimit << "\n";
    out << "next_ez_group=" << m_ezGroupCounter << "\n";
    out << "sdk_folder=" << Escape(WideToAnsi(m_sdkFolder)) << "\n";
    out << "sdk_loaded=" << (m_sdk.Loaded() ? 1 : 0) << "\n";
    out << "poll_timer=" << (m_pollTimer ? 1 : 0) << "\n";
    auto line = [&out](const char* table, const DownloadTask& task) {
        out << "task\ttable=" << table << "\tgroup=" << task.nGroupId << "\tsize=" << task.nGroupSize
            << "\tlast=" << (task.bGroupLast ? 1 : 0) << "\tphase=" << task.nPhase << "\tstate=" << task.nState
            << "\treceiver=" << reinterpret_cast<uintptr_t>(task.pEvent) << "\tretries=" << task.nRetries
            << "\thandle=" << (task.hSdkTask ? 1 : 0) << "\ttotal=" << task.nTotal << "\tdone=" << task.nDone
            << "\turl=" << Escape(task.strUrl) << "\tsave=" << Escape(task.strSavePath) << "\n";
    };
    for (const auto& group : m_sdkTable)
        for (const auto& task : group.second.tasks) line("sdk", *task);
    for (const auto& task : m_httpQueue) line("http", *task);
    return out.str();
}

} // namespace fetchworks
