// Names and numbers that separately built programs must agree on: window
// titles, window messages, bus peers and codes, named events and mutexes,
// command-line switches, file, section and key names. The two ends of each name
// are built in different places and a mismatch fails silently, so this header
// is the only place where they are written out; code and stand-ins include it.
//
// It needs only <windows.h> types, so the stand-ins under platform/ use it too.
// Names that the design documents give (WM_..., IPC_...) stay global, like
// Windows' own message identifiers; every other name lives in `names`.
//
// To add a name: put it in the section it belongs to (or a new section with a
// heading comment), say who sends or writes it and who receives or reads it.
#pragma once

#include <windows.h>

// VirtualBox's client class id, the product's guest machine ids and the
// install key: Guestctl, the client and the stand-in share them.
#include "common/vbox_names.h"

// ---------------------------------------------------------------------------
// Window messages between processes (wParam 0 and lParam 0 unless noted).
// ---------------------------------------------------------------------------

// To the main hub's, the installer hub's or the player's window: bring the UI to
// the front. Also the main hub's own boss-key toggle.
inline constexpr UINT WM_ACTIVATE_MAIN_WND = 1026;
// To the main hub's window: close the main GUI (installer, update and uninstall
// hubs, Sparkgate, the report shell).
inline constexpr UINT WM_CLOSE_MAIN_WND = 1030;
// To the main hub's window from the update hub before it restarts the main
// program (wParam 1).
inline constexpr UINT WM_QUIT_FOR_UPDATE = 1046;
// Posted to the update hub's window: the updater quits.
inline constexpr UINT WM_UPDATER_QUIT = 1047;
// Posted to the update hub's window: fire UpdateClick and start the file download.
inline constexpr UINT WM_UPDATER_BEGIN = 1049;
// Posted to the update hub's window: cancel the runtime downloads.
inline constexpr UINT WM_UPDATER_PAUSE = 1050;
// Posted to the update hub's window: start the runtime downloads.
inline constexpr UINT WM_UPDATER_CONTINUE = 1051;
// The same number on the main hub's own window: the start-up mask message that
// the main UI's ONINITSUCCEEDED posts. Different window, different meaning.
inline constexpr UINT WM_STARTUP_READY = 1051;
// To the main hub's window from outside programs: with lParam 1 or 2 the hub
// sets order event kOrderMainHubNotice.
inline constexpr UINT WM_MAIN_HUB_NOTICE = 1041;
// To the main hub's window in uninstall mode (kMainHubUninstallWindowTitle),
// from its driver-removal thread once msiexec ended: the event UninstallOK.
inline constexpr UINT WM_UNINSTALL_OK = 1039;
// To the main hub's window from outside programs: stop the guest engine's
// processes (answered once they are stopped).
inline constexpr UINT WM_STOP_ENGINE = 1129;
// Sent by the main hub's QUIT to the player's window: the player closes.
inline constexpr UINT WM_PLAYER_QUIT = 1132;
// Posted by the main hub's boss key to the player's window: wParam 0 the main
// UI was hidden, 1 it was brought back.
inline constexpr UINT WM_BOSSKEY_STATE = 1133;

// To the main hub's window from the player's side and other outside programs
// (the main hub's own "-apk" sends 1054 too). Answered 0.
inline constexpr UINT WM_PLAYER_EXIT = 1035;       // the player ended: QVExit, maybe Quit
inline constexpr UINT WM_HIDE_MAIN = 1044;         // the event Hide
inline constexpr UINT WM_SET_SHOW_MODULE = 1053;   // wParam 1: mark the hub window (kShowModuleProperty)
inline constexpr UINT WM_HIDE_MAIN_APK = 1054;     // the event Hide with 2: "-apk" found no player program
inline constexpr UINT WM_SCREENSHOT_SAVED = 1130;  // the event SetTrayTip
inline constexpr UINT WM_START_GAME_RESULT = 0x807B; // from the player: wParam 1 the game started
// To the main hub's window from outside programs: the events OnVTReInstall
// (VirtualBox is to be installed again) and ShowRunTimeLibWnd. Answered 0.
inline constexpr UINT WM_VT_REINSTALL = 1040;
inline constexpr UINT WM_SHOW_RUNTIME_LIB = 1043;
// To the main hub's window from any program: fetch the guest's identity from
// the IMEI service (answered 0 when the download engine took the request).
// Nothing in the system sends it.
inline constexpr UINT WM_DOWNLOAD_IMEI = 1045;

// The installer hub's window. Its install thread sends 1027, 1028 and 1031 and
// its bus handlers post 1032 and 1033; another process sends 0x83ED.
inline constexpr UINT WM_SETUP_PROGRESS = 1027;      // wParam: the progress, 0 to 1000
inline constexpr UINT WM_SETUP_FINISHED = 1028;      // the installation ended
inline constexpr UINT WM_SETUP_TEXT = 1031;          // a status text for the UI
inline constexpr UINT WM_SETUP_PEER_TEXT = 1032;     // a bus peer's status text
inline constexpr UINT WM_SETUP_NEED_RESTART = 1033;  // Windows must restart
inline constexpr UINT WM_SETUP_QUIT = 0x83ED;        // the installer UI quits
// The update hub's window: its apply thread posts it when the files are applied.
inline constexpr UINT WM_UPDATE_APPLIED = 1025;
// Posted by the guest machine hub to the player's window after a game's install
// or start (wParam: names::kShowVmContent...).
inline constexpr UINT WM_SHOW_VM_CONTENT = 1127;
// The game library hub's window: any process may post it after filling the drop
// folder (common::DropFolderPath()), and the hub empties the folder again.
// Nothing in the system sends it.
inline constexpr UINT WM_RESCAN_DROP_FOLDER = 0x807F;

// ---------------------------------------------------------------------------
// Shared-memory bus: codes (the receiver's thread message is code + 5000).
// Every message that the system's programs send is a kind-3 text.
// ---------------------------------------------------------------------------

// To "zynsetup" (installer hub): a text that becomes its event UpdateStr; the
// installer also sends its install folder to "zynbander" with this code.
inline constexpr int IPC_SETUP_TEXT = 0;
// To "zynsetup": the event NeedReStart.
inline constexpr int IPC_SETUP_NEED_RESTART = 1;
// To "zorevo": a text that the main hub only logs.
inline constexpr int IPC_START_APK = 0x1000;
// From "updatehub" to "zorevo", "moonreel", "riduvedoz" (in this order) unless
// noted "first two" (then to "zorevo" and "moonreel" only).
inline constexpr int IPC_UPDATE_READY = 0x2000;      // empty text
inline constexpr int IPC_SET_COUNT = 0x2001;         // number of files, "%d"
inline constexpr int IPC_SET_UPDATE_INFO = 0x2003;   // "%d|%d|%d|%f": percent, done, total, speed
inline constexpr int IPC_FILE_COMPLETE = 0x2004;     // empty text
inline constexpr int IPC_ALL_FILE_COMPLETE = 0x2005; // empty text
inline constexpr int IPC_UPDATE_SET_URL = 0x2006;    // first two: a download URL
inline constexpr int IPC_UPDATE_SET_NEWS = 0x2007;   // first two: a news text
inline constexpr int IPC_UPDATE_FINISH = 0x2008;     // empty text
inline constexpr int IPC_SET_MGR_TYPE = 0x2009;      // first two: engine type, decimal
inline constexpr int IPC_UPDATE_QUIT = 0x2010;       // "%d"
inline constexpr int IPC_UPDATE_SET_SILENT = 0x2011; // first two: update-mode text
// To "riduvedoz" (no receiver in the system): download or install status text.
inline constexpr int IPC_PLUGIN_STATUS = 0x3001;
// To "riduvedoz": download percent, "%d".
inline constexpr int IPC_PLUGIN_PERCENT = 0x3002;

namespace names
{

// ---------------------------------------------------------------------------
// Shared-memory bus objects, local to the logon. The release event and the two
// mutexes are the mapping's name followed by their suffix; the backing file lies
// in the temporary folder.
// ---------------------------------------------------------------------------

inline constexpr wchar_t kBusMappingName[] = L"{5B8F95B9-7492-443d-B10B-24DAE51CE746}";
inline constexpr wchar_t kBusBackingFileName[] = L"ProTmpFile";
// The shared auto-reset event a receiver sets when it has handled a message.
inline constexpr wchar_t kBusReleaseEventSuffix[] = L"EVENT";
// Held by a sender of this system from writing its slot until the release, so
// one message is in flight at a time.
inline constexpr wchar_t kBusSendMutexSuffix[] = L"SEND";
// Held around a peer's registration in the mapping's header.
inline constexpr wchar_t kBusRegisterMutexSuffix[] = L"REG";
// The receiver's thread message is the code plus this.
inline constexpr int kBusMessageOffset = 5000;

// The update codes IPC_UPDATE_READY ... IPC_UPDATE_SET_SILENT come only from
// kPeerUpdateHub; their receivers register them with that expected sender.
inline constexpr int kUpdateCodeFirst = IPC_UPDATE_READY;
inline constexpr int kUpdateCodeLast = IPC_UPDATE_SET_SILENT;
// Texts of the update codes, as the main hub passes them on unchanged.
inline constexpr wchar_t kUpdateNumberFormat[] = L"%d";         // IPC_SET_COUNT, IPC_UPDATE_QUIT
inline constexpr wchar_t kUpdateInfoFormat[] = L"%d|%d|%d|%f";  // IPC_SET_UPDATE_INFO

} // namespace names

namespace names
{

// ---------------------------------------------------------------------------
// Window titles of the hub windows (message-only windows found by FindWindowW).
// ---------------------------------------------------------------------------

inline constexpr wchar_t kMainHubWindowTitle[] = L"{35DBF94F-5929-49b0-8FD3-E176CD30F978}";
// The main hub in uninstall mode (after UNINSTALLINIT); the driver-removal
// thread reports only to this title.
inline constexpr wchar_t kMainHubUninstallWindowTitle[] = L"{35DBF94F-5929-49b0-8FD3-E176CD30F979}";
inline constexpr wchar_t kUpdateHubWindowTitle[] = L"{B7FB80D5-DE86-42e4-8D74-F510EA8EA9BA}";
inline constexpr wchar_t kGameLibraryWindowTitle[] = L"{97C20F3A-1893-48d7-A802-83B5EE31702B}";
inline constexpr wchar_t kInstallerHubWindowTitle[] = L"{ED688B19-48E5-42f4-8EDD-91E954D590E1}";
// Given at the environment hub's INIT.
inline constexpr wchar_t kEnvironmentHubWindowTitle[] = L"{41C3D2F1-77FD-4404-A707-452026C57115}";
inline constexpr wchar_t kUninstallHubWindowTitle[] = L"sdsfdsfafda";
// Given at creation. The game library hub loads the guest machine hub into its
// own process only when no window bears this title.
inline constexpr wchar_t kGuestHubWindowTitle[] = L"{C91B2871-3D2B-4658-8EF8-E49A7DD9987A}";

// The game player's window (the player lies outside the system): the guest
// machine hub posts WM_SHOW_VM_CONTENT to it, with one of these as wParam.
inline constexpr wchar_t kPlayerWindowTitle[] = L"{10E2EDB7-E932-47a8-A66A-A1EB58C04708}";
inline constexpr WPARAM kShowVmContentGameRuns = 0;       // the game was started
inline constexpr WPARAM kShowVmContentStartFailed = 2;    // starting the game failed
inline constexpr WPARAM kShowVmContentInstallFailed = 3;  // installing the game failed

// The player window's property that holds the handle of its visible (guest
// screen) window; the main hub's boss key reads it.
inline constexpr wchar_t kPlayerViewProperty[] = L"PROP_BRISKO_HWND";
// The player window's property that holds, as its handle value, the engine type
// the player runs ([Selector] mgrtype); a window without it counts as 0.
inline constexpr wchar_t kPlayerEngineProperty[] = L"MgrType";
// The main hub window's property that WM_SET_SHOW_MODULE sets: the show flag
// plus 256, as the handle value.
inline constexpr wchar_t kShowModuleProperty[] = L"ShowModule";

// Peerlink peers (numbered): the main hub's player link talks to the player.
inline constexpr LONG kPeerIdMainHub = 400;
inline constexpr LONG kPeerIdPlayer = 300;
// The guest machine hub's BlueStacks-based engine is peer 101 and listens to
// the runtime's peers 101, 102 (the player GamepaneBst) and 103. The player
// sends it BEN-encoded Typecrate maps: the integer kBstRecordCommand and, for
// kBstStatusCommand, the status word under "updateVmStatus" and "pkg_name".
inline constexpr LONG kPeerIdGuestHub = 101;
inline constexpr LONG kPeerIdBstPlayer = 102;
inline constexpr LONG kPeerIdBstOther = 103;
inline constexpr LONG kBstPeerTargets[] = {kPeerIdGuestHub, kPeerIdBstPlayer, kPeerIdBstOther};
inline constexpr char kBstRecordCommand[] = "CmdID";
inline constexpr LONG kBstStatusCommand = 10001;

// A game's own settings, which the player keeps in
// <product root>\ZynDesk\<package>\gameinfo.ini: [gameinfo] DeskshellShow 1
// keeps a hidden main UI when the player ends.
inline constexpr wchar_t kGameSettingsFolder[] = L"ZynDesk";
inline constexpr wchar_t kGameInfoIni[] = L"gameinfo.ini";
inline constexpr wchar_t kSectionGameInfo[] = L"gameinfo";
inline constexpr wchar_t kKeyDeskshellShow[] = L"DeskshellShow";

// The main hub's boss key: the text of the global atom that is the id of its
// hot key (RegisterHotKey on the main hub's window).
inline constexpr wchar_t kBossKeyAtomName[] = L"DeskshellHotKey_BossKey";

// ---------------------------------------------------------------------------
// Shared-memory bus peers (at most 11 characters each).
// ---------------------------------------------------------------------------

inline constexpr wchar_t kPeerMainHub[] = L"zorevo";        // the main hub
inline constexpr wchar_t kPeerUpdateHub[] = L"updatehub";   // the update hub
inline constexpr wchar_t kPeerPlayer[] = L"moonreel";       // the game player
inline constexpr wchar_t kPeerRiduvedoz[] = L"riduvedoz";   // addressed, never registered
inline constexpr wchar_t kPeerInstaller[] = L"zynsetup";    // the installer hub
inline constexpr wchar_t kPeerZynbander[] = L"zynbander";   // addressed, never registered
inline constexpr wchar_t kPeerStarter[] = L"sparkgate";     // the starter
// The sender of kUpdateCodeFirst ... kUpdateCodeLast.
inline constexpr const wchar_t* kUpdateCodesSender = kPeerUpdateHub;

// ---------------------------------------------------------------------------
// Start-up order events: kOrderEventPrefix followed by the id in decimal
// ("%s%d"), manual-reset, local to the logon.
// ---------------------------------------------------------------------------

inline constexpr wchar_t kOrderEventPrefix[] = L"EVENTORDER_EVENTID_";
// The installer hub waits for it before unpacking; nothing sets it.
inline constexpr int kOrderInstallerMayUnpack = 32;
// The installer hub sets it when it passes that point and on CANCEL; nobody waits.
inline constexpr int kOrderInstallerUnpacking = 300;
// The main hub's update bridge has registered its bus handlers; the update hub
// waits for it before its first bus message to the main hub or the player.
inline constexpr int kOrderUpdateBridgeReady = 8192;
// The main hub is initialised and its window bears its title; the update hub
// waits for it at INIT when the main shell or the player runs.
inline constexpr int kOrderMainHubReady = 12288;
// The main hub got its window message 1041 with lParam 1 or 2; nobody waits.
inline constexpr int kOrderMainHubNotice = 12289;
// The main hub's RESTARTFORUPDATE ran; nobody waits.
inline constexpr int kOrderRestartForUpdate = 12291;
// The main hub has seen IPC_ALL_FILE_COMPLETE and shut the engine down; the
// update hub waits for it before it applies the update.
inline constexpr int kOrderUpdateDownloaded = 12292;

// ---------------------------------------------------------------------------
// Named mutexes.
// ---------------------------------------------------------------------------

// The main shell's single-instance mutex.
inline constexpr wchar_t kMainShellMutex[] = L"{024698B3-AB1C-456a-B7EC-DBC0FF0702DD}";
// The report shell's and the installer shell's single-instance mutexes.
inline constexpr wchar_t kFeedbackshellMutex[] = L"{8E6EF6F7-A240-4976-BADB-A568E4CEF832}";
inline constexpr wchar_t kInstallshellMutex[] = L"{58967C68-E4C4-47ce-BDB5-A08ACE7A9A21}";
// The game player's single-instance mutex; the update hub sends to "moonreel"
// only while it exists.
inline constexpr wchar_t kPlayerMutex[] = L"{60CE9D78-FE27-4d26-8081-DB06F542ABD6}";
// The starter's player start: one at a time.
inline constexpr wchar_t kStarterMutex[] = L"{EE967F31-F843-4bde-8B30-5F858A6D89F4}";
// The uninstaller's first stage: one at a time.
inline constexpr wchar_t kUninstallerMutex[] = L"{4AB9B5A4-570C-4032-A1DF-39B5ACB9A09B}";
// The virtualisation probe's, held for a whole run; a second probe waits for
// the first one's answer in ZynConfig.ini instead.
inline constexpr wchar_t kVtprobeMutex[] = L"DetectMainFromVtprobeLib";
// The VirtualBox control tool's single-instance mutex, held for a whole run; a
// second run waits for it (within a bound) before it runs its own verb.
inline constexpr wchar_t kGuestctlMutex[] = L"RepairQvVm";
// The statistics reporter of one module per logon holds it for its process's
// life: that reporter owns the server token and sends the heartbeat.
inline constexpr wchar_t kStatOwnerMutex[] = L"CStatMgrReport";
// Held by the child-process runner of every module in one process while it
// makes a pipe end inheritable and starts a child, so no other runner's child
// inherits it. Followed by the process id in decimal ("%s%lu"): the lock is
// per process, shared by each module's copy of the library.
inline constexpr wchar_t kChildStartLockPrefix[] = L"Local\\DeskshellChildStart.";

// ---------------------------------------------------------------------------
// The VirtualBox control tool: programs, verbs (compared without case), the
// message for a missing verb, and exit codes as GetExitCodeProcess reports them.
// ---------------------------------------------------------------------------

inline constexpr wchar_t kGuestctlX86Exe[] = L"GuestctlX86.exe";
inline constexpr wchar_t kGuestctlX64Exe[] = L"GuestctlX64.exe"; // started on 64-bit Windows
inline constexpr wchar_t kGuestctlVerbCheck[] = L"check";
inline constexpr wchar_t kGuestctlVerbStart[] = L"start";
inline constexpr wchar_t kGuestctlVerbClose[] = L"close";
inline constexpr wchar_t kGuestctlVerbCheckAndStart[] = L"check&start";
inline constexpr wchar_t kGuestctlVerbRepair[] = L"repair";
inline constexpr wchar_t kGuestctlVerbUnlock[] = L"unlock";
inline constexpr wchar_t kGuestctlVerbReset[] = L"reset";
inline constexpr wchar_t kGuestctlVerbCheckRun[] = L"checkrun";
inline constexpr wchar_t kGuestctlVerbRepairHdd[] = L"repairhd";
inline constexpr wchar_t kGuestctlVerbCloneHdd[] = L"clonehdd";
inline constexpr wchar_t kGuestctlVerbHelp[] = L"help";
inline constexpr wchar_t kGuestctlVerbHelpShort[] = L"-h";
inline constexpr wchar_t kGuestctlParamError[] = L"szParam Error";
inline constexpr DWORD kGuestctlExitSuccess = 0;
// The tool returns -1; callers compare the DWORD exit code with this value.
inline constexpr DWORD kGuestctlExitFailure = 0xFFFFFFFF;
// Tests only: set in the tool's environment, it shortens the tool's waits (the
// mutex, the launch and power-down bounds, the service retries, the pauses after
// a power-down), never lengthens them: "name=ms;..." (guestctl/timing.h).
inline constexpr wchar_t kGuestctlTimingEnv[] = L"GUESTCTL_TEST_TIMING";

// ---------------------------------------------------------------------------
// Programs that the product ends by executable name (CProcessMgr), and the
// exit codes it gives the processes it ends itself.
// ---------------------------------------------------------------------------

inline constexpr wchar_t kPlayerExe[] = L"Gamepane.exe";
inline constexpr wchar_t kVBoxHeadlessExe[] = L"VBoxHeadless.exe";
inline constexpr wchar_t kVBoxNetDhcpExe[] = L"VBoxNetDHCP.exe";
// VBoxSVC.exe is vboxcom::kServiceProgram.
inline constexpr wchar_t kVBoxManageExe[] = L"VBoxManage.exe";
inline constexpr wchar_t kAdbExe[] = L"adb.exe";

// A command that the child-process runner ends when it is closed, and a probe
// that RunHiddenAndWait ends at its bound.
inline constexpr UINT kExitCodeEndedByRunner = 123;
// A process ended by CProcessMgr (by name, or every adb process).
inline constexpr UINT kExitCodeEndedByName = 0;
// A process ended by KillProcessByPath.
inline constexpr UINT kExitCodeEndedByPath = 85;

// ---------------------------------------------------------------------------
// Command-line switches between programs.
// ---------------------------------------------------------------------------

// The main shell, beside the updater (the update hub restarts it).
inline constexpr wchar_t kMainShellExe[] = L"Deskshell.exe";
// The virtualisation probe, beside the hubs that run it.
inline constexpr wchar_t kVtprobeExe[] = L"Vtprobe.exe";
// Sparkgate "-restart" <program path> <window title>.
inline constexpr wchar_t kStarterRestartSwitch[] = L"-restart";
// Sparkgate "-update" <any> <process id>: the updater hands the update over.
inline constexpr wchar_t kStarterUpdateSwitch[] = L"-update";
// The starter, beside the hubs.
inline constexpr wchar_t kStarterExe[] = L"Sparkgate.exe";
// The main shell's hidden start: the UI is not shown (compared exactly).
inline constexpr wchar_t kMainShellHiddenSwitch[] = L"-ha";
// Removalshell's second stage "-u" <folder> <process id>.
inline constexpr wchar_t kUninstallerStageSwitch[] = L"-u";
// Installshell (read by the installer hub): silent install, the install folder
// as the next argument, start the main program afterwards (either form), and
// do not wait for the package.
inline constexpr wchar_t kInstallerSilentSwitch[] = L"-hs";
inline constexpr wchar_t kInstallerFolderSwitch[] = L"-ps";
inline constexpr wchar_t kInstallerStartAfterSwitch[] = L"-a";
inline constexpr wchar_t kInstallerStartAfterAltSwitch[] = L"-ha";
inline constexpr wchar_t kInstallerNoPackageWaitSwitch[] = L"-d";
// Deskshell (read by the environment hub): start hidden; show only the normal
// check items. The desktop shortcuts of the drop folder start Deskshell hidden
// with the same switch.
inline constexpr wchar_t kEnvironmentHiddenSwitch[] = L"-h";
inline constexpr wchar_t kEnvironmentOnlyNormalSwitch[] = L"-soa";
// Removalshell (read by the uninstall hub's INIT).
inline constexpr wchar_t kUninstallerHiddenSwitch[] = L"-hu";
// Deskshell (read by the game library hub, compared without case; the main hub
// and the starter take "-rapk" too): the next argument is a game target (a game id, a package
// name, an address or an APK path) to fetch or start, or a local APK to import.
inline constexpr wchar_t kGameTargetSwitch[] = L"-rapk";
inline constexpr wchar_t kLocalApkSwitch[] = L"-lapk";
// The arguments every desktop shortcut of the product starts with
// (CSysUtil::CreateShortcut writes them; the main shell reads them).
inline constexpr wchar_t kShortcutStartTypeDesktop[] = L"-starttype desktop";
// Behind them on a drop-folder game's shortcut: start hidden and run the game
// named next (quoted).
inline constexpr wchar_t kShortcutRunApkSwitches[] = L"-h -rapk";
// Behind them on the bundling edition's desktop shortcut, with the leading
// blank the main shell has always been given: the bundle's game, or none.
inline constexpr wchar_t kShortcutBundleApkFormat[] = L" -apk %s";
inline constexpr wchar_t kShortcutBundleApkFallback[] = L" -apk";
// The drop folder below the user's application-data folder: other programs (the
// web page plug-in above all) leave game markers, APK files and icons there; the
// game library hub empties it at INIT and on WM_RESCAN_DROP_FOLDER, and the main
// hub reads PreDeal.ini in it. common::DropFolderPath() gives the whole path.
inline constexpr wchar_t kDropFolderInAppData[] = L"\\Brisko\\Downloader\\";

// ---------------------------------------------------------------------------
// Guest identity, per-game files, QR codes, URL protocol.
// ---------------------------------------------------------------------------

// Lies next to the host program (not next to the module).
inline constexpr wchar_t kAndroidPropIni[] = L"AndroidProp.ini";
inline constexpr wchar_t kAndroidPropSection[] = L"prop";
inline constexpr wchar_t kAndroidPropDeviceId[] = L"brisko.gsm.deviceid";
// Paths relative to the product folder of the guest's launch image and custom
// configuration file, which the guest machine hub moves into the guest's shared
// folder.
inline constexpr wchar_t kAndroidPropBgImg[] = L"brisko.bgImg";
inline constexpr wchar_t kAndroidPropAppConfig[] = L"brisko.app_config";
// Section of the per-game information file {product root}\AppData\{key}\{key}.ini,
// where the key is the game's package name for every game the game library hub
// adds. The game library hub writes it; the guest machine and main hubs read it.
inline constexpr wchar_t kAppInfoSection[] = L"AppInfo";
// Its keys. Every value is text, integers in decimal.
inline constexpr wchar_t kAppInfoPkgName[] = L"pkg_name";           // Android package name
inline constexpr wchar_t kAppInfoGameId[] = L"game_id";             // the web service's game id
inline constexpr wchar_t kAppInfoGameName[] = L"game_name";         // display name
inline constexpr wchar_t kAppInfoGameVersion[] = L"game_version";   // version text
inline constexpr wchar_t kAppInfoActivityName[] = L"activity_name"; // launchable activity
inline constexpr wchar_t kAppInfoDownloadUrl[] = L"download_url";   // address of the APK
inline constexpr wchar_t kAppInfoDataPackage[] = L"data_package";   // address of the data package (a zip)
inline constexpr wchar_t kAppInfoGameLoading[] = L"game_loading";   // address of the loading-page zip
// The icon's address (downloaded games) or its entry inside the APK (local imports).
inline constexpr wchar_t kAppInfoPicIcon72[] = L"pic_icon_72";
// The icon file: a name relative to the game folder, or a full path.
inline constexpr wchar_t kAppInfoIcon[] = L"icon";
// A local import's source APK; after a package-name adoption the download address.
inline constexpr wchar_t kAppInfoFile[] = L"file";
inline constexpr wchar_t kAppInfoKey[] = L"key";                    // the item's key (local imports)
inline constexpr wchar_t kAppInfoGameState[] = L"game_state";       // kGameState...
inline constexpr wchar_t kAppInfoGamePro[] = L"game_pro";           // download percent
inline constexpr wchar_t kAppInfoGameSite[] = L"game_site";         // the game's place number
inline constexpr wchar_t kAppInfoNeedInstall[] = L"needInstall";    // "1": install before starting
inline constexpr wchar_t kAppInfoIsLocal[] = L"islocal";            // 1 for a local import
inline constexpr wchar_t kAppInfoX86[] = L"x86";                    // engine flag from the web service
// game_state: the information is known and the package is not complete, or the
// package is complete. A game is ready with game_state 3 and game_pro 100.
inline constexpr int kGameStateInfoKnown = 0;
inline constexpr int kGameStateComplete = 3;
inline constexpr int kGameProComplete = 100;
// Folders in the product root's AppData folder beside the game folders: the
// icons of the drop folder's desktop shortcuts, and the plain file downloads.
inline constexpr wchar_t kAppDataLinkFolder[] = L"ZynLnk";
inline constexpr wchar_t kAppDataTempFolder[] = L"AppTemp";
// A game's QR code picture, in the game's folder: the main hub names it by the
// game id followed by this, the game library hub by the package name.
inline constexpr wchar_t kQrCodeSuffix[] = L"_qrcode.png";
// URL protocol scheme, and the prefix that starts a link on a command line.
inline constexpr wchar_t kUrlScheme[] = L"rozuv";
inline constexpr wchar_t kUrlSchemePrefix[] = L"rozuv:";

// ---------------------------------------------------------------------------
// Registry: where the product is installed, its URL protocol and its entry in
// the list of installed programs. The installer and its shell, the main hub,
// the uninstaller and the web page plug-in read and write the same keys.
// ---------------------------------------------------------------------------

// Every HKLM key below is opened in the 32-bit view (the shipping build's own
// view), from either build; readers of these keys pass this flag too.
inline constexpr REGSAM kProductRegistryView = KEY_WOW64_32KEY;

// HKLM: the product key.
inline constexpr wchar_t kProductKey[] = L"SOFTWARE\\Brisko\\Deskshell";
inline constexpr wchar_t kValueInstallPath[] = L"InstallPath";  // the product root
inline constexpr wchar_t kValueLastProPath[] = L"LastProPath";  // the main program's full path

// HKCU (shared by both views): the compatibility layer of the main program,
// the value named by its full path.
inline constexpr wchar_t kCompatLayersKey[] = L"Software\\Microsoft\\Windows NT\\CurrentVersion\\AppCompatFlags\\Layers";
inline constexpr wchar_t kCompatLayer[] = L"WINSRV08SP1";

// HKLM: the URL protocol of kUrlScheme, and its two subkeys (appended).
inline constexpr wchar_t kUrlProtocolKey[] = L"SOFTWARE\\Classes\\rozuv";
inline constexpr wchar_t kUrlProtocolDescription[] = L"brisko protocol"; // default value
inline constexpr wchar_t kValueUrlProtocol[] = L"URL Protocol";
inline constexpr wchar_t kUrlProtocolIconSubkey[] = L"\\DefaultIcon";
inline constexpr wchar_t kUrlProtocolCommandSubkey[] = L"\\shell\\open\\command";
// Follows the program path in DefaultIcon: its icon resource.
inline constexpr wchar_t kProgramIconSuffix[] = L",1";

// HKLM: the entry in the list of installed programs.
inline constexpr wchar_t kUninstallKey[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Deskshell";
inline constexpr wchar_t kValueDisplayName[] = L"DisplayName";
inline constexpr wchar_t kValueDisplayIcon[] = L"DisplayIcon";
inline constexpr wchar_t kValueUninstallString[] = L"UninstallString";
inline constexpr wchar_t kDefaultDisplayName[] = L"Tavoli";

// The product's name on its shortcuts and its program-menu folder (installer,
// uninstaller): the default, and edition DZ_SOLEN's.
inline constexpr wchar_t kProductShortcutName[] = L"Tavoli";
inline constexpr wchar_t kSolenProductShortcutName[] = L"CaspaTavoli";
// Shortcut files: a product name followed by the extension; in the program-menu
// folder also the uninstaller's ("uninstall" in Chinese, then the product name).
inline constexpr wchar_t kShortcutExtension[] = L".lnk";
inline constexpr wchar_t kUninstallShortcutPrefix[] = L"\u5378\u8f7d";
// A desktop shortcut to the main program under the program's own name.
inline constexpr wchar_t kMainProgramDesktopShortcut[] = L"Deskshell.exe.lnk";

// Below the product root.
inline constexpr wchar_t kMainProgramInRoot[] = L"Program\\Deskshell.exe";
// The report shell, beside the crash handler. (The report shell ends a main
// program that does not close by kMainShellExe.)
inline constexpr wchar_t kFeedbackshellExe[] = L"Feedbackshell.exe";
inline constexpr wchar_t kUninstallerInRoot[] = L"Program\\Removalshell.exe";
// The installer shell's program (the uninstaller ends it by name).
inline constexpr wchar_t kInstallerShellExe[] = L"Installshell.exe";

// ---------------------------------------------------------------------------
// The product tree as the installer lays it out and the update and guest
// machine hubs find it (relative to the product root unless noted).
// ---------------------------------------------------------------------------

// Beside the installer shell: the package that an outside program supplies
// (it sets kOrderInstallerMayUnpack once the archive is complete), and the
// folder the archive unpacks into.
inline constexpr wchar_t kInstallerPackageArchive[] = L"Package.zip";
inline constexpr wchar_t kInstallerPackageFolder[] = L"Package\\";
// Moved over Program after the package's own entries.
inline constexpr wchar_t kProgramExFolder[] = L"ProgramEx";
inline constexpr wchar_t kProgramFolder[] = L"Program";
// The pending update's folder (hidden) and its file list.
inline constexpr wchar_t kTempUpdateFolder[] = L"TempUpdate";
inline constexpr wchar_t kUpdateFileListName[] = L"UpdateFileList.xml";
// The VirtualBox-based engine's machine list (edition DZ_TEV keeps the user's
// across an installation) and the guest's disk images (the other editions keep
// the user's).
inline constexpr wchar_t kVmListInRoot[] = L"Program\\vboxvms.xml";
inline constexpr wchar_t kDataDiskInRoot[] = L"AndroidImg\\android_data_disk.vdi";
inline constexpr wchar_t kSdcardDiskInRoot[] = L"AndroidImg\\sdcard.vdi";
// Appended to a file the installer puts aside while the package is copied.
inline constexpr wchar_t kInstallerBackupSuffix[] = L"_bak";
// Archives the installer unpacks into their own folder: the BlueStacks-based
// runtime (deleted afterwards) and the default loading page (kept).
inline constexpr wchar_t kBstArchiveInRoot[] = L"Program\\Bst.zip";
inline constexpr wchar_t kBstRunDataArchiveInRoot[] = L"BstRunData\\BstRunData.zip";
inline constexpr wchar_t kLoadPageArchiveInRoot[] = L"Program\\DefaultLoadPage.zip";
// The bundling edition's list, its INI file and its icon, and the drop
// folder's icon copies.
inline constexpr wchar_t kZynLnkFolderInRoot[] = L"AppData\\ZynLnk";

// Display names of the Visual C++ 2008 runtimes among the installed products.
inline constexpr wchar_t kVcRedist2008X86Name[] = L"Microsoft Visual C++ 2008 Redistributable - x86";
inline constexpr wchar_t kVcRedist2008X64Name[] = L"Microsoft Visual C++ 2008 Redistributable - x64";

// ---------------------------------------------------------------------------
// The BlueStacks-based engine's install helper: one program per Windows width,
// relative to the host program's full path, and its switch that removes the
// engine.
// ---------------------------------------------------------------------------

inline constexpr wchar_t kBstInstHelperX64[] = L"..\\Bst\\BstInstHelperX64.exe"; // on 64-bit Windows
inline constexpr wchar_t kBstInstHelperX86[] = L"..\\Bst\\BstInstHelperX86.exe";
inline constexpr wchar_t kBstUninstallSwitch[] = L"uninstall";
// The BlueStacks-based engine's quit tool, relative to the host program's full
// path (the main hub runs it when that engine is installed).
inline constexpr wchar_t kBstQuitToolFromHost[] = L"..\\Bst\\HD-Quit.exe";
// The BlueStacks-based engine's quit tool, in the folder of the hub that runs
// it (GetModuleDir, with its trailing backslash, followed by this).
inline constexpr wchar_t kBstQuitToolBesideModule[] = L"Bst\\HD-Quit.exe";

// ---------------------------------------------------------------------------
// The VirtualBox driver package: the installer puts it in the native Program
// Files folder; the uninstaller and the main hub's driver removal uninstall it
// with msiexec, then delete the product's Program Files folder.
// ---------------------------------------------------------------------------

// Below the native Program Files folder (the package's folder and names, and
// the Windows Installer service, are kVBoxDriverPackageFolder,
// kVBoxDriverPackage64/32 and kMsiService below).
inline constexpr wchar_t kProgramFilesProductFolder[] = L"Brisko\\";
// In the system folder (common::SystemToolPath).
inline constexpr wchar_t kMsiexecExe[] = L"msiexec.exe";
// msiexec's parameters that remove the package at %s, silently and without a
// restart.
inline constexpr wchar_t kMsiexecUninstallFormat[] = L"/x \"%s\" /qn REBOOT=SUPPRESS";

// ---------------------------------------------------------------------------
// The desktop link that the product's scripts made: its path is [Setting]
// desklink of ZynLnk.ini in the product's AppData. The uninstaller deletes it.
// ---------------------------------------------------------------------------

// Relative to the host program's full path.
inline constexpr wchar_t kDeskLinkIniFromHost[] = L"..\\..\\AppData\\ZynLnk\\ZynLnk.ini";
inline constexpr wchar_t kKeyDeskLink[] = L"desklink";
// The product root's folder of user data, which an uninstallation may spare.
inline constexpr wchar_t kAppDataFolder[] = L"AppData";

// The runtime's programs by file name: the install tool (common::BstInstallToolName
// picks one), its quit tool, the signing tool that registers its driver
// catalogue (installer, 64-bit Windows only) with kSignToolCatalogArgs, and the
// player that the guest machine hub starts from the runtime's InstallDir.
inline constexpr wchar_t kBstInstHelperX64Exe[] = L"BstInstHelperX64.exe";
inline constexpr wchar_t kBstInstHelperX86Exe[] = L"BstInstHelperX86.exe";
inline constexpr wchar_t kBstQuitExe[] = L"HD-Quit.exe";
inline constexpr wchar_t kSignToolExe[] = L"SignTool.exe";
inline constexpr wchar_t kSignToolCatalogArgs[] = L"catdb -v hd-hypervisor-amd64.cat";
inline constexpr wchar_t kBstPlayerExe[] = L"GamepaneBst.exe";
// Where the tools lie: below the install folder (installer), and beside the
// host program's folder (environment repair, uninstaller).
inline constexpr wchar_t kBstFolderInRoot[] = L"Program\\Bst";
inline constexpr wchar_t kBstFolder[] = L"Bst";

// HKLM: the BlueStacks-based runtime's key, read in kProductRegistryView
// (common/bst_runtime.h); UserDataDir is its data folder, which the
// environment hub's key-file check and the guest machine hub read, InstallDir
// the player's folder.
inline constexpr wchar_t kBstRuntimeKey[] = L"SOFTWARE\\BriskoBstt";
inline constexpr wchar_t kValueBstUserDataDir[] = L"UserDataDir";
// Its folder, read in the 32-bit view (GetRegText): not empty while that
// engine is installed, so the main hub runs its quit tool.
inline constexpr wchar_t kValueBstInstallDir[] = L"InstallDir";
// Below UserDataDir: the runtime's list of installed apps, which the player
// keeps and the guest machine hub searches for a package's quoted name.
inline constexpr wchar_t kBstAppListInUserData[] = L"UserData\\Gadget\\apps.json";

// ---------------------------------------------------------------------------
// Services of the guest engines and of Windows Installer, which the installer,
// environment and uninstall hubs start or query (the service manager compares
// names without case).
// ---------------------------------------------------------------------------

inline constexpr wchar_t kVBoxDriverService[] = L"VBoxDrv";
inline constexpr wchar_t kBstDriverService[] = L"QVAndroidDrv";
inline constexpr wchar_t kBstService[] = L"QVAndroidSvc";
inline constexpr wchar_t kMsiService[] = L"msiserver";

// The VirtualBox driver package that the installer hub leaves in the native
// Program Files folder followed by this folder, one package per Windows width;
// the environment hub reinstalls it, the uninstall hub removes it.
inline constexpr wchar_t kVBoxDriverPackageFolder[] = L"\\Brisko\\VIDov\\";
inline constexpr wchar_t kVBoxDriverPackage64[] = L"vboxdrv64.msi";
inline constexpr wchar_t kVBoxDriverPackage32[] = L"vboxdrv32.msi";

// ---------------------------------------------------------------------------
// The OpenGL probe, which the environment hub starts from the host program's
// folder (outside the system; it writes kTmpConfigIni [Shadeprobe] version).
// The virtualisation probe is kVtprobeExe (its exit code is kVtx...).
// ---------------------------------------------------------------------------

inline constexpr wchar_t kShadeprobeExe[] = L"Shadeprobe.exe";

// ---------------------------------------------------------------------------
// adb, the Android SDK tool that finds phones over USB and installs onto them.
// ---------------------------------------------------------------------------

// The adb server's local TCP port; any program's adb server may own it.
inline constexpr USHORT kAdbServerPort = 5037;
// The client's own adb lies next to the host program.
inline constexpr wchar_t kAdbBesideHost[] = L"..\\adb.exe";
// Commands and the texts of their output that the client judges.
inline constexpr wchar_t kAdbStartServer[] = L"start-server";
inline constexpr wchar_t kAdbKillServer[] = L"kill-server";
inline constexpr wchar_t kAdbDevices[] = L"devices";
inline constexpr wchar_t kAdbSerialSwitch[] = L"-s";
inline constexpr wchar_t kAdbInstall[] = L"install";
inline constexpr char kAdbListHeader[] = "List of devices attached";
inline constexpr char kAdbStateDevice[] = "device";
inline constexpr char kAdbInstallSuccess[] = "Success";
inline constexpr char kAdbInstallFailure[] = "Failure";
inline constexpr char kAdbInstallFailedFor[] = "failed for";
inline constexpr char kAdbInstallError[] = "error";
// Entries that are not phones: a guest reached over TCP, an emulator.
inline constexpr char kAdbLoopbackAddress[] = "127.0.0.1";
inline constexpr char kAdbEmulatorPrefix[] = "emulator";

// ---------------------------------------------------------------------------
// ZynConfig.ini: the product-wide settings file in the program folder.
// ---------------------------------------------------------------------------

inline constexpr wchar_t kConfigIniName[] = L"ZynConfig.ini";
// Relative to a module's full file path: the module's folder, then its parent.
inline constexpr wchar_t kConfigIniBesideModule[] = L"..\\ZynConfig.ini";
inline constexpr wchar_t kConfigIniInParent[] = L"..\\..\\ZynConfig.ini";

// Read buffers, in wide characters with the terminating zero.
inline constexpr DWORD kConfigVersionChars = 64;
inline constexpr DWORD kConfigValueChars = 260;

// Sections.
inline constexpr wchar_t kSectionSetting[] = L"Setting";
inline constexpr wchar_t kSectionSelector[] = L"Selector";
inline constexpr wchar_t kSectionQvView[] = L"QVView";
inline constexpr wchar_t kSectionServerToken[] = L"ServerToken";
inline constexpr wchar_t kSectionBriskoToken[] = L"BRISKO_TOKEN";
inline constexpr wchar_t kSectionApkInfo[] = L"ApkInfo"; // also the section of TmpConfig.ini
inline constexpr wchar_t kSectionFileDownload[] = L"FileDownLoad";

// [Selector]
inline constexpr wchar_t kKeyExpress[] = L"Express";       // int, default 0; 1 = express edition
inline constexpr int kDefaultExpress = 0;
inline constexpr wchar_t kKeyMgrType[] = L"mgrtype";       // int, default 0; engine type
inline constexpr int kDefaultMgrType = 0;
inline constexpr int kMgrTypeVirtualBox = 0;  // any other value: BlueStacks-based
inline constexpr int kMgrTypeBlueStacks = 1;
inline constexpr int kMgrTypeBoth = 2;        // the installer installs both engines
inline constexpr wchar_t kKeySkinType[] = L"SkinType";

// [Setting]
inline constexpr wchar_t kKeyProVersion[] = L"ProVersion"; // at most 63 characters
inline constexpr wchar_t kKeyOriVersion[] = L"OriVersion"; // at most 63 characters
inline constexpr wchar_t kDefaultVersion[] = L"1.0.0.0";
inline constexpr wchar_t kKeyChannel[] = L"Channel";
inline constexpr wchar_t kKeyCustomize[] = L"Customize";
// Default of Channel and Customize through GetConfigChannel/GetConfigCustomize.
inline constexpr wchar_t kDefaultNullText[] = L"(null)";
// Default of Customize when the statistics reporter reads it.
inline constexpr wchar_t kDefaultCustomizeForStat[] = L"DZ_ORNA";
inline constexpr wchar_t kKeyStat[] = L"stat";             // int, default 1; on only when 1
inline constexpr int kDefaultStat = 1;
inline constexpr wchar_t kKeyShowType[] = L"ShowType";
inline constexpr wchar_t kKeyHideTray[] = L"HideTray";
inline constexpr wchar_t kKeyVkCode[] = L"VK_Code";
inline constexpr wchar_t kKeyVkFlag[] = L"VK_Flag";
inline constexpr wchar_t kKeyCreateDeskFailure[] = L"DezEzedCreateDeskFailure";
inline constexpr wchar_t kKeyLevelToVersion[] = L"LevelToVersion";
// int, default 0: 1 lets the update UI show before the download starts.
inline constexpr wchar_t kKeyShowUpdateWnd[] = L"ShowUpdateWnd";
// Text, default empty: the address of a game-information script that the game
// library hub fetches once when it empties the drop folder, then writes back
// empty. Left by other programs with the drop folder's files.
inline constexpr wchar_t kKeyPreAddJson[] = L"PreAddJson";
// Written by the virtualisation probe: kVtxProbing while it runs, then its
// result as decimal text.
inline constexpr wchar_t kKeyIsSupportVtx[] = L"IsSupportVTX";
inline constexpr wchar_t kVtxProbing[] = L"null";
inline constexpr int kVtxDetectionFailed = 0;
inline constexpr int kVtxEnabled = 1;
inline constexpr int kVtxNotSupported = 2;
inline constexpr int kVtxDisabled = 3;

// [ServerToken] and [BRISKO_TOKEN]
inline constexpr wchar_t kKeyDeskshellToken[] = L"DeskshellToken";
// Per-process token key of edition DZ_TEV, filled with the process id.
inline constexpr wchar_t kKeyProcessTokenFormat[] = L"brisko_%d";

// [QVView]
inline constexpr wchar_t kKeyOriWidth[] = L"OriWidth";
inline constexpr wchar_t kKeyOriHeight[] = L"OriHeight";
inline constexpr wchar_t kKeySrcWidth[] = L"SrcWidth";
inline constexpr wchar_t kKeySrcHeight[] = L"SrcHeight";

// [FileDownLoad]
inline constexpr wchar_t kKeyIsFirstBindRun[] = L"IsFirstBindRun";
// Milliseconds the update hub spent downloading the current update so far.
inline constexpr wchar_t kKeyTotalDownloadTimes[] = L"TotalDownLoadTimes";

// [ApkInfo]
inline constexpr wchar_t kKeyAndroidImagePath[] = L"android_image_path_filename";
inline constexpr wchar_t kKeyAaptPath[] = L"aapt_path_filename";
inline constexpr wchar_t kKeyVmAddApk[] = L"VmAddApk";

// Edition codes, values of [Setting] Customize (anything else: main edition).
inline constexpr wchar_t kEditionMain[] = L"DZ_ORNA";
inline constexpr wchar_t kEditionPartner[] = L"DZ_TEV";        // per-process token
inline constexpr wchar_t kEditionPartnerGame[] = L"DZ_VERIT";
inline constexpr wchar_t kEditionPartnerStore[] = L"DZ_LOMA";
inline constexpr wchar_t kEditionSolen[] = L"DZ_SOLEN";
inline constexpr wchar_t kEditionMirab[] = L"DZ_MIRAB";

// Edition words of the statistics reporter (parameter p13).
inline constexpr wchar_t kEditionWordDefault[] = L"gaopei";
inline constexpr wchar_t kEditionWordExpress[] = L"jisu";     // Express = 1
inline constexpr wchar_t kEditionWordSmooth[] = L"liuchang";  // Express != 1, mgrtype = 1

// ---------------------------------------------------------------------------
// Other files in the program folder and the temporary folder.
// ---------------------------------------------------------------------------

// Beside the host program: the environment hub's saved check results. In the
// product folder, [Setting] AppCount is the game library hub's counter of
// imported games (decimal, "0" when absent).
inline constexpr wchar_t kLocalConfigIni[] = L"LocalConfig.ini";
inline constexpr wchar_t kSectionCheckResult[] = L"CheckResult";
inline constexpr wchar_t kKeyAppCount[] = L"AppCount";
// In the temporary folder: written by the outside OpenGL probe Shadeprobe,
// read by the environment hub.
inline constexpr wchar_t kTmpConfigIni[] = L"TmpConfig.ini";
inline constexpr wchar_t kSectionShadeprobe[] = L"Shadeprobe";
inline constexpr wchar_t kKeyShadeprobeVersion[] = L"version";
// In the temporary folder too: the guest machine hub writes the game being
// started for the player, in [ApkInfo] (kSectionApkInfo), keys in this order.
inline constexpr wchar_t kKeyTmpKeyConfigPath[] = L"key_config_path"; // the game's APK path
inline constexpr wchar_t kKeyTmpGameName[] = L"game_name";
inline constexpr wchar_t kKeyTmpPkgName[] = L"pkg_name";

// Machine-wide environment variable that the installer sets for the player's
// adb server.
inline constexpr wchar_t kAdbServerPortVariable[] = L"GAMEPANE_ADB_SERVER_PORT";
inline constexpr wchar_t kAdbServerPortValue[] = L"8038";

// ---------------------------------------------------------------------------
// The UI engine Vellum: the four shells create it from their own folder by class
// id (no registry) and hand it a skin package and its layout; the main hub finds
// the main UI's window by class and title. The engine, its stand-in under
// platform/vellum and the shells share these.
// ---------------------------------------------------------------------------

inline constexpr CLSID kVellumClassId = {
    0x151E164E, 0x9233, 0x4619, {0xB0, 0x6D, 0x86, 0xAF, 0xB0, 0xB5, 0x06, 0x24}};
inline constexpr IID kVellumInterfaceId = {
    0x284E8FA2, 0xE4FF, 0x47D1, {0xB8, 0x66, 0x06, 0x20, 0x26, 0x7B, 0x85, 0xD9}};
// The engine's file, and its place relative to a shell's full program path.
inline constexpr wchar_t kVellumDll[] = L"Vellum.dll";
inline constexpr wchar_t kVellumBesideProgram[] = L"..\\Vellum.dll";
// The class of the engine's windows, and the main UI's window title.
inline constexpr wchar_t kVellumWindowClass[] = L"Vellum Skin Host";
inline constexpr wchar_t kMainUiWindowTitle[] = L"Tavoli";

// A shell's skin package (relative to what the shell combines it with) and the
// name of its layout inside the package.
struct VellumSkinPackage
{
    const wchar_t* package;
    const wchar_t* layout;
};
// Combined with the program path (the program's folder).
inline constexpr VellumSkinPackage kDeskshellSkin = {L"..\\Deskshell.vlp", L"Deskshell.xml"};
inline constexpr VellumSkinPackage kUninstallSkin = {L"..\\Uninstall.vlp", L"Uninstall.xml"};
inline constexpr VellumSkinPackage kFeedbackshellSkin = {L"..\\Feedbackshell.vlp", L"Feedbackshell.xml"};
// Combined with the program's folder (with its trailing backslash), so the
// package lies in the folder Setup beside the program's folder.
inline constexpr VellumSkinPackage kInstallshellSkin = {L"..\\Setup\\Installshell.vlp", L"Installshell.xml"};

// ---------------------------------------------------------------------------
// The main shell's start-up: the updater it starts, and the pending update that
// the update hub leaves under the product root for the main shell and the
// starter to move into Program at their next start.
// ---------------------------------------------------------------------------

// Beside the main shell, started with the shell's whole command line.
inline constexpr wchar_t kUpdaterBesideProgram[] = L"..\\Selfrefresh.exe";
// Beside the starter: the main program it starts after an update, and the
// outside player program it starts with its own whole command line.
inline constexpr wchar_t kMainShellBesideProgram[] = L"..\\Deskshell.exe";
inline constexpr wchar_t kStarterPlayerBesideProgram[] = L"..\\Moonreel.exe";
// Below the product root: the pending update's folders, moved in this order
// (a file in both Program and ProgramEx ends up as ProgramEx's copy), and their
// destinations.
inline constexpr wchar_t kPendingProgramInRoot[] = L"TempUpdate\\Program";
inline constexpr wchar_t kPendingProgramExInRoot[] = L"TempUpdate\\ProgramEx";
inline constexpr wchar_t kPendingBstInRoot[] = L"TempUpdate\\Bst";
inline constexpr wchar_t kProgramInRoot[] = L"Program";
inline constexpr wchar_t kBstInRoot[] = L"Program\\Bst";

// ---------------------------------------------------------------------------
// The virtualisation probe (Vtprobe, the web page plug-in): the outside
// detection tool and its driver in "sources\<arch>\" beside the module, the
// log the tool writes beside the module, and the compatibility layer the tool
// needs from Windows 8 on (under kCompatLayersKey, named by the tool's path).
// ---------------------------------------------------------------------------

inline constexpr wchar_t kHavToolsFolder[] = L"sources\\";
inline constexpr wchar_t kHavArch64[] = L"amd64\\"; // 64-bit Windows
inline constexpr wchar_t kHavArch32[] = L"i386\\";
inline constexpr wchar_t kHavToolExe[] = L"havtool.exe";
inline constexpr wchar_t kHavDriver[] = L"detecthav.sys";
inline constexpr wchar_t kHavLog[] = L"detecthav.txt";
inline constexpr wchar_t kHavToolCompatLayer[] = L"WIN7RTM";

// ---------------------------------------------------------------------------
// The web service's layout of game scripts.
// ---------------------------------------------------------------------------

// Appended to a game id in decimal before the MD5 that names the script's
// two-level folder (CSysUtil::GetAppIdPath; the service stores them so).
inline constexpr char kAppIdPathSuffix[] = "parvel|846";

} // namespace names
