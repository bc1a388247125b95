// Fetchworks: downloads files by URL for the hubs.
//
// A caller fills a FileDownloadSetting, hands it to CFileDownloadManager with a
// receiver derived from FileDownloadEvent, and later gets FileDownloadStatus
// reports on the receiver. Requests of type DOWNLOAD_TYPE_HTTP are fetched by
// the engine's own HTTP downloader, one at a time; DOWNLOAD_TYPE_SDK requests go
// to the outside download SDK.
//
// Rules for callers:
//
// - Owner thread. The engine lives on the thread that makes the first
//   Fetchworks call (any export but Cancel/Pause/ContinueDownloadFile and
//   Uninit); that thread must pump window messages, and every report arrives on
//   it. Every hub makes its first Fetchworks call on its UI thread while it is
//   constructed (SetMaxTaskLimit or GetDownloadTempPath in FinalConstruct).
//   The SDK's 300 ms poll timer and every call into the download SDK run on
//   that thread too. Calls from other threads are carried to the owner thread
//   and wait for it at most 10 s; on that timeout they answer 0
//   (HasDownloadLib: false) and the request still runs later. Once the owner
//   thread has ended, calls log an error and DownloadFile answers -1.
// - SDK groups (nGroupId > 0) belong to their receiver: two callers that use
//   the same id get separate groups and separate reports. A caller that uses
//   both DownloadFileEz (which counts its ids from 1) and ids of its own with
//   the same receiver must keep them apart.
// - nGroupSize counts only the parts the caller actually adds. A group whose
//   size counts parts that were never added is reported every 300 ms and never
//   retired.
// - Cancelling one part of a group cancels the whole group; no report follows
//   a cancel. A failed part is started again at most 3 times; after that the
//   group reports DOWNLOAD_FAILED and is retired.
// - When the SDK is neither on the machine nor can be fetched and verified,
//   every waiting SDK request gets one DOWNLOAD_FAILED report (one per group).
// - Receivers belong to the caller and must outlive their tasks (until the
//   final report, or until the caller cancelled the task). A hub cancels its own
//   tasks before its receivers go away. OnDownloadStatusChanged must not throw;
//   an exception is caught and logged by the engine.
// - Sizes in the records are 32-bit; a larger value is reported as INT_MAX.
// - An HTTP request without a save path keeps whatever the server answered,
//   error pages included: receivers look for "404 Not Found" in strContent.
//   With a save path, an answer outside 2xx fails the task (DOWNLOAD_FAILED)
//   and writes no file.
// - A save path must be full: a drive and its root (C:\...) or UNC
//   (\\server\share\...). Any other fails the task with one DOWNLOAD_FAILED
//   report (a group's, for a part of an SDK group) before anything is fetched
//   or written.
// - Uninit and SetMaxTaskLimit act for the whole process, whoever calls them.
// - Text is narrow, in the thread's ANSI code page.
#pragma once

#include <deque>
#include <string>
#include <utility>

#if defined(FETCHWORKS_BUILD)
#define FETCHWORKS_API __declspec(dllexport)
#else
#define FETCHWORKS_API __declspec(dllimport)
#endif

// Download states (FileDownloadStatus::nState).
enum
{
    DOWNLOAD_WAITING = 0,   // queued; a report with this state carries nothing
    DOWNLOAD_RUNNING = 1,   // progress report
    DOWNLOAD_COMPLETED = 2, // final report
    DOWNLOAD_CANCELLED = 3, // cancelled by the caller or stopped by Uninit
    DOWNLOAD_PAUSED = 4,    // SDK tasks only
    DOWNLOAD_RESUMING = 5,  // resume requested
    DOWNLOAD_FAILED = 6,    // final report
};

// Request types (FileDownloadSetting::nDownType).
enum
{
    DOWNLOAD_TYPE_SDK = 0,
    DOWNLOAD_TYPE_HTTP = 2,
};

// Control codes carried by WM_DOWNLOAD_CONTROL.
enum
{
    DOWNLOAD_CTRL_CANCEL = 1,
    DOWNLOAD_CTRL_REMOVE_GROUP = 2,
    DOWNLOAD_CTRL_PAUSE = 3,
    DOWNLOAD_CTRL_CONTINUE = 4,
};

// Messages of the engine's window (WM_USER + 100 ... 102). They carry no
// addresses: lParam is the number of a command queued inside the process.
enum
{
    WM_DOWNLOAD_HTTP_DONE = 0x0464,
    WM_DOWNLOAD_ADD = 0x0465,
    WM_DOWNLOAD_CONTROL = 0x0466,
};

// What to fetch and where. Filled by the caller, copied by the engine during
// the call.
class FileDownloadSetting
{
public:
    FileDownloadSetting()
        : nDownType(DOWNLOAD_TYPE_SDK), nReserved1(0), nReserved2(0), nGroupId(0), nGroupSize(1),
          bGroupLast(false), nKnownSize(0)
    {
    }

    std::string strUrl;      // also the key of Cancel/Pause/Continue (exact match)
    std::string strSavePath; // full target path; empty: HTTP keeps the body in memory
    int nDownType;           // DOWNLOAD_TYPE_HTTP or DOWNLOAD_TYPE_SDK
    int nReserved1;          // not read: 1 with SDK requests, 0 with HTTP
    int nReserved2;          // not read: 1 with SDK requests, 0 with HTTP
    int nGroupId;            // SDK groups only; 0 = no group
    int nGroupSize;          // parts of the group
    bool bGroupLast;         // this part represents the group in its reports
    int nKnownSize;          // non-zero: the file is already complete with this size

    // A request to the SDK for `url`, saved at `savePath`, in no group.
    static FileDownloadSetting Sdk(std::string url, std::string savePath)
    {
        FileDownloadSetting setting;
        setting.strUrl = std::move(url);
        setting.strSavePath = std::move(savePath);
        setting.nDownType = DOWNLOAD_TYPE_SDK;
        setting.nReserved1 = 1;
        setting.nReserved2 = 1;
        return setting;
    }
    // The same as one part of SDK group `groupId`; `knownSize` non-zero: the
    // file is already complete with that size.
    static FileDownloadSetting SdkGroupPart(std::string url, std::string savePath, int groupId, int groupSize,
                                            bool groupLast, int knownSize)
    {
        FileDownloadSetting setting = Sdk(std::move(url), std::move(savePath));
        setting.nGroupId = groupId;
        setting.nGroupSize = groupSize;
        setting.bGroupLast = groupLast;
        setting.nKnownSize = knownSize;
        return setting;
    }
};

// Progress and result of one task (or of an SDK group). Built by the engine for
// each report and valid only during OnDownloadStatusChanged.
class FileDownloadEvent;
class FileDownloadStatus
{
public:
    FileDownloadStatus()
        : nGroupId(0), bGroupLast(false), nFileSize(0), nCompeteSize(0), fSpeed(0.0f),
          nState(DOWNLOAD_WAITING), pEvent(nullptr)
    {
    }

    int nGroupId;
    bool bGroupLast;
    std::string strUrl;
    std::string strSavePath; // empty in group reports
    int nFileSize;           // total bytes
    int nCompeteSize;        // bytes done
    float fSpeed;            // bytes per millisecond since the task started
    int nState;              // DOWNLOAD_*
    std::string strContent;  // state 2: the HTTP body (no save path) or the saved file's path
    FileDownloadEvent* pEvent; // null in HTTP reports
};

// Receiver of reports. Must outlive its tasks and must not throw.
class FileDownloadEvent
{
public:
    virtual int OnDownloadStatusChanged(const FileDownloadStatus* pStatus) = 0;

protected:
    // Receivers are owned and destroyed by the caller, never through this base.
    ~FileDownloadEvent() = default;
};

class FETCHWORKS_API CFileDownloadManager
{
public:
    CFileDownloadManager& operator=(const CFileDownloadManager&);

    // Queues a request. 0 when it was taken or ignored as a duplicate of a task
    // still queued or running with the same URL; -1 for a null record, when
    // memory ran out, or when the owner thread is gone.
    static int DownloadFile(FileDownloadEvent* pEvent, FileDownloadSetting* pSetting);
    // One SDK group for all URLs, saved in "apkdownload" beside the host program.
    static void DownloadFileEz(FileDownloadEvent* pEvent, std::deque<std::string>& urls);
    // The save path DownloadFileEz gives `url` (group reports carry none);
    // empty when none can be built. Makes no engine.
    static std::string GetDownloadFileEzPath(const std::string& url);
    // Cancels the task with this URL and every other part of its group.
    static int CancelDownloadFile(const char* url);
    static int PauseDownloadFile(const char* url);
    static int ContinueDownloadFile(const char* url);
    // Stops the SDK side and forgets every SDK task; HTTP tasks go on.
    static int Uninit();
    // The default download folder (application data + "\Quenta\"), created when
    // missing; empty while it cannot be determined.
    static const std::string& GetDownloadTempPath();
    static bool HasDownloadLib();
    static void PrepareDownloadLib(FileDownloadEvent* pEvent);
    static void SetDownloadSpeedLimit(unsigned long limit);
    static void SetUploadSpeedLimit(unsigned long limit);
    // How many SDK tasks may run at once.
    static void SetMaxTaskLimit(unsigned long limit);

private:
    static bool bLoaded;
};
