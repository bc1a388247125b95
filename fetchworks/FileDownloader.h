// The one engine object behind the exports: a hidden window on the thread that
// first used the library, which owns every task and makes every report.
//
// All engine state belongs to that thread. Exports reach it through Call: the
// arguments are copied into a queued command and the window is sent the
// command's number. Reports may re-enter the engine (a receiver that queues,
// cancels or calls Uninit); tasks then change state at once, while removals
// and scheduler runs wait until the outermost handler ends, so that no walk
// over the tables loses the task it stands on.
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

struct DownloadTask
{
    int nGroupId = 0;
    int nGroupSize = 1;
    bool bGroupLast = false;
    uintptr_t hSdkTask = 0;
    int nPhase = TASK_PHASE_WAITING;
    int nState = DOWNLOAD_WAITING;
    DWORD dwStartTick = 0;
    std::string strUrl;
    std::string strSavePath;
    std::unique_ptr<std::string> pBody; // HTTP body, exactly nTotal bytes
    int nBodyCapacity = 0;
    int nTotal = 0;
    int nDone = 0;
    bool bBusy = false;
    FileDownloadEvent* pEvent = nullptr;
    // HTTP: the worker's job while it runs; its serial number matches the
    // completion message.
    std::shared_ptr<CHttpJob> pJob;
};

typedef std::list<std::unique_ptr<DownloadTask>> TaskList;
// Group id (ascending) to the group's tasks in arrival order.
typedef std::map<int, TaskList> TaskTable;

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
    void RemoveGroup(int groupId);
    void PauseTask(const std::string& url);
    void ContinueTask(const std::string& url);
    void Uninit();
    bool HasActiveTask(const std::string& url) const;
    void SetMaxTaskLimit(unsigned long limit);
    void SetDownloadSpeedLimit(unsigned long limit);
    void SetUploadSpeedLimit(unsigned long limit);
    bool FindSdkLibrary();
    void FetchSdkArchive(FileDownloadEvent* receiver);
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
    template <class F>
    LRESULT Guarded(const wchar_t* what, F&& handler);
    void RunDeferred();

    void ScheduleHttpTasks();
    void StartHttpTask(DownloadTask& task);
    void OnHttpDone(uint32_t serial);
    void ReportHttpStatus(DownloadTask& task, int size, int done, float speed);
    void Report(FileDownloadEvent* receiver, const FileDownloadStatus& status);
    void StopTask(DownloadTask& task);

    // Set once in the constructor; read from any thread.
    HWND m_window = nullptr;
    DWORD m_ownerThread = 0;

    CCommandQueue m_commands;

    TaskTable m_sdkTable;
    TaskTable m_httpTable;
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
    bool m_inDeferred = false;
    bool m_httpPending = false;
    bool m_forgetSdkPending = false;
};

} // namespace fetchworks
