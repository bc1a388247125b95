// CMaindeskCore: the hub object behind the main UI (library Maindesk), on the
// hub framework (common/hub/hub.h).
#pragma once

#include "common/hub/hub.h"
#include "common/logging.h"
#include "common/shared_names.h"
#include "maindesk/shared/shared_commands.h"

#include <atlstr.h>

#include <atomic>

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

class ATL_NO_VTABLE CMaindeskCore
    : public hub::CHubObject<CMaindeskCore, IMaindeskCore, &IID_IMaindeskCore, &DIID__IMaindeskCoreEvents,
                             &LIBID_MaindeskLib, &CLSID_MaindeskCore>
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

    CMaindeskCore();

    HRESULT FinalConstruct();
    void FinalRelease();

    bool OnPreTranslateMessage(const MSG& msg);

    // Fires Notify from any thread: on the hub's thread at once, from a worker
    // through message 6075, one hand-back at a time.
    HRESULT FireNotifyToJs(BSTR name, const VARIANT& param1, const VARIANT& param2) noexcept
    {
        return FireFromAnyThread(name, param1, param2);
    }

    // The one hub object of the process, null when none lives.
    static CMaindeskCore* Instance() noexcept { return s_instance.load(); }
    // Whether Windows is Vista or later, as last stored (chooses the "runas" verb).
    static bool VistaOrLater() noexcept { return s_vistaOrLater.load(); }

    DWORD CreatingThread() const noexcept { return Shared()->OwnerThread(); }
    HWND MainWindow() const noexcept { return m_mainWindow; }
    const CStringW& HostProgramPath() const noexcept { return m_hostPath; }
    const CStringW& ConfigPath() const noexcept { return m_configPath; }
    const CStringW& AppDataFolder() const noexcept { return m_appDataFolder; }
    DWORD StartTick() const noexcept { return m_startTick; }
    // Read at INIT: [Setting] ProVersion, [Selector] mgrtype and Express.
    const CStringW& Version() const noexcept { return m_version; }
    int EngineType() const noexcept { return m_engineType; }
    int ExpressType() const noexcept { return m_expressType; }

    // What the shared commands (maindesk/shared) need of this hub, as it is now.
    maindesk::CommandContext Context() const;

    // Every handler of the list and InitCommandMap.
    HUB_COMMAND_LIST(CMaindeskCore, MAINDESK_COMMANDS)

private:
    static std::atomic<CMaindeskCore*> s_instance;
    static std::atomic<bool> s_vistaOrLater;

    HWND m_mainWindow = nullptr; // the UI's main window, given by INIT
    int m_bossKeyCapture = 0;    // non-zero while the UI records a boss key
    int m_bossKeyVk = -1;
    int m_bossKeyModifiers = 0;
    int m_bossKeyHideArg = 0;    // param2 of the Hide event
    CStringW m_appDataFolder;    // host program path + "..\\..\\AppData"
    CStringW m_configPath;       // host program path + "..\\ZynConfig.ini"
    CStringW m_hostPath;         // the process's executable
    CStringW m_version;          // answer of GETVERSION
    int m_engineType = 0;        // answer of GETCURMODULE
    int m_expressType = 0;       // answer of GETEXPMODULE
    DWORD m_startTick = 0;
};
