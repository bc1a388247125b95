// The SDK side of the engine: requests in groups, cancel, pause and continue,
// the 300 ms poll that turns the SDK's task information into reports, and the
// scheduler that starts and retires SDK tasks. Everything runs on the engine's
// thread.
#include "fetchworks/FileDownloader.h"

#include <windows.h>
#include <shlwapi.h>

#include <algorithm>

#include "common/handles.h"
#include "fetchworks/DownloadFolder.h"
#include "fetchworks/EngineSettings.h"
#include "fetchworks/EzSavePath.h"
#include "fetchworks/FileSaver.h"
#include "fetchworks/TaskStates.h"
#include "fetchworks/TextCodec.h"

namespace fetchworks
{
namespace
{
// Paths handed to the SDK must fit in 259 characters.
const size_t kMaxPathChars = MAX_PATH - 1;

// Answers of StartSdkTask besides the library's load results (-1 ... -3).
const int kStarted = 0;
const int kAlreadyComplete = 1;
const int kRefused = -4;   // the SDK refused to create or start the task
const int kPathTooLong = -5; // folder or full path over 259 characters
const int kPathRefused = -6; // a save path that is not a full path

bool IsPaused(int state)
{
    return state == DOWNLOAD_WAITING || state == DOWNLOAD_PAUSED || state == DOWNLOAD_RESUMING;
}

size_t WideLength(const std::string& text)
{
    return AnsiToWide(text).size();
}

// "C:\a\b.apk" -> "C:\a\"; no separator -> "\" (what PathRemoveFileSpec and
// the appended backslash give).
std::string FolderOf(const std::string& path)
{
    const size_t slash = path.find_last_of('\\');
    return (slash == std::string::npos ? std::string() : path.substr(0, slash)) + "\\";
}
} // namespace

TaskGroup& CFileDownloader::GroupFor(int id, FileDownloadEvent* receiver)
{
    // Every request without a group shares one list.
    FileDownloadEvent* const owner = id == 0 ? nullptr : receiver;
    for (auto it = m_sdkTable.lower_bound({id, 0}); it != m_sdkTable.end() && it->first.first == id; ++it)
        if (it->second.receiver == owner && !it->second.cancelled) return it->second;
    TaskGroup& group = m_sdkTable[{id, ++m_groupArrivals}];
    group.id = id;
    group.receiver = owner;
    return group;
}

void CFileDownloader::StopTask(DownloadTask& task)
{
    if (task.nPhase == TASK_PHASE_HTTP)
    {
        // A running worker still completes; its result is then dropped.
        task.nState = DOWNLOAD_CANCELLED;
        return;
    }
    FinishSdkTask(task, DOWNLOAD_CANCELLED);
}

void CFileDownloader::CancelTask(const std::string& url)
{
    DownloadTask* found = nullptr;
    TaskGroup* foundGroup = nullptr;
    for (auto& group : m_sdkTable)
    {
        if (group.second.cancelled) continue;
        for (auto& task : group.second.tasks)
            if (task->strUrl == url)
            {
                found = task.get();
                foundGroup = &group.second;
                break;
            }
        if (found) break;
    }
    if (!found)
        for (auto& task : m_httpQueue)
            if (task->strUrl == url)
            {
                found = task.get();
                break;
            }
    if (!found) return;
    LOG_INFO(L"cancel " << url.c_str());
    StopTask(*found);
    if (!foundGroup)
    {
        ScheduleHttpTasks();
        return;
    }
    // Cancelling a part cancels its whole group (HTTP tasks carry no group).
    if (found->nGroupId > 0) RemoveGroup(*foundGroup);
    ScheduleSdkTasks();
}

void CFileDownloader::RemoveGroup(TaskGroup& group)
{
    for (auto& task : group.tasks) StopTask(*task);
    // Retired by the next scheduler run, with no report: the receiver may
    // already be gone.
    group.cancelled = true;
}

void CFileDownloader::PauseTask(const std::string& url)
{
    for (auto& group : m_sdkTable)
        for (auto& task : group.second.tasks)
            if (task->strUrl == url && task->nPhase == TASK_PHASE_SDK && task->nState == DOWNLOAD_RUNNING)
            {
                if (task->hSdkTask) m_sdk.StopTask(task->hSdkTask);
                task->nState = DOWNLOAD_PAUSED;
                ScheduleSdkTasks();
                return;
            }
}

void CFileDownloader::ContinueTask(const std::string& url)
{
    for (auto& group : m_sdkTable)
        for (auto& task : group.second.tasks)
            if (task->strUrl == url && task->nPhase == TASK_PHASE_SDK && task->nState == DOWNLOAD_PAUSED)
            {
                if (task->hSdkTask && m_sdk.Loaded())
                    task->nState = DOWNLOAD_RESUMING;
                else
                {
                    // The SDK task is gone: start again from the partial file.
                    task->hSdkTask = 0;
                    task->nPhase = TASK_PHASE_WAITING;
                    task->nState = DOWNLOAD_WAITING;
                }
                ScheduleSdkTasks();
                return;
            }
}

void CFileDownloader::Uninit()
{
    LOG_INFO(L"uninit");
    StopPollTimer();
    // Every SDK task stops at once (no report), so a walk in progress never
    // reports one again; the tasks are then forgotten.
    for (auto& group : m_sdkTable)
    {
        for (auto& task : group.second.tasks) StopTask(*task);
        group.second.cancelled = true;
    }
    m_sdk.Unload();
    if (m_reporting > 0)
        m_forgetSdkPending = true;
    else
        m_sdkTable.clear();
}

void CFileDownloader::SetMaxTaskLimit(unsigned long limit)
{
    m_configuredLimit = ClampToInt(static_cast<uint64_t>(limit));
    m_limitInForce = m_preparing ? 1 : m_configuredLimit;
}

void CFileDownloader::SetDownloadSpeedLimit(unsigned long limit)
{
    if (m_sdkTable.empty()) return;
    m_downloadSpeedLimit = limit;
    m_sdk.ApplyDownloadLimit(limit);
}

void CFileDownloader::SetUploadSpeedLimit(unsigned long limit)
{
    if (m_sdkTable.empty()) return;
    m_uploadSpeedLimit = limit;
    m_sdk.ApplyUploadLimit(limit);
}

void CFileDownloader::StartPollTimer()
{
    if (m_pollTimer) return;
    if (::SetTimer(m_window, DOWNLOAD_POLL_TIMER, kPollPeriodMs, nullptr))
        m_pollTimer = DOWNLOAD_POLL_TIMER;
    else
        LOG_ERROR(L"cannot start the poll timer: " << ::GetLastError());
}

void CFileDownloader::StopPollTimer()
{
    if (!m_pollTimer) return;
    ::KillTimer(m_window, m_pollTimer);
    m_pollTimer = 0;
}

// --- The poll ---------------------------------------------------------------

void CFileDownloader::OnPollTimer()
{
    // A receiver that pumps messages inside its report must not start a second
    // walk; the next tick comes 300 ms later.
    if (m_inPoll || m_reporting > 0) return;
    m_inPoll = true;
    auto done = common::scope_exit([this] { m_inPoll = false; });

    bool schedule = false;
    for (auto it = m_sdkTable.begin(); it != m_sdkTable.end(); ++it)
    {
        TaskGroup& group = it->second;
        if (group.cancelled) continue;
        for (auto& entry : group.tasks)
        {
            DownloadTask& task = *entry;
            FileDownloadStatus status;
            const int answer = task.nPhase == TASK_PHASE_SDK && !task.bBusy ? QueryTask(task, status) : -1;
            if (answer >= 0)
            {
                task.nTotal = status.nFileSize;
                task.nDone = status.nCompeteSize;
                if (answer > 0) schedule = true;
            }
            if (group.id != 0) continue;
            if (answer >= 0)
                Report(task.pEvent, status);
            else if (IsPaused(task.nState))
                Report(task.pEvent, FileDownloadStatus());
        }
        if (group.id == 0 || group.cancelled) continue;
        FileDownloadStatus report;
        const bool hasReceiver = BuildGroupStatus(group, report);
        if (report.nState == DOWNLOAD_COMPLETED || report.nState == DOWNLOAD_FAILED) schedule = true;
        if (group.id > 0 && hasReceiver)
        {
            group.lastReportedState = report.nState;
            Report(report.pEvent, report);
        }
    }
    if (schedule) ScheduleSdkTasks();
    if (m_sdkTable.empty()) StopPollTimer();
}

int CFileDownloader::QueryTask(DownloadTask& task, FileDownloadStatus& status)
{
    if (task.nPhase != TASK_PHASE_SDK || task.nState != DOWNLOAD_RUNNING || task.bBusy || !m_sdk.Loaded())
        return -1;
    task.bBusy = true;
    auto idle = common::scope_exit([&task] { task.bBusy = false; });

    SdkTaskInfo info;
    m_sdk.QueryTaskInfo(task.hSdkTask, info);
    int answer = 0;
    if (info.status == sdk::kStatusCompleted)
    {
        // The file is in the target folder, or else in its parent.
        const std::string folder = task.strSavePath.empty() ? DefaultDownloadFolder() : FolderOf(task.strSavePath);
        std::string candidate = folder + info.name;
        if (!::PathFileExistsW(AnsiToWide(candidate).c_str()))
        {
            std::string trimmed = folder;
            while (!trimmed.empty() && trimmed.back() == '\\') trimmed.pop_back();
            const size_t slash = trimmed.find_last_of('\\');
            candidate = (slash == std::string::npos ? std::string() : trimmed.substr(0, slash)) + "\\" + info.name;
        }
        task.strSavePath = candidate;
        FinishSdkTask(task, DOWNLOAD_COMPLETED);
        answer = 1;
    }
    else if (info.status == sdk::kStatusFailed)
    {
        LOG_WARN(L"the SDK reports a failure: " << task.strUrl.c_str());
        FinishSdkTask(task, DOWNLOAD_FAILED);
        answer = 2;
    }
    const uint64_t now = NowTicks();
    const float speed =
        now > task.startTick ? static_cast<float>(info.speedBytes) / static_cast<float>(now - task.startTick) : 0.0f;
    FillTaskStatus(task, info, speed, status);
    return answer;
}

void CFileDownloader::FillTaskStatus(const DownloadTask& task, const SdkTaskInfo& info, float speed,
                                     FileDownloadStatus& status) const
{
    status.fSpeed = speed;
    status.nCompeteSize = ClampToInt(info.done);
    status.nFileSize = ClampToInt(info.total);
    status.strUrl = task.strUrl;
    status.nState = task.nState;
    status.strSavePath = task.strSavePath;
    status.pEvent = task.pEvent;
    status.bGroupLast = task.bGroupLast;
    status.nGroupId = task.nGroupId;
    if (task.nState == DOWNLOAD_COMPLETED) status.strContent = task.strSavePath;
}

bool CFileDownloader::BuildGroupStatus(const TaskGroup& group, FileDownloadStatus& status) const
{
    status = FileDownloadStatus();
    status.nState = DOWNLOAD_RUNNING;
    status.nGroupId = group.id;
    uint64_t total = 0, done = 0;
    size_t completed = 0;
    bool hasReceiver = false;
    for (const auto& entry : group.tasks)
    {
        const DownloadTask& task = *entry;
        // A failed or cancelled part sets the group's state (the last one wins).
        if (task.nState == DOWNLOAD_FAILED || task.nState == DOWNLOAD_CANCELLED) status.nState = task.nState;
        if (task.nState == DOWNLOAD_COMPLETED) ++completed;
        // The group speaks through its last part once that part's size is
        // known, or once it has ended.
        if (task.bGroupLast && (task.nTotal != 0 || IsFinished(task.nState)))
        {
            status.strUrl = task.strUrl;
            status.pEvent = task.pEvent;
            hasReceiver = task.pEvent != nullptr;
        }
        if (task.nTotal != 0)
        {
            total += static_cast<uint64_t>(std::max(task.nTotal, 0));
            done += static_cast<uint64_t>(std::max(task.nDone, 0));
        }
    }
    if (completed != 0 && completed == group.tasks.size()) status.nState = DOWNLOAD_COMPLETED;
    status.nFileSize = ClampToInt(total);
    status.nCompeteSize = ClampToInt(done);
    return hasReceiver;
}

// --- The scheduler ----------------------------------------------------------

void CFileDownloader::ScheduleSdkTasks()
{
    if (m_reporting > 0 || m_inSdkScheduler)
    {
        m_sdkPending = true;
        return;
    }
    std::vector<PendingReport> reports;
    bool runHttp = false;
    {
        m_inSdkScheduler = true;
        auto done = common::scope_exit([this] { m_inSdkScheduler = false; });
        m_sdkPending = false;
        RunSdkScheduler(reports, runHttp);
    }
    if (runHttp) ScheduleHttpTasks();
    // Reports that the walk decided, made once it has ended.
    ReportAll(reports);
}

PendingReport CFileDownloader::FinalTaskReport(const DownloadTask& task, int state) const
{
    PendingReport report;
    report.receiver = task.pEvent;
    FileDownloadStatus& status = report.status;
    status.nGroupId = task.nGroupId;
    status.bGroupLast = task.bGroupLast;
    status.strUrl = task.strUrl;
    status.strSavePath = task.strSavePath;
    status.nState = state;
    status.pEvent = task.pEvent;
    if (state == DOWNLOAD_COMPLETED)
    {
        status.nFileSize = status.nCompeteSize = task.nTotal;
        status.strContent = task.strSavePath;
    }
    return report;
}

void CFileDownloader::RunSdkScheduler(std::vector<PendingReport>& reports, bool& runHttp)
{
    // Pass 1: clean-up. Finished ungrouped tasks leave; a failed part of a
    // group waits to be started again (at most kMaxPartRetries times); a group
    // whose finished parts reach its size, or that was cancelled, is retired.
    int running = 0;
    for (auto it = m_sdkTable.begin(); it != m_sdkTable.end();)
    {
        TaskGroup& group = it->second;
        int finished = 0;
        int size = 1;
        for (auto t = group.tasks.begin(); t != group.tasks.end();)
        {
            DownloadTask& task = **t;
            size = task.nGroupSize; // the last part's size counts
            if (task.nPhase == TASK_PHASE_SDK && !task.bBusy && IsFinished(task.nState))
            {
                if (group.id == 0)
                {
                    if (task.bFinalReportDue && task.nState == DOWNLOAD_COMPLETED)
                        reports.push_back(FinalTaskReport(task, DOWNLOAD_COMPLETED));
                    t = group.tasks.erase(t);
                    continue;
                }
                if (task.nState == DOWNLOAD_FAILED && !group.cancelled && task.nRetries < kMaxPartRetries)
                {
                    ++task.nRetries;
                    LOG_INFO(L"starting again (" << task.nRetries << L"): " << task.strUrl.c_str());
                    FinishSdkTask(task, DOWNLOAD_WAITING);
                    task.nPhase = TASK_PHASE_WAITING;
                    task.startTick = 0;
                    task.pBody.reset();
                    task.nBodyCapacity = task.nTotal = task.nDone = 0;
                    runHttp = true;
                }
                else
                    ++finished;
            }
            else if (task.nPhase == TASK_PHASE_SDK && task.nState == DOWNLOAD_RUNNING)
                ++running;
            ++t;
        }
        if (group.tasks.empty() || group.cancelled)
        {
            it = m_sdkTable.erase(it);
            continue;
        }
        if (group.id > 0 && finished >= size)
        {
            // The group's end is told once, also when no poll reported it.
            FileDownloadStatus report;
            if (BuildGroupStatus(group, report) &&
                (report.nState == DOWNLOAD_COMPLETED || report.nState == DOWNLOAD_FAILED) &&
                report.nState != group.lastReportedState)
                reports.push_back(PendingReport{report.pEvent, report});
            LOG_INFO(L"group " << group.id << L" retired");
            it = m_sdkTable.erase(it);
            continue;
        }
        ++it;
    }

    // Pass 2: start waiting tasks while fewer than the limit run.
    for (auto it = m_sdkTable.begin(); it != m_sdkTable.end() && running < m_limitInForce; ++it)
    {
        TaskGroup& group = it->second;
        for (auto t = group.tasks.begin(); t != group.tasks.end() && running < m_limitInForce;)
        {
            DownloadTask& task = **t;
            int answer = kStarted;
            if (task.nState == DOWNLOAD_RESUMING)
            {
                if (m_sdk.StartTask(task.hSdkTask) == 0)
                {
                    task.nState = DOWNLOAD_RUNNING;
                    ++running;
                    StartPollTimer();
                    ++t;
                    continue;
                }
                LOG_WARN(L"cannot resume " << task.strUrl.c_str());
                FinishSdkTask(task, DOWNLOAD_FAILED);
                answer = kRefused;
            }
            else if (task.nPhase == TASK_PHASE_WAITING && !task.bBusy)
                answer = StartSdkTask(task);
            else
            {
                ++t;
                continue;
            }

            if (answer == kStarted)
            {
                ++running;
                StartPollTimer();
            }
            else if (group.id == 0)
            {
                // Nothing will query it: its one final report, then it leaves.
                reports.push_back(FinalTaskReport(task, answer == kAlreadyComplete ? DOWNLOAD_COMPLETED
                                                                                   : DOWNLOAD_FAILED));
                t = group.tasks.erase(t);
                runHttp = true;
                continue;
            }
            else
            {
                // A part of a group: the poll reports the group and the next
                // clean-up starts a failed part again.
                StartPollTimer();
            }
            ++t;
        }
    }
    for (auto it = m_sdkTable.begin(); it != m_sdkTable.end();)
        it = it->second.tasks.empty() ? m_sdkTable.erase(it) : std::next(it);

    if (m_sdkTable.empty())
    {
        StopPollTimer();
        UnloadSdk(false);
    }
}

int CFileDownloader::StartSdkTask(DownloadTask& task)
{
    task.hSdkTask = 0;
    task.nPhase = TASK_PHASE_SDK;
    task.nState = DOWNLOAD_FAILED;
    if (!task.strSavePath.empty() && !IsFullSavePath(AnsiToWide(task.strSavePath)))
    {
        LOG_WARN(L"save path is not a full path (drive and root, or UNC): " << task.strSavePath.c_str()
                                                                          << L"; nothing downloaded");
        task.nRetries = kMaxPartRetries; // the path stays wrong: no part is started again
        return kPathRefused;
    }

    if (!m_sdk.Loaded())
    {
        if (m_sdkFolder.empty()) return CSdkLibrary::kLoadFailed;
        const CSdkLibrary::LoadResult loaded = m_sdk.Load(m_sdkFolder);
        if (loaded != CSdkLibrary::kLoaded) return loaded;
    }
    RemoveStaleFiles(task.strUrl);

    std::string folder, name;
    if (!task.strSavePath.empty())
    {
        if (WideLength(task.strSavePath) > kMaxPathChars)
        {
            LOG_ERROR(L"save path longer than 259 characters: " << task.strSavePath.c_str());
            return kPathTooLong;
        }
        folder = FolderOf(task.strSavePath);
        name = task.strSavePath.substr(task.strSavePath.find_last_of('\\') + 1);
        CreateParentFolders(AnsiToWide(task.strSavePath));
    }
    else
        folder = DefaultDownloadFolder();
    const std::string full = folder + name;
    if (folder.empty() || WideLength(folder) > kMaxPathChars || WideLength(full) > kMaxPathChars)
    {
        LOG_ERROR(L"no folder of at most 259 characters for " << task.strUrl.c_str());
        return kPathTooLong;
    }

    sdk::TaskHandle handle = 0;
    if (m_sdk.TempFileExists(full))
    {
        // Resume the partly downloaded file.
        if (m_sdk.CreateContinuedTask(task.strUrl, folder, name, handle) >= 0 && handle != 0)
        {
            if (m_sdk.StartTask(handle) >= 0)
            {
                task.hSdkTask = handle;
                task.nState = DOWNLOAD_RUNNING;
                task.startTick = NowTicks();
                return kStarted;
            }
            m_sdk.DeleteTask(handle);
        }
    }
    else
    {
        const std::wstring target = AnsiToWide(full);
        WIN32_FILE_ATTRIBUTE_DATA data = {};
        if (!name.empty() && ::GetFileAttributesExW(target.c_str(), GetFileExInfoStandard, &data) &&
            !(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        {
            // Already downloaded in full.
            const uint64_t size = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
            task.nTotal = task.nDone = ClampToInt(size);
            task.nState = DOWNLOAD_COMPLETED;
            task.bFinalReportDue = task.nGroupId == 0;
            return kAlreadyComplete;
        }
    }

    handle = 0;
    if (m_sdk.CreateNewTask(task.strUrl, folder, name, handle) != 0)
    {
        LOG_ERROR(L"the SDK refused the task " << task.strUrl.c_str());
        return kRefused;
    }
    if (m_sdk.StartTask(handle) != 0)
    {
        LOG_ERROR(L"the SDK cannot start " << task.strUrl.c_str());
        m_sdk.DeleteTask(handle);
        return kRefused;
    }
    task.hSdkTask = handle;
    task.nState = DOWNLOAD_RUNNING;
    task.startTick = NowTicks();
    m_sdk.ApplyDownloadLimit(m_downloadSpeedLimit);
    m_sdk.ApplyUploadLimit(m_uploadSpeedLimit);
    return kStarted;
}

void CFileDownloader::FinishSdkTask(DownloadTask& task, int state)
{
    if (task.hSdkTask && task.nPhase == TASK_PHASE_SDK && m_sdk.Loaded())
    {
        m_sdk.StopTask(task.hSdkTask);
        m_sdk.DeleteTask(task.hSdkTask);
    }
    task.hSdkTask = 0;
    task.nPhase = TASK_PHASE_SDK;
    task.nState = state;
}

void CFileDownloader::UnloadSdk(bool stopRunning)
{
    for (auto& group : m_sdkTable)
        for (auto& task : group.second.tasks)
            if (task->nPhase == TASK_PHASE_SDK && task->nState == DOWNLOAD_RUNNING)
            {
                if (!stopRunning) return; // a running task keeps the SDK
                FinishSdkTask(*task, DOWNLOAD_CANCELLED);
            }
    m_sdkTable.clear();
    m_sdk.Unload();
}

void CFileDownloader::RemoveStaleFiles(const std::string& url)
{
    // Only the file that the URL names in the default download folder, and
    // only when its name is a plain file name: text from outside never chooses
    // anything else to delete.
    const std::string path = url.substr(0, url.find_first_of("?#"));
    const size_t scheme = path.find("://");
    const size_t pathStart = scheme == std::string::npos ? 0 : path.find('/', scheme + 3);
    if (pathStart == std::string::npos) return;
    const size_t slash = path.find_last_of('/');
    const std::wstring name =
        AnsiToWide(slash == std::string::npos || slash < pathStart ? path : path.substr(slash + 1));
    if (!IsPlainFileName(name)) return;
    const std::string& folder = DefaultDownloadFolder();
    if (folder.empty()) return;
    const std::wstring target = AnsiToWide(folder) + name;
    const DWORD attributes = ::GetFileAttributesW(target.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) return;
    if (attributes != FILE_ATTRIBUTE_NORMAL) ::SetFileAttributesW(target.c_str(), FILE_ATTRIBUTE_NORMAL);
    if (::DeleteFileW(target.c_str())) LOG_INFO(L"stale file removed: " << target);
}

} // namespace fetchworks
