// CAppMgr: the game library hub (library Gamedesk), on the hub framework
// (common/hub/hub.h). It keeps the process's game library: the items and maps
// of gamedesk/library_state.h, the commands of GAMEDESK_COMMANDS, and (as their
// issues land) the drop folder, command-line targets, the version check and
// game start through the guest machine hub.
//
// CAppMgr, and the CLoadingPage and CDataPackage that come with the package
// download, also name classes of the main hub; they live in namespace gamedesk.
#pragma once

#include "common/hub/hub.h"
#include "common/logging.h"
#include "common/shared_names.h"

#include <atlstr.h>

#include <string>
#include <utility>
#include <vector>

#include "common/apk_badging.h"
#include "gamedesk.h"
#include "gamedesk/library_state.h"
#include "gamedesk/vm_bridge.h"

#include <memory>
#include <vector>

// The hub's command words, in the order of its command table, each with its
// member handler. HUB_COMMAND_LIST builds the table from this list once per
// object.
#define GAMEDESK_COMMANDS(X)                          \
    X(L"INIT", Init)                                  \
    X(L"SETPRODIR", SetProDir)                        \
    X(L"LOADAPP", LoadApp)                            \
    X(L"CREATEITEMFROMAPK", CreateItemFromApk)        \
    X(L"CREATEITEMFROMID", CreateItemFromID)          \
    X(L"CREATEITEMFROMURL", CreateItemFromUrl)        \
    X(L"CREATEITEMFROMJSON", CreateItemFromJson)      \
    X(L"CONTINUEDOWNLOAD", ContinueDownload)          \
    X(L"PAUSEDOWNLOAD", PauseDownload)                \
    X(L"DELETEAPP", DeleteApp)                        \
    X(L"RUNAPP", RunApp)                              \
    X(L"UNINIT", Uninit)                              \
    X(L"GETAPPMAP", GetAppMap)                        \
    X(L"STARTGAME", StartGame)                        \
    X(L"CHECKAPPVER", CheckAppVer)                    \
    X(L"UPDATEAPP", UpdateApp)

namespace gamedesk
{

// What the version check needs of one ready game, copied on the hub's thread:
// the worker reads no map and no item while the hub's thread changes them.
struct VersionCheckGame
{
    CStringW pkgName;     // the item's package name, the ready map's key
    std::string pkgBytes; // its pkg_name property, as stored
    std::string version;  // its game_version property, in the ANSI code page
};

// An imported game's properties, in the order they are written to its
// information file.
using LocalProperties = std::vector<std::pair<std::wstring, CStringW>>;

// Whether a command's argument is the text "1" (start the game, delay run).
inline bool IsTextOne(const VARIANT& arg) noexcept
{
    const VARIANT& value = hub::NormalizeArg(arg);
    return value.vt == VT_BSTR && ::SysStringLen(value.bstrVal) == 1 && value.bstrVal[0] == L'1';
}

class ATL_NO_VTABLE CAppMgr
    : public hub::CHubObject<CAppMgr, IAppMgr, &IID_IAppMgr, &DIID__IAppMgrEvents, &LIBID_GamedeskLib, &CLSID_AppMgr>
{
public:
    static constexpr hub::HubSettings kHubSettings = {
        .className = L"CAppMgr",
        .windowClass = L"Deskshell.AppMgr",
        .windowTitle = names::kGameLibraryWindowTitle,
        .title = hub::TitleGiven::AtCreation,
        .unknownCommand = S_OK,
        .handBackMessage = hub::WM_MARSHAL_NOTIFY,
        .handBack = hub::HandBack::Concurrent,
        .preTranslate = hub::PreTranslate::None,
        .logging = hub::HubLogging::ConfigureInFinalConstruct,
    };

    DECLARE_CLASS_LOGGER(CAppMgr)
    // Registered only by hand (regsvr32 or DllInstall): the product creates it
    // from the library file by its class id.
    DECLARE_REGISTRY(CAppMgr, L"Gamedesk.AppMgr.1", L"Gamedesk.AppMgr", L"AppMgr", THREADFLAGS_APARTMENT)

    BEGIN_COM_MAP(CAppMgr)
        COM_INTERFACE_ENTRY(IAppMgr)
        HUB_COM_MAP_ENTRIES()
    END_COM_MAP()

    // The hub's own window messages: the drop-folder rescan, open to any
    // process, and the command line a second start of the main shell forwards.
    BEGIN_HUB_MSG_MAP(CAppMgr)
        MESSAGE_HANDLER(WM_RESCAN_DROP_FOLDER, OnRescanDropFolder)
        MESSAGE_HANDLER(WM_COPYDATA, OnParseCmdline)
    END_MSG_MAP()

    // The frame (logging, the titled window, the command table), the hub
    // counted into the Scriptbag loader (items hand script objects to the UI),
    // then the process-wide pointer, then the download engine's task limit: the
    // hub's first Fetchworks call, so the engine lives on this (the UI) thread.
    HRESULT FinalConstruct();
    // Clears the process-wide pointer when it still names this object, counts
    // the hub out of the Scriptbag loader, then the frame's release.
    void FinalRelease();

    // Fires Notify from any thread: at once on the hub's thread, else handed to
    // it with WM_MARSHAL_NOTIFY; returns once it was fired.
    HRESULT FireNotifyMarshalled(BSTR name, const VARIANT& param1, const VARIANT& param2) noexcept
    {
        return FireFromAnyThread(name, param1, param2);
    }

    // Formed from g_strProDir at INIT (empty before): ZynConfig.ini,
    // LocalConfig.ini, aapt.exe and Guestdesk.dll in the product folder.
    const CStringW& ConfigPath() const noexcept { return m_strConfigPath; }
    const CStringW& LocalConfigPath() const noexcept { return m_strLocalConfigPath; }
    const CStringW& AaptPath() const noexcept { return m_strAaptPath; }
    const CStringW& GuestdeskPath() const noexcept { return m_strGuestdeskPath; }

    // Every handler of the list and InitCommandMap.
    HUB_COMMAND_LIST(CAppMgr, GAMEDESK_COMMANDS)

    // Services for the items and the commands; all on the hub's thread, over
    // the maps of gamedesk/library_state.h.

    // A new item loaded from <AppData>\<key>: announced with `mode` and
    // entered into the ready map (under its package) or the pending map (under
    // its game id). A game already known fires SetupLocalApkTip(key) and
    // answers the known item (null when none is found by that key); a folder
    // that cannot take its package name answers null.
    CAppItem* CreateItem(const CStringW& key, DWORD mode);
    // The ready item of that package, else the first pending item with it.
    CAppItem* FindItemByPkg(const CStringW& pkg) const;
    // The first ready item with that game id, else the pending entry of that key.
    CAppItem* FindItemById(const CStringW& id) const;
    // FindItemById, else FindItemByPkg.
    CAppItem* FindItem(const CStringW& text) const;
    bool HasItem(const CStringW& text) const { return FindItemById(text) != nullptr; }
    // Finds the item as FindItemByPkg does and erases every entry of the three
    // maps that holds it: 1, or 0 when none was found.
    int RemoveItem(const CStringW& pkg);
    // The first item of the update map with that package.
    CAppItem* FindUpdateItem(const CStringW& pkg) const;
    // Enters an item into the pending map under `key` (an entry there stays)
    // and records the key as one of the item's origin keys.
    void EnterPending(const CStringW& key, CAppItem* item);
    // The item's download finished: out of the pending and update maps, into
    // the ready map under its package; started when the delay key names it (by
    // game id, package or origin key). Answers 1.
    int OnItemReady(CAppItem* item);
    // CHECKAPPVER's snapshot: every ready game not imported locally, in the
    // ready map's order.
    static std::vector<VersionCheckGame> TakeVersionSnapshot();
    // CHECKAPPVER's worker: posts the games' packages to the update-check
    // service and fires ApkUpdate(package, version) through the hand-back for
    // each game whose version the reply gives otherwise. Bounded, silent to
    // the UI on failure.
    static void CheckVersionThread(const std::vector<VersionCheckGame>& games, hub::HubShared& shared);
    bool IsDelayRunKey(const CStringW& key) const { return m_strDelayKey == key; }
    // Starts the game the delay key names when it is ready; an item still
    // downloading keeps the key, and OnItemReady starts it.
    void RunDelayApp();
    // The delay-run key: the key, game id or address of the game to start once
    // it is ready.
    const CStringW& DelayKey() const noexcept { return m_strDelayKey; }
    void SetDelayKey(const CStringW& key) { m_strDelayKey = key; }

    // Local APK import (CREATEITEMFROMAPK does the checks of a command).

    // What aapt lists of the APK, within Gamedesk's bound and cap (aapt ended
    // then); empty at once without aapt.
    common::ApkBadging ReadBadging(const CStringW& apkPath) const;
    // The APK's item: the known one of its package (SetupLocalApkTip and
    // NotifyLoadGameToBox), else a new one imported (NotifyLoadGameToBox, then
    // CreateLocalItem). Null when aapt names no valid package.
    CAppItem* CreateItemFromLocalApk(const CStringW& apkPath);
    // Copies the APK ("file") into <AppData>\<key>, takes the icon entry
    // (pic_icon_72) out of it, writes <key>.ini and makes the item with mode 2.
    // Null when the APK or a valid key is missing.
    CAppItem* CreateLocalItem(LocalProperties properties);
    // The APK's launchable activity; "" when aapt names no package.
    CStringW GetApkActivity(const CStringW& apkPath) const;
    // The counter [Setting] AppCount of LocalConfig.ini before it is stored one
    // higher.
    CStringW NextAppCount();
    // [Setting] key of LocalConfig.ini (default `defaultValue`) as VT_BSTR;
    // E_INVALIDARG unless key and default are VT_BSTR and `result` is given.
    HRESULT GetLocalConfig(const VARIANT& key, const VARIANT& defaultValue, VARIANT* result);

private:
    // The version check's exchange and events; the number of ApkUpdate fired.
    static int AskForNewVersions(const std::vector<VersionCheckGame>& games, hub::HubShared& shared);
    // INIT step 2: the product folder (the module's when none was given), the
    // member paths and the AppData root, made when missing.
    void InitPaths();
    // INIT: g_strScriptBase from the static-content host.
    void InitScriptBase();
    // INIT step 2: typecrate.dll from the product folder, once per process.
    void LoadDependDlls();
    // LOADAPP and INIT step 3: an item for every first-level folder of the
    // AppData root named by a valid package in its information file.
    void LoadItemFolders();
    // Whether the item is the ready map's entry of its package.
    static bool IsReady(const CAppItem* item);
    // STARTGAME from inside the hub (a delayed start).
    void StartGameByKey(const CStringW& key);
    // STARTGAME's start through the guest machine hub: the bridge, made here
    // once when no guest hub's window exists, is called whenever it exists.
    void StartThroughGuestHub(const CStringW& key);

    // The drop folder (drop_folder_scan.cpp): every file of its tree, then the
    // script address PreAddJson of the configuration file, consumed once.
    void ScanDropFolder();
    void OnDropFile(const CStringW& path);
    LRESULT OnRescanDropFolder(UINT, WPARAM, LPARAM, BOOL&);

    // Command-line targets (command_line.cpp). WM_COPYDATA carries a second
    // start's command line; INIT calls it with no data for the process's own.
    // 1 when the line cannot be split, else 0.
    LRESULT OnParseCmdline(UINT message, WPARAM wParam, LPARAM lParam, BOOL& handled);
    // The target of one command line's arguments: -lapk's to
    // CREATEITEMFROMAPK, any other to RunAppUnkown.
    void RunCommandLine(const std::vector<CStringW>& args);
    // A -rapk or rozuv: target by its kind: S_OK, or S_FALSE when it fits none.
    HRESULT RunAppUnkown(const VARIANT& param1, const VARIANT& param2, VARIANT* result);
    // A command of the hub's own table, as a script would call it.
    HRESULT RunCommand(const wchar_t* word, const VARIANT& param1, const VARIANT& param2);

    CStringW m_strConfigPath;
    CStringW m_strLocalConfigPath;
    CStringW m_strAaptPath;
    CStringW m_strGuestdeskPath;
    CStringW m_strDelayKey;
    // Made by the first STARTGAME that finds no guest machine hub; kept (and
    // its library loaded) for the hub's life, also when it failed.
    std::unique_ptr<CVmBridge> m_pVmBridge;
};

} // namespace gamedesk
