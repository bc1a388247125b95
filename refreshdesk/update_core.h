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
// The downloads, applying the files and finishing the update live in
// update_download.cpp; until they are built, each step there logs that it ran.
#pragma once

#include "common/hub/hub.h"
#include "common/ipc_channel.h"
#include "common/shared_names.h"
#include "refreshdesk/update_list.h"

#include <FileDownloadManager.h>

#include <atlstr.h>

#include <atomic>
#include <list>
#include <memory>
#include <string>

#include "refreshdesk.h"

class TiXmlDocument;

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

    // The download and apply steps (update_download.cpp).
    int QueueRuntimes();
    void StartDownloads();
    LRESULT FinishUpdate();
    void OnPauseDownloads();
    void OnContinueDownloads();
    void AccountDownloadTimeOnRelease();

    // Waits for order event `point` in slices while one of the mutexes exists,
    // at most PeerWaitMs(); true when the point was set.
    bool WaitWhilePeersRun(int point, std::initializer_list<ATL::CStringW> mutexes);
    // A kind-3 text to one peer; a refusal or failure is logged.
    void Send(const ATL::CStringW& text, const wchar_t* peer, int code);
    void SendToMainAndPlayer(const ATL::CStringW& text, int code);
    void SendToAll(const ATL::CStringW& text, int code);
    void WriteSetting(const wchar_t* section, const wchar_t* key, const ATL::CStringW& value);
    // Writes the in-memory list over the stored one (never half-written).
    void SaveList();
    void Log(hub::LogLevel level, const std::wstring& text) const noexcept;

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
    int m_autoStart = 0;           // the bundling edition began the update by itself
    ATL::CStringW m_version;       // the reply's version, sent with statistics events

    // The reply between the update check and the settings step.
    std::unique_ptr<TiXmlDocument> m_reply;
    bool m_replyHasBom = false;
};
