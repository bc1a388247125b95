// CUpdateCore: the update hub (library Refreshdesk), on the hub framework
// (common/hub/hub.h). It runs inside the outside updater program: INIT asks the
// update service which product files are out of date and tells the other
// processes over the bus; other processes steer it through its window's
// messages (quit, begin, pause, continue).
//
// Start-up (INIT, on the UI thread, in this order): paths, the virtualisation
// probe, the wait for the main hub when the main shell or the player runs, the
// settings, the update check and the list, the runtime prerequisites (express
// edition), the count, "Show"/"SetCount", IPC_UPDATE_READY and IPC_SET_COUNT,
// the bundling edition's own start, and the downloads at once when no peer
// runs. Every wait on that thread is bounded (refreshdesk_settings.h).
//
// The downloads and finishing the update live in update_download.cpp,
// applying the files on a thread of their own in update_apply.cpp.
#pragma once

#include "common/hub/hub.h"
#include "common/ipc_channel.h"
#include "common/shared_names.h"
#include "refreshdesk/update_list.h"

#include <FileDownloadManager.h>

#include <atlstr.h>

#include <atomic>
#include <initializer_list>
#include <list>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "refreshdesk.h"

class TiXmlDocument;

namespace refreshdesk
{
// What the apply thread works from: copies, so that the hub may go meanwhile.
struct ApplyJob
{
    std::vector<UpdateFileItem> items; // in list order
    ATL::CStringW version;             // for the statistics
    ATL::CStringW exeDir;              // the host's folder: where unpacked programs run
    ATL::CStringW listPath;
    ATL::CStringW tempUpdateDir;
    int runningPeer = 0;               // non-zero: wait for the main hub's go-ahead
};
} // namespace refreshdesk

// The update hub's command words, in the order of its command table.
#define REFRESHDESK_COMMANDS(X) \
    X(L"INIT", Init)            \
    X(L"DOWNLOADFILE", DownloadFile)

class ATL_NO_VTABLE CUpdateCore
    : public hub::CHubObject<CUpdateCore, IUpdateCore, &IID_IUpdateCore, &DIID__IUpdateCoreEvents,
                             &LIBID_RefreshdeskLib, &CLSID_UpdateCore>,
      public FileDownloadEvent
{
public:
    static constexpr hub::HubSettings kHubSettings = {
        .className = L"CUpdateCore",
        .windowClass = L"Deskshell.UpdateCore",
        .windowTitle = names::kUpdateHubWindowTitle,
        .title = hub::TitleGiven::AtCreation,
        .unknownCommand = S_FALSE,
        .handBackMessage = 0,
        .handBack = hub::HandBack::Concurrent,
        .preTranslate = hub::PreTranslate::None,
        .logging = hub::HubLogging::DebugOutput,
    };

    DECLARE_REGISTRY(CUpdateCore, L"Refreshdesk.UpdateCore.1", L"Refreshdesk.UpdateCore", L"UpdateCore Class",
                     THREADFLAGS_APARTMENT)

    BEGIN_COM_MAP(CUpdateCore)
        COM_INTERFACE_ENTRY(IUpdateCore)
        HUB_COM_MAP_ENTRIES()
    END_COM_MAP()

    BEGIN_HUB_MSG_MAP(CUpdateCore)
        MESSAGE_HANDLER(WM_UPDATE_APPLIED, OnUpdateApplied)
        MESSAGE_HANDLER(WM_ACTIVATE_MAIN_WND, OnActivateMainWnd)
        MESSAGE_HANDLER(WM_UPDATER_QUIT, OnUpdaterQuit)
        MESSAGE_HANDLER(WM_UPDATER_BEGIN, OnUpdaterBegin)
        MESSAGE_HANDLER(WM_UPDATER_PAUSE, OnUpdaterPause)
        MESSAGE_HANDLER(WM_UPDATER_CONTINUE, OnUpdaterContinue)
    END_MSG_MAP()

    CUpdateCore();
    ~CUpdateCore();

    HRESULT FinalConstruct();
    void FinalRelease();

    HUB_COMMAND_LIST(CUpdateCore, REFRESHDESK_COMMANDS)

    // The process-wide update result code (ResultCode in update_list.h), sent
    // with IPC_UPDATE_QUIT; 0 when the library is loaded.
    static int UpdateResult() noexcept { return s_result.load(); }
    static void SetUpdateResult(int code) noexcept { s_result.store(code); }

    // INIT's first step from the host program's full path (INIT passes the
    // process's own): the host's folder, TempUpdate beside it (made and hidden),
    // the update list and ZynConfig.ini.
    void InitPathsFrom(const ATL::CStringW& hostPath);

    // Quits the update: IPC_UPDATE_QUIT with the result code to the three
    // peers, the statistics sent (bounded), then "Quit". Closes nothing; may
    // come more than once.
    void Quit();
    // Asks the main program to quit for the update (WM_QUIT_FOR_UPDATE), waits
    // a bounded time for its process, then starts the main shell beside the
    // host, shown, elevated from Vista on, without waiting.
    void RestartDeskshell();

    // Which peer runs: 1 when the main shell's mutex exists, 2 when the
    // player's does (2 wins); an earlier non-zero answer is kept when neither
    // exists any more.
    int CheckRunningPeers();

    // What INIT found, for the download steps.
    const std::list<refreshdesk::UpdateFileItem>& Items() const noexcept { return m_items; }
    int RunningPeer() const noexcept { return m_runningPeer; }
    int TotalCount() const noexcept { return m_totalCount; }
    const ATL::CStringW& ExeDir() const noexcept { return m_exeDir; }
    const ATL::CStringW& ConfigPath() const noexcept { return m_configPath; }
    const ATL::CStringW& ListPath() const noexcept { return m_listPath; }
    const wchar_t* TempUpdateDir() const noexcept { return m_tempUpdateDir; }
    const ATL::CStringW& Version() const noexcept { return m_version; }

    // FileDownloadEvent: reports of the download engine, on its window's thread.
    int OnDownloadStatusChanged(const FileDownloadStatus* status) override;

    // The digests a fetched file may have: the item's own, or for a runtime
    // installer (which has none of its own) those pinned in the build.
    static std::vector<std::string> AcceptedDigests(const refreshdesk::UpdateFileItem& item);
    static bool IsRuntimeInstaller(const refreshdesk::UpdateFileItem& item) noexcept;
    // Whether the item's file is there with an accepted digest; a file that
    // is there without one is deleted (logged).
    static bool VerifyOrDelete(const refreshdesk::UpdateFileItem& item);

    // The apply thread: the main hub's go-ahead when a peer ran, the files
    // applied, then WM_UPDATE_APPLIED to the hub while it lives.
    static void ApplyThreadProc(hub::HubShared& shared, const refreshdesk::ApplyJob& job);
    // Applies the items in list order: a checked "zip" is unpacked in its own
    // folder and its runFile, when the archive holds it, run hidden and waited
    // for; a checked ".exe" runs elevated with "/q"; other types stay as they
    // are. An item is marked only once applied (a runtime installer never).
    static void ApplyItems(const refreshdesk::ApplyJob& job);
    // Deletes the applied archive unless `keep`, then raises the fileVersion of
    // the first item of the list whose fileName names `localPath` below
    // TempUpdate to its newVersion, and saves the list (never half-written).
    // True when an item was marked and the list saved.
    static bool MarkItemUpdated(const ATL::CStringW& listPath, const ATL::CStringW& tempUpdateDir,
                                const ATL::CStringW& localPath, bool keep);

private:
    // INIT's steps.
    void InitPaths();
    void ProbeVtx();
    void ReadSettings();
    int CheckVersion();
    int ParseUpdateItems();
    void ParseUpdateSetting();
    void ApplyMainVersion(const std::string& mainVerUp, const std::string& customize, TiXmlElement& updateSetting);
    void NotifyUpdateReady();
    void NotifyCount();
    void AutoStartBundled();

    // Message 1049: "UpdateClick" when the update window shows, else DOWNLOADFILE.
    void OnBeginUpdate();

    // The download steps (update_download.cpp).
    int QueueRuntimes();
    void AddRuntime(std::vector<refreshdesk::UpdateFileItem>& runtimes, const wchar_t* folder,
                    const wchar_t* installer);
    void StartDownloads();
    void Fetch(const refreshdesk::UpdateFileItem& item);
    void ReportProgress(const FileDownloadStatus& status);
    const refreshdesk::UpdateFileItem* FindItem(const std::string& url) const;
    void OnFileComplete(const refreshdesk::UpdateFileItem& item);
    int AccumulateDownloadTime();
    void OnPauseDownloads();
    void OnContinueDownloads();
    void CancelTasks();
    // Before the hub goes: its tasks cancelled, the running time kept.
    void ReleaseDownloads();
    void StartApply();
    LRESULT FinishUpdate();

    // Applying one item (update_apply.cpp).
    static void ApplyArchive(const refreshdesk::ApplyJob& job, const refreshdesk::UpdateFileItem& item);
    static void RunInstaller(const refreshdesk::ApplyJob& job, const refreshdesk::UpdateFileItem& item);
    static void RunProgram(const ATL::CStringW& path, const ATL::CStringW& folder);
    static void WaitAndLog(HANDLE process, DWORD boundMs, const ATL::CStringW& path);

    // Waits for order event `point` in slices while one of the mutexes exists,
    // at most `boundMs`; any thread.
    enum class PeerWait
    {
        Signalled,
        PeerEnded,
        TimedOut,
        Failed,
    };
    static PeerWait WaitWhilePeersRun(int point, std::initializer_list<ATL::CStringW> mutexes, DWORD boundMs);
    // A kind-3 text to one peer; a refusal or failure is logged.
    void Send(const ATL::CStringW& text, const wchar_t* peer, int code);
    void SendToMainAndPlayer(const ATL::CStringW& text, int code);
    void SendToAll(const ATL::CStringW& text, int code);
    void WriteSetting(const wchar_t* section, const wchar_t* key, const ATL::CStringW& value);
    // Writes the in-memory list over the stored one (never half-written).
    void SaveList();
    static void Log(hub::LogLevel level, const std::wstring& text) noexcept;

    LRESULT OnUpdateApplied(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnActivateMainWnd(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnUpdaterQuit(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnUpdaterBegin(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnUpdaterPause(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnUpdaterContinue(UINT, WPARAM, LPARAM, BOOL&);

    static std::atomic<int> s_result;

    std::list<refreshdesk::UpdateFileItem> m_items; // the files to fetch, in list order
    int m_runningPeer = 0;         // 1 the main shell runs, 2 the player runs (kept once set)
    ATL::CStringW m_listPath;      // TempUpdate\UpdateFileList.xml
    wchar_t m_tempUpdateDir[MAX_PATH] = {}; // without a trailing backslash
    int m_totalCount = 0;          // items when INIT finished
    std::atomic<int> m_doneCount{0}; // files complete (download engine's thread and the hub's)
    ATL::CStringW m_configPath;    // the host's ZynConfig.ini
    ATL::CStringW m_exeDir;        // the host's folder, with a trailing backslash
    const bool m_processPrepared;  // the test settings' seams, before the bus is joined
    CIpcChannel m_ipc;             // "updatehub": sends only
    int m_serverMgrType = 0;       // the reply's mgrType
    int m_express = 0;             // [Selector] Express
    int m_supportVtx = 0;          // [Setting] IsSupportVTX, after the probe
    ATL::CStringW m_channel;       // [Setting] Channel
    int m_silent = 0;              // the reply's updateMode is 1
    DWORD m_downloadStart = 0;     // tick count when the downloads last started or continued
    int m_downloadStarted = 0;
    bool m_downloadsRunning = false; // between a start or continue and a pause or the end
    std::set<std::string> m_counted; // local paths of the files counted complete
    std::atomic<bool> m_allComplete{false}; // the apply was handed over
    int m_autoStart = 0;           // the bundling edition began the update by itself
    ATL::CStringW m_version;       // the reply's version, sent with statistics events

    // The reply between the update check and the settings step.
    std::unique_ptr<TiXmlDocument> m_reply;
    bool m_replyHasBom = false;
};
