// The one engine object behind the exports: a hidden window on the thread that
// first used the library, which owns every task and makes every report.
//
// All engine state belongs to that thread, and so do the poll timer and every
// call into the download SDK. Exports reach it through Call: the arguments are
// copied into a queued command and the window is sent the command's number.
// Reports may re-enter the engine (a receiver that queues, cancels or calls
// Uninit); tasks then change state at once, while removals and scheduler runs
// wait until the outermost handler ends, so that no walk over the tables loses
// the task it stands on. Reports that a table walk decides are made after it.
#pragma once

#include <atlbase.h>
#include <atlwin.h>

#include <FileDownloadManager.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/logging.h"
#include "fetchworks/CommandQueue.h"
#include "fetchworks/SdkLibrary.h"

namespace fetchworks
{

class CHttpJob;

// Configures the library's own logging (it links its own copy of log4cplus)
// from "log4cplus_Maindesk.cfg" next to the library, once.
void ConfigureLibraryLogging();

// Engine calls of the exports other than adding and control (Uninit, limits,
// SDK questions), carried like WM_DOWNLOAD_ADD with a command number.
const UINT WM_DOWNLOAD_CALL = WM_USER + 103;

enum
{
    TASK_PHASE_WAITING = 0, // SDK task not yet handed to the SDK
    TASK_PHASE_SDK = 1,     // handed to the SDK, or known complete
    TASK_PHASE_HTTP = 2,    // HTTP task
};

// The SDK poll: every 300 ms while SDK tasks exist.
const UINT_PTR DOWNLOAD_POLL_TIMER = 2010;
const UINT kPollPeriodMs = 300;
// A failed part of a group is started again at most this many times.
const int kMaxPartRetries = 3;

struct DownloadTask
{
    int nGroupId = 0;
    int nGroupSize = 1;
    bool bGroupLast = false;
    sdk::TaskHandle hSdkTask = 0;
    int nPhase = TASK_PHASE_WAITING;
    int nState = DOWNLOAD_WAITING;
    uint64_t startTick = 0;
    std::string strUrl;
    std::string strSavePath;
    std::unique_ptr<std::string> pBody; // HTTP body, exactly nTotal bytes
    int nBodyCapacity = 0;
    int nTotal = 0;
    int nDone = 0;
    bool bBusy = false;
    FileDownloadEvent* pEvent = nullptr;
    // SDK: restarts after failures so far.
    int nRetries = 0;
    // SDK, group 0: complete without a query (known size, or the file was
    // already there); gets one final report when it is retired.
    bool bFinalReportDue = false;
    // HTTP: the worker's job while it runs; its serial number matches the
    // completion message.
    std::shared_ptr<CHttpJob> pJob;
};

typedef std::list<std::unique_ptr<DownloadTask>> TaskList;

// The parts of one SDK group. Groups belong to a receiver: two callers that
// use the same id never share, merge or cancel each other's groups. All
// requests of group 0 (no group) share one list, in arrival order.
struct TaskGroup
{
    int id = 0;
    FileDownloadEvent* receiver = nullptr; // the receiver of every part
    TaskList tasks;
    bool cancelled = false;    // retired at once, never reported again
    int lastReportedState = -1; // of the last group report
};

// (group id, order of first arrival) to the group: ascending ids, then the
// groups of one id in the order they were first used.
typedef std::map<std::pair<int, uint64_t>, TaskGroup> SdkTable;

// A report to make once the table walk that decided it has ended.
struct PendingReport
{
    FileDownloadEvent* receiver = nullptr;
    FileDownloadStatus status;
};

class CFileDownloader : public ATL::CWindowImpl<CFileDownloader>, public FileDownloadEvent
{
public:
    DECLARE_CLASS_LOGGER(CFileDownloader)

    // The engine; created with its window on the calling thread when `create`
    // is set and none exists. Null when it does not exist (or could not be
    // made). Never destroyed.
    static CFileDownloader* Instance(bool create);

    BEGIN_MSG_MAP(CFileDownloader)
        MESSAGE_HANDLER(WM_DOWNLOAD_HTTP_DONE, OnHttpDoneMessage)
        MESSAGE_HANDLER(WM_DOWNLOAD_ADD, OnCommandMessage)
        MESSAGE_HANDLER(WM_DOWNLOAD_CONTROL, OnCommandMessage)
        MESSAGE_HANDLER(WM_DOWNLOAD_CALL, OnCommandMessage)
        MESSAGE_HANDLER(WM_TIMER, OnTimerMessage)
    END_MSG_MAP()

    // Runs `run` on the engine's thread and answers its result: directly on
    // that thread; from another, waiting at most the call bound (then 0, and
    // the command still runs later). `failure` when that thread is gone.
    LRESULT Call(UINT message, WPARAM code, std::function<LRESULT(CFileDownloader&)> run, LRESULT failure);

    DWORD OwnerThreadId() const noexcept { return m_ownerThread; }
    HWND Window() const noexcept { return m_window; }

    // --- Engine's thread only ---------------------------------------------
    int AddTask(FileDownloadEvent* receiver, const FileDownloadSetting& request);
    // DownloadFileEz: one SDK group of the URLs with their save paths; an empty
    // `paths` (none could be built) queues nothing but still uses up an id.
    void AddEzGroup(FileDownloadEvent* receiver, const std::deque<std::string>& urls,
                    const std::vector<std::string>& paths);
    void CancelTask(const std::string& url);
    void PauseTask(const std::string& url);
    void ContinueTask(const std::string& url);
    void Uninit();
    bool HasActiveTask(const std::string& url) const;
    void SetMaxTaskLimit(unsigned long limit);
    void SetDownloadSpeedLimit(unsigned long limit);
    void SetUploadSpeedLimit(unsigned long limit);
    // Body of HasDownloadLib: whether a folder with the SDK library is known.
    bool FindSdkLibrary();
    // Body of PrepareDownloadLib: fetches the SDK's archive.
    void FetchSdkArchive(FileDownloadEvent* receiver);
    // Test seam: the SDK folder, as if found (empty: forget it).
    void SetSdkFolder(const std::wstring& folder) { m_sdkFolder = folder; }
    // State of the engine as text, one "key=value" line per item and one line
    // per task; for the test hooks.
    std::string Describe() const;

    // Report of the engine's own SDK-archive download.
    int OnDownloadStatusChanged(const FileDownloadStatus* pStatus) override;

private:
    CFileDownloader();
    ~CFileDownloader() override = default;

    bool OwnerAlive() const noexcept;
    LRESULT OnCommandMessage(UINT message, WPARAM wParam, LPARAM lParam, BOOL& handled);
    LRESULT OnHttpDoneMessage(UINT message, WPARAM wParam, LPARAM lParam, BOOL& handled);
    LRESULT OnTimerMessage(UINT message, WPARAM wParam, LPARAM lParam, BOOL& handled);
    template <class F>
    LRESULT Guarded(const wchar_t* what, F&& handler);
    void RunDeferred();
    void Report(FileDownloadEvent* receiver, const FileDownloadStatus& status);
    void ReportAll(std::vector<PendingReport>& reports);

    // HTTP (FileDownloader.cpp).
    void ScheduleHttpTasks();
    void StartHttpTask(DownloadTask& task);
    void OnHttpDone(uint32_t serial);
    void ReportHttpStatus(DownloadTask& task, int size, int done, float speed);

    // SDK tasks (SdkTasks.cpp).
    TaskGroup& GroupFor(int id, FileDownloadEvent* receiver);
    void StopTask(DownloadTask& task);
    void RemoveGroup(TaskGroup& group);
    void OnPollTimer();
    int QueryTask(DownloadTask& task, FileDownloadStatus& status);
    void FillTaskStatus(const DownloadTask& task, const SdkTaskInfo& info, float speed,
                        FileDownloadStatus& status) const;
    // The group's report from its parts' sizes and states; false when it has
    // no receiver yet.
    bool BuildGroupStatus(const TaskGroup& group, FileDownloadStatus& status) const;
    void ScheduleSdkTasks();
    void RunSdkScheduler(std::vector<PendingReport>& reports, bool& runHttp);
    int StartSdkTask(DownloadTask& task);
    void FinishSdkTask(DownloadTask& task, int state);
    void UnloadSdk(bool stopRunning);
    void RemoveStaleFiles(const std::string& url);
    void StartPollTimer();
    void StopPollTimer();
    PendingReport FinalTaskReport(const DownloadTask& task, int state) const;

    // Fetching the SDK (SdkFetch.cpp).
    void HandleArchiveReport(const FileDownloadStatus& report);
    bool UnpackArchive(const FileDownloadStatus& report);
    void FailWaitingSdkTasks();

    // Set once in the constructor; read from any thread.
    HWND m_window = nullptr;
    DWORD m_ownerThread = 0;

    CCommandQueue m_commands;

    SdkTable m_sdkTable;
    TaskList m_httpQueue; // one first-in-first-out queue
    uint64_t m_groupArrivals = 0;
    CSdkLibrary m_sdk;
    UINT_PTR m_pollTimer = 0;
    std::wstring m_sdkFolder;
    FileDownloadEvent* m_archiveReceiver = nullptr;
    int m_limitInForce = 1;
    int m_configuredLimit = 1;
    bool m_preparing = false;
    unsigned long m_downloadSpeedLimit = 0;
    unsigned long m_uploadSpeedLimit = 0;
    int m_ezGroupCounter = 1;
    uint32_t m_httpSerial = 0;

    // Re-entrancy: reports in progress, and what waits for them to end.
    int m_reporting = 0;
    bool m_inHttpScheduler = false;
    bool m_inSdkScheduler = false;
    bool m_inPoll = false;
    bool m_inDeferred = false;
    bool m_httpPending = false;
    bool m_sdkPending = false;
    bool m_forgetSdkPending = false;
    std::unique_ptr<FileDownloadStatus> m_archiveReport; // handled once no report runs
};

} // namespace fetchworks
