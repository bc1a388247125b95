// CMaindeskCore: the hub object behind the main UI (library Maindesk), on the
// hub framework (common/hub/hub.h).
#pragma once

#include "FileDownloadManager.h"
#include "common/handles.h"
#include "common/hub/hub.h"
#include "common/ipc_channel.h"
#include "common/logging.h"
#include "common/module_path.h"
#include "common/shared_names.h"
#include "maindesk/maindesk_hooks.h"
#include "maindesk/maindesk_state.h"
#include "maindesk/pic_download.h"
#include "maindesk/shared/shared_commands.h"
#include "maindesk/url_config.h"
#include "maindesk/vmdata_client.h"

#include <atlstr.h>

#include <json/json.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "maindesk.h"

// The main hub's command words, in the order of its command table, each with
// its member handler. HUB_COMMAND_LIST builds the table from this list once per
// object.
#define MAINDESK_COMMANDS(X)                                      \
    X(L"INIT", Init)                                              \
    X(L"ADDAPP", AddApp)                                          \
    X(L"GETCONFIG", GetConfig)                                    \
    X(L"GETCONFIG_QVVIEW", GetConfigQvView)                       \
    X(L"GETCONFIG_SELECTOR", GetConfigSelector)                   \
    X(L"SETCONFIG", SetConfig)                                    \
    X(L"WRITETOFILE", WriteToFile)                                \
    X(L"GETCURRENTPATH", GetCurrentPath)                          \
    X(L"DOWNLOADEZ", DownloadEz)                                  \
    X(L"CONTINUEDOWNLOAD", ContinueDownload)                      \
    X(L"PAUSEDOWNLOAD", PauseDownload)                            \
    X(L"SETAPPINFO", SetAppInfo)                                  \
    X(L"GETAPPINFO", GetAppInfo)                                  \
    X(L"DELETEAPP", DeleteApp)                                    \
    X(L"GETCURPOSCOLOR", GetCurPosColor)                          \
    X(L"GETLOCALAPKINFO", GetLocalApkInfo)                        \
    X(L"BEGINUPDATE", BeginUpdate)                                \
    X(L"PAUSEUPDATE", PauseUpdate)                                \
    X(L"CONTINUEUPDATE", ContinueUpdate)                          \
    X(L"KILLUPDATEPRO", KillUpdatePro)                            \
    X(L"APPUPDATE", AppUpdate)                                    \
    X(L"GETVERSION", GetVersion)                                  \
    X(L"UNINSTALLREADY", UninstallReady)                          \
    X(L"ISWOW64", IsWow64)                                        \
    X(L"ADDSTAT", AddStat)                                        \
    X(L"FEEDBACK", Feedback)                                      \
    X(L"REGETURL", ReGetUrl)                                      \
    X(L"CHECKAPPRUN", CheckAppRun)                                \
    X(L"DELETEZYNFILE", DeleteZynFile)                            \
    X(L"DELETEZYNFILEDIR", DeleteZynFileDir)                      \
    X(L"UNINSTALLINIT", UninstallInit)                            \
    X(L"CHECKENV", CheckEnv)                                      \
    X(L"RUNFILE", RunFile)                                        \
    X(L"KILLMAINPROC", KillMainProc)                              \
    X(L"OPENURL", OpenUrl)                                        \
    X(L"FINDFILE", FindFile)                                      \
    X(L"ONINITSUCCEEDED", OnInitSucceeded)                        \
    X(L"GETCURMODULE", GetCurModule)                              \
    X(L"GETEXPMODULE", GetExpModule)                              \
    X(L"ACTIVEBRISKO", ActiveBrisko)                              \
    X(L"RESTARTFORUPDATE", RestartForUpdate)                      \
    X(L"RESTARTDESKSHELL", RestartDeskshell)                      \
    X(L"GETIMEI", GetImei)                                        \
    X(L"ISBRISKORUN", IsBriskoRun)                                \
    X(L"SETBRISKORESOLUTION", SetBriskoResolution)                \
    X(L"TRACE", Trace)                                            \
    X(L"GETCURAPKINFO", GetCurApkInfo)                            \
    X(L"STARTFINDMOBILE", StartFindMobile)                        \
    X(L"CANCLEFINDMOBILE", CancleFindMobile)                      \
    X(L"STARTINSTALLTOMOBILE", StartInstallToMobile)              \
    X(L"HASQRCODE", HasQrCode)                                    \
    X(L"BEFOREIMPORT2MOBILEEVENT", BeforeImport2MobileEvent)      \
    X(L"QUERYREGVALUEEZ", QueryRegValueEz)                        \
    X(L"ONREQUESTEXECUTEDLIFE", OnRequestExecuteZOvud)            \
    X(L"RESTART", Restart)                                        \
    X(L"QUIT", Quit)                                              \
    X(L"NOTIFYLOADGAMETOBOX", NotifyLoadGameToBox)                \
    X(L"NOTIFYCHECKEVN", NotifyCheckEvn)                          \
    X(L"NOTIFYINITREADY", NotifyInitReady)                        \
    X(L"NOTIFYLOADGAMETOVM", NotifyLoadGameToVm)                  \
    X(L"NOTIFYSTARTGAME", NotifyStartGame)                        \
    X(L"GETGAMEINIVALUE", GetGameIniValue)                        \
    X(L"SETBOSSKEY", SetBossKey)

// Messages from other programs that the hub window takes and answers 0
// without doing anything.
inline constexpr UINT kMaindeskSilentMessages[] = {1034, 1042, 0x8073, 0x8076, 0x8077, 0x807D};

class ATL_NO_VTABLE CMaindeskCore
    : public hub::CHubObject<CMaindeskCore, IMaindeskCore, &IID_IMaindeskCore, &DIID__IMaindeskCoreEvents,
                             &LIBID_MaindeskLib, &CLSID_MaindeskCore, MaindeskShared>
{
public:
    static constexpr hub::HubSettings kHubSettings = {
        .className = L"CMaindeskCore",
        .windowClass = L"Deskshell.MaindeskCore",
        .windowTitle = names::kMainHubWindowTitle,
        .title = hub::TitleGiven::ByTheHub, // at INIT
        .unknownCommand = S_OK,
        .handBackMessage = hub::WM_FIRE_NOTIFY,
        .handBack = hub::HandBack::OneAtATime,
        .preTranslate = hub::PreTranslate::ResultHandled,
        .logging = hub::HubLogging::ConfigureInFinalConstruct,
    };

    DECLARE_CLASS_LOGGER(CMaindeskCore)
    DECLARE_NO_REGISTRY() // created through the library file only

    BEGIN_COM_MAP(CMaindeskCore)
        COM_INTERFACE_ENTRY(IMaindeskCore)
        HUB_COM_MAP_ENTRIES()
    END_COM_MAP()

    // The hub window's messages: the frame's handlers (hub_messages.cpp,
    // command_line.cpp), the player's (player_commands.cpp), the uninstall and
    // engine ones (uninstall_commands.cpp, engine_shutdown.cpp), the update
    // bridge's, the game files' (1028, 1031 to 1033, 1131), the bundle list's
    // (1052), the phone workers' (0x8078, 0x8079) and the VirtualBox support's
    // (1036, 1037, 1040, 1043, vbox_support.cpp), the guest identity's (1045,
    // guest_identity.cpp). Data-carrying ones come through mailboxes of
    // MaindeskShared.
    BEGIN_HUB_MSG_MAP(CMaindeskCore)
        MESSAGE_HANDLER(WM_ACTIVATE_MAIN_WND, OnActivateMainWnd)
        HUB_MAILBOX_HANDLER(appDownloads, OnQueueAppDownload)
        HUB_MAILBOX_HANDLER(uninstallInfo, OnUninstallInfo)
        MESSAGE_HANDLER(WM_UNINSTALL_OK, OnUninstallOk)
        MESSAGE_HANDLER(WM_STOP_ENGINE, OnStopEngine)
        HUB_MAILBOX_HANDLER(busCallbacks, OnBusCallback)
        MESSAGE_HANDLER(WM_CLOSE_MAIN_WND, OnCloseMainWnd)
        MESSAGE_HANDLER(WM_QUIT_FOR_UPDATE, OnCloseMainWnd)
        MESSAGE_HANDLER(WM_QUIT, OnCloseMainWnd)
        MESSAGE_HANDLER(WM_MAIN_HUB_NOTICE, OnMainHubNotice)
        MESSAGE_HANDLER(WM_COPYDATA, OnCopyData)
        MESSAGE_HANDLER(WM_STARTUP_READY, OnStartupReady)
        MESSAGE_HANDLER(WM_DOWNLOAD_IMEI, OnDownloadImei)
        for (UINT silent : kMaindeskSilentMessages)
            MESSAGE_HANDLER(silent, OnSilentMessage)
        HUB_MAILBOX_HANDLER(installedGames, OnIpcInstallGame)
        HUB_MAILBOX_HANDLER(startedGames, OnIpcStartGame)
        MESSAGE_HANDLER(WM_START_GAME_RESULT, OnReciveStartGameResult)
        MESSAGE_HANDLER(WM_PLAYER_EXIT, OnPlayerExit)
        MESSAGE_HANDLER(WM_HIDE_MAIN, OnHideMain)
        MESSAGE_HANDLER(WM_SET_SHOW_MODULE, OnSetShowModule)
        MESSAGE_HANDLER(WM_HIDE_MAIN_APK, OnHideMainApk)
        MESSAGE_HANDLER(WM_SCREENSHOT_SAVED, OnScreenshotSaved)
        HUB_MAILBOX_HANDLER(iconsComplete, OnAppIconComplete)
        HUB_MAILBOX_HANDLER(apkInstalls, OnApkInstall)
        HUB_MAILBOX_HANDLER(apkUpdates, OnApkUpdate)
        HUB_MAILBOX_HANDLER(apkRuns, OnApkRun)
        MESSAGE_HANDLER(WM_VM_ADD_APK, OnVmAddApk)
        HUB_MAILBOX_HANDLER(editionAppsComplete, OnEditionAppComplete)
        HUB_MAILBOX_HANDLER(phoneSearches, OnFindMobileDone)
        HUB_MAILBOX_HANDLER(phoneInstalls, OnInstallMobileDone)
        MESSAGE_HANDLER(WM_VT_INSTALL_SHOWN, OnVtInstallShown)
        MESSAGE_HANDLER(WM_VT_INSTALL_DONE, OnVtInstallDone)
        MESSAGE_HANDLER(WM_VT_REINSTALL, OnVtReInstall)
        MESSAGE_HANDLER(WM_SHOW_RUNTIME_LIB, OnShowRuntimeLib)
    END_MSG_MAP()

    CMaindeskCore();

    HRESULT FinalConstruct();
    void FinalRelease();

    // The UI thread's messages before the UI engine dispatches them: dropped
    // files, key presses while a boss key is recorded, the boss hot key.
    bool OnPreTranslateMessage(const MSG& msg);

    // Turns a command line (the host's own or a forwarded one) into hub
    // actions: show, quit, run or register an APK.
    void ParseCmdline(const ATL::CStringW& commandLine);

    // The boss key's operations by code: -3 capture on/off, -2 the Hide
    // argument, -1 nothing, any other code a virtual key to register with
    // `value` as modifiers (1 registered or unchanged, 0 failed).
    int SetBossKey(int code, int value);
    // Reads the stored boss key, registers it (Ctrl+F12 when none is stored)
    // and tells the UI. Always 1.
    int RestoreBossKey();

    // Fires Notify from any thread: on the hub's thread at once, from a worker
    // through message 6075, one hand-back at a time.
    HRESULT FireNotifyToJs(BSTR name, const VARIANT& param1, const VARIANT& param2) noexcept
    {
        return FireFromAnyThread(name, param1, param2);
    }

    // Stops the guest engine's processes ([Selector] mgrtype read now): the
    // BlueStacks-based engine's quit tool, or the VirtualBox control tool's
    // "close" and the end of the player, VirtualBox and adb processes. Each
    // step is bounded. Message 1129 and the update bridge use it.
    void StopEngineProcesses();
    // When the BlueStacks-based runtime is installed, runs its quit tool beside
    // the host program, hidden, and waits for it within its bound.
    void RunBstQuitTool();

    // The one hub object of the process, null when none lives.
    static CMaindeskCore* Instance() noexcept { return s_instance.load(); }
    // Whether Windows is Vista or later, as last stored (chooses the "runas" verb).
    static bool VistaOrLater() noexcept { return s_vistaOrLater.load(); }

    DWORD CreatingThread() const noexcept { return Shared()->OwnerThread(); }
    HWND MainWindow() const noexcept { return m_mainWindow; }
    const CStringW& HostProgramPath() const noexcept { return m_hostPath; }
    const CStringW& ConfigPath() const noexcept { return m_configPath; }
    const CStringW& AppDataFolder() const noexcept { return m_appDataFolder; }
    const CStringW& GuestPropPath() const noexcept { return m_guestPropPath; }
    int ShowFlag() const noexcept { return m_showFlag; }
    int StartupMask() const noexcept { return m_startupMask; }
    const std::vector<CStringW>& BundleGameIds() const noexcept { return m_bundleGameIds; }
    int BossKeyVk() const noexcept { return m_bossKeyVk; }
    int BossKeyModifiers() const noexcept { return m_bossKeyModifiers; }
    // The hub's end of the shared-memory bus, peer "zorevo" (null only when it
    // could not be made).
    CIpcChannel* Bus() noexcept { return m_bus.get(); }
    // The slots into the hub's managers (maindesk_hooks.h).
    maindesk::MaindeskHooks& Hooks() noexcept { return m_hooks; }
    DWORD StartTick() const noexcept { return m_startTick; }
    // Read at INIT: [Setting] ProVersion, [Selector] mgrtype and Express.
    const CStringW& Version() const noexcept { return m_version; }
    int EngineType() const noexcept { return m_engineType; }
    int ExpressType() const noexcept { return m_expressType; }
    // [gameinfo] DeskshellShow of the last NOTIFYSTARTGAME's game (255 when it
    // has none; 0 before any).
    int LastDeskFlag() const noexcept { return m_lastDeskFlag; }

    // What the shared commands (maindesk/shared) need of this hub, as it is now.
    maindesk::CommandContext Context() const;

    // The configuration from the configuration-URL service (config_url_commands.cpp),
    // changed on the hub's thread only.
    const maindesk::UrlConfig& UrlConfiguration() const noexcept { return m_urlConfig; }
    // The IMEI service's address, and whether a service run was applied (1).
    const CStringW& ImeiServiceUrl() const noexcept { return m_imeiServiceUrl; }
    int ConfigLoaded() const noexcept { return m_configLoaded; }
    // `hook` runs on the hub's thread each time a configuration was applied:
    // at INIT from the cache and the shipped files, and after each service run.
    void OnConfigApplied(std::function<void()> hook);

    // The hub's download receiver (download_receiver.cpp): the reports of
    // DOWNLOADEZ and of the IMEI request, through the process's forwarder, on
    // this thread. Always 0.
    int OnDownloadStatusChanged(const FileDownloadStatus& status);
    // The IMEI request's address: only the completed report of exactly this
    // address goes to the IMEI hook (once).
    void SetPendingImeiUrl(std::string url) { m_pendingImeiUrl = std::move(url); }

    // Every handler of the list and InitCommandMap.
    HUB_COMMAND_LIST(CMaindeskCore, MAINDESK_COMMANDS)

private:
    static std::atomic<CMaindeskCore*> s_instance;
    static std::atomic<bool> s_vistaOrLater;

    // INIT's steps, in their order (init_command.cpp).
    void MakeCacheFolder();
    void LoadConfigAtInit();
    void PrepareBundleDeskIcons();
    bool RefreshBundleList();
    void RequestGameScript(const CStringW& gameId);
    void ReadPaths();
    void ConnectPlayerLink();
    void RegisterAtStart();
    void ListenOnBus();
    void StartConfigUrlRequest();
    void StoreWindowsVersion();
    void ReadVersion();
    void ReadEngineSettings();
    void ReadShowFlag();
    void ReportStart();
    void MakeAppDataFolder();
    void ConnectUpdateBridge();
    void CheckProcessor();
    void TitleHubWindow();
    void AcceptDroppedFiles();
    void SignalMainHubReady();
    void ApplyStartSwitches();
    void KeepMainWindow(const VARIANT& param1);

    // FinalConstruct: typecrate.dll beside the host program, one use per hub.
    void LoadDependDlls();
    // The managers' slots and configuration hooks, in FinalConstruct.
    void WireManagers();
    void WireAppDownloads();

    // The VirtualBox support and the driver step (vbox_support.cpp).
    void StartVBoxInstaller();
    static void RunVBoxInstaller(MaindeskShared& shared, const CStringW& zip, const CStringW& installer);
    static common::unique_handle FindInstallerProcess(MaindeskShared& shared, const wchar_t* name);
    void StartZOvud(std::shared_ptr<common::unique_hfile> held);
    LRESULT OnVtInstallShown(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnVtInstallDone(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnVtReInstall(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnShowRuntimeLib(UINT, WPARAM, LPARAM, BOOL&);
    // The download receiver's cases (download_receiver.cpp).
    void FireDriverProgress(float fraction, int state);
    void OnDriverPackageComplete(const std::string& url);
    void OnConfigScript(const std::string& content);
    void OnImeiReply(const std::string& content);
    // The guest identity (guest_identity.cpp): 1045 and the IMEI reply.
    LRESULT OnDownloadImei(UINT, WPARAM, LPARAM, BOOL&);
    void StoreImeiReply(const std::string& body);

    // The configuration-URL service (config_url_commands.cpp).
    maindesk::ConfigFiles ConfigFilesNow() const;
    static void RequestConfigURL(MaindeskShared& shared, CMaindeskCore* hub, const maindesk::ConfigFiles& files,
                                 const CStringW& service, const CStringW& checksum);
    void ApplyConfigReply(const Json::Value& document);
    int MergeTabLayout(const maindesk::TabLayout& layout, bool takeVersion);
    void FireSetUrl();
    void FireInitLayout();
    void RunConfigAppliedHooks();

    // The hub window's handlers (hub_messages.cpp).
    LRESULT OnActivateMainWnd(UINT, WPARAM, LPARAM, BOOL&);
    void OnQueueAppDownload(QueuedAppDownload& item);
    LRESULT OnCloseMainWnd(UINT, WPARAM wParam, LPARAM, BOOL&);
    LRESULT OnMainHubNotice(UINT, WPARAM, LPARAM lParam, BOOL&);
    LRESULT OnCopyData(UINT, WPARAM, LPARAM lParam, BOOL&);
    LRESULT OnStartupReady(UINT, WPARAM wParam, LPARAM, BOOL&);
    LRESULT OnSilentMessage(UINT, WPARAM, LPARAM, BOOL&) { return 0; }
    // The uninstall commands' pieces (uninstall_commands.cpp).
    void OnUninstallInfo(UninstallInfoText& item);
    LRESULT OnUninstallOk(UINT, WPARAM, LPARAM, BOOL&);
    // engine_shutdown.cpp, update_bridge.cpp.
    LRESULT OnStopEngine(UINT, WPARAM, LPARAM, BOOL&);
    void OnBusCallback(BusCallback& item);
    CStringW UninstallRoot() const;
    CStringW ProductPathFor(const CStringW& name) const;

    // The player's side (player_commands.cpp).
    void DetachPlayerLink();
    int ReadDeskFlag(const CStringW& package) const;
    void OnIpcInstallGame(PlayerGameReport& report);
    void OnIpcStartGame(PlayerGameReport& report);
    LRESULT OnReciveStartGameResult(UINT, WPARAM wParam, LPARAM, BOOL&);
    LRESULT OnPlayerExit(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnHideMain(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnSetShowModule(UINT, WPARAM wParam, LPARAM, BOOL&);
    LRESULT OnHideMainApk(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnScreenshotSaved(UINT, WPARAM, LPARAM, BOOL&);

    // The game messages (game_file_commands.cpp).
    void OnAppIconComplete(AppIconComplete& item);
    void OnApkInstall(ApkReport& report);
    void OnApkUpdate(ApkReport& report);
    void OnApkRun(ApkReport& report);
    LRESULT OnVmAddApk(UINT, WPARAM, LPARAM, BOOL&);

    // The bundle list's games (product_registration.cpp).
    void OnEditionAppComplete(EditionAppComplete& item);
    // The phone workers' results (phone_commands.cpp).
    void OnFindMobileDone(PhoneSearchDone& item);
    void OnInstallMobileDone(PhoneInstallDone& item);

    // PreTranslateMessage's cases (hub_messages.cpp, boss_key.cpp).
    void OnDropFiles(HDROP drop);
    void ReportBossKeyPress(WPARAM virtualKey);
    void ToggleBossKey();
    // Boss key registration and release (boss_key.cpp).
    int RegisterBossKey(int virtualKey, int modifiers);
    void ReleaseBossKey();

    // The host program's path combined with `relative` ("..\\name": beside it).
    CStringW HostRelative(const wchar_t* relative) const { return common::CombinePath(m_hostPath, relative); }
    // Fires Notify on the hub's thread.
    void Fire(const wchar_t* name, const VARIANT& param1 = hub::EmptyArg(), const VARIANT& param2 = hub::EmptyArg());

    HWND m_mainWindow = nullptr; // the UI's main window, given by INIT
    int m_bossKeyCapture = 0;    // non-zero while the UI records a boss key
    int m_bossKeyVk = -1;
    int m_bossKeyModifiers = 0;
    int m_bossKeyHideArg = 0;    // param2 of the Hide event
    ATOM m_bossKeyAtom = 0;      // the hot key's id, added once per hub
    CStringW m_appDataFolder;    // host program path + "..\\..\\AppData"
    CStringW m_configPath;       // host program path + "..\\ZynConfig.ini"
    CStringW m_guestPropPath;    // the host program's folder + "AndroidProp.ini"
    CStringW m_hostPath;         // the process's executable
    CStringW m_initAppDataFolder; // the AppData folder as INIT computed and made it
    CStringW m_version;          // answer of GETVERSION
    int m_engineType = 0;        // answer of GETCURMODULE
    int m_expressType = 0;       // answer of GETEXPMODULE
    int m_showFlag = 0;          // 1 show the UI, 0 hidden start
    std::vector<CStringW> m_bundleGameIds; // the bundle list's games (INIT step 3)
    int m_startupMask = 0;       // bits of message 1051; only grows
    bool m_startupBitPosted = false; // INIT posted 1051 with bit 2
    int m_lastDeskFlag = 0;      // the last started game's DeskshellShow
    std::unique_ptr<CIpcChannel> m_bus; // peer "zorevo", from FinalConstruct on
    maindesk::MaindeskHooks m_hooks;
    maindesk::VmDataClientUse m_agentClientUse; // the last hub stops a started client
    DWORD m_startTick = 0;
    bool m_typecrateUse = false; // this hub holds one use of typecrate.dll
    CStringW m_imeiServiceUrl;
    int m_configLoaded = 0;
    maindesk::UrlConfig m_urlConfig;
    // Made once per hub and never freed: the download engine keeps its address.
    maindesk::CPicDownload* m_picDownload = nullptr;
    std::vector<std::function<void()>> m_configAppliedHooks;
    // The running phone search (0 when none) and the last one started: only the
    // running search's result is reported.
    unsigned m_phoneSearch = 0;
    unsigned m_lastPhoneSearch = 0;
    // The import-to-phone configuration's folder, found at its first use.
    CStringW m_toolFolder;
    std::string m_pendingImeiUrl; // the IMEI request awaiting its reply
};
