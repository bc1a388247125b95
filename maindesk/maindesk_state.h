// What the main hub shares with its workers and managers: the framework's
// shared state with the hub's mailboxes. Workers hold it through a shared_ptr,
// never the hub object. A data-carrying message of the hub's window never
// carries an address: its sender queues a copy into the mailbox and the message
// only wakes the hub's thread (common/hub/hub_mailbox.h).
#pragma once

#include "common/adb_client.h"
#include "common/handles.h"
#include "common/hub/hub.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

// In-process messages of the main hub's window (no other program sends them).
// The game information downloads and APPUPDATE: a game's icon and download
// addresses, for the icon queue and the app download manager.
inline constexpr UINT WM_QUEUE_APP_DOWNLOAD = 1027;

// One message 1027: the game id and "<icon address>|<download address>" as the
// game information gives them (the whole text is the download address when it
// holds no "|").
struct QueuedAppDownload
{
    std::wstring gameId;
    std::wstring addresses;
};

// The player link's reports, from Peerlink's delivery thread: the player
// installed (0x8080) or started (0x8081) a game.
inline constexpr UINT WM_IPC_INSTALL_GAME = 0x8080;
inline constexpr UINT WM_IPC_START_GAME = 0x8081;

struct PlayerGameReport
{
    std::wstring package;
};

// A component of this process hands the UI an uninstall progress text
// (WM_UNINSTALL_INFO, 0x40E): the text travels in the mailbox, never in the
// message, so a 0x40E from another process fires nothing.
inline constexpr UINT WM_UNINSTALL_INFO = 1038;

struct UninstallInfoText
{
    std::wstring text;
};

// The update bridge's bus handlers run on the bus thread and hand each code
// with its text to the hub's thread (WM_BUS_CALLBACK, 0x418), where the
// handler runs again: the code and the text travel in the mailbox, so a 0x418
// from another process fires nothing.
inline constexpr UINT WM_BUS_CALLBACK = 0x418;

struct BusCallback
{
    int code = 0;
    std::wstring text;
};

// A game's icon file is ready (1028): the icon queue and the local APK's
// registration announce it; the hub fires AppIconComplete.
inline constexpr UINT WM_APP_ICON_COMPLETE = 1028;

struct AppIconComplete
{
    std::wstring gameId;
    std::wstring iconPath;
};

// An APK's install (1031), update (1032) and run (1033) stages, for the UI.
inline constexpr UINT WM_APK_INSTALL = 1031;
inline constexpr UINT WM_APK_UPDATE = 1032;
inline constexpr UINT WM_APK_RUN = 1033;

// One stage report: install and run carry `text` and `value`, update carries
// `text` and `detail`.
struct ApkReport
{
    std::wstring text;
    int value = 0;
    std::wstring detail;
};

// Another program left an APK for the main UI ([ApkInfo] VmAddApk).
inline constexpr UINT WM_VM_ADD_APK = 1131;

// A game information script of the bundle list was handled (0x41C): the
// script's address as narrow text, whose last element is the game's id
// followed by ".js". The address travels in the mailbox, so a 0x41C from
// another process fires nothing.
inline constexpr UINT WM_EDITION_APP_COMPLETE = 1052;

struct EditionAppComplete
{
    std::string scriptAddress;
};

// The phone workers' results: a search (0x8078) tagged with the search it
// belongs to, and an install (0x8079).
inline constexpr UINT WM_FIND_MOBILE_DONE = 0x8078;
inline constexpr UINT WM_INSTALL_MOBILE_DONE = 0x8079;

struct PhoneSearchDone
{
    bool found = false;
    unsigned search = 0;
};

struct PhoneInstallDone
{
    bool installed = false;
};

// The VirtualBox support installer runs (1036) and has ended (1037): posted by
// the installer worker, each fires its event.
inline constexpr UINT WM_VT_INSTALL_SHOWN = 1036;
inline constexpr UINT WM_VT_INSTALL_DONE = 1037;

class MaindeskShared : public hub::HubShared
{
public:
    using HubShared::HubShared;

    hub::HubMailbox<QueuedAppDownload> appDownloads{*this, WM_QUEUE_APP_DOWNLOAD};
    hub::HubMailbox<PlayerGameReport> installedGames{*this, WM_IPC_INSTALL_GAME};
    hub::HubMailbox<PlayerGameReport> startedGames{*this, WM_IPC_START_GAME};
    hub::HubMailbox<AppIconComplete> iconsComplete{*this, WM_APP_ICON_COMPLETE};
    hub::HubMailbox<ApkReport> apkInstalls{*this, WM_APK_INSTALL};
    hub::HubMailbox<ApkReport> apkUpdates{*this, WM_APK_UPDATE};
    hub::HubMailbox<ApkReport> apkRuns{*this, WM_APK_RUN};
    // Held by a configuration-URL run for its whole length: one run at a time.
    // Only those workers take it, never the hub's thread.
    std::mutex configRuns;
    hub::HubMailbox<UninstallInfoText> uninstallInfo{*this, WM_UNINSTALL_INFO};
    hub::HubMailbox<BusCallback> busCallbacks{*this, WM_BUS_CALLBACK};
    hub::HubMailbox<EditionAppComplete> editionAppsComplete{*this, WM_EDITION_APP_COMPLETE};
    hub::HubMailbox<PhoneSearchDone> phoneSearches{*this, WM_FIND_MOBILE_DONE};
    hub::HubMailbox<PhoneInstallDone> phoneInstalls{*this, WM_INSTALL_MOBILE_DONE};
    // The phone client, made in FinalConstruct before any worker; the phone
    // workers use it through this state, so a released hub leaves it to them.
    std::unique_ptr<CAdb> adb;
    // Held around each whole search and install: a search ends the adb servers
    // that an install may be using. Only the phone workers take it.
    std::mutex adbCalls;

    // Set by FinalRelease (manual reset): workers that wait for outside
    // programs end their waits early and report nothing.
    common::unique_handle released{::CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    // True while the VirtualBox support installer worker runs: one per hub.
    std::atomic<bool> installerRunning{false};
};

// Hands a game's addresses to the hub's thread (message 1027), from any thread
// of this process: S_OK once handled there; otherwise as hub::SendToHub answers.
HRESULT QueueAppDownload(MaindeskShared& shared, std::wstring gameId, std::wstring addresses) noexcept;
// Fires "UninstallInfo" with the uninstalling text followed by `text` on the
// hub's thread (message 0x40E), from any thread of this process: as
// hub::SendToHub answers.
HRESULT SendUninstallInfo(MaindeskShared& shared, std::wstring text) noexcept;

// Announces a game's icon file to the hub's thread (message 1028), from any
// thread of this process; answers as hub::SendToHub.
HRESULT AnnounceIcon(MaindeskShared& shared, std::wstring gameId, std::wstring iconPath) noexcept;

// Tells the hub's thread that a game information script was handled (message
// 0x41C), from any thread of this process: `scriptAddress` is the script's
// address as narrow text (ANSI code page). Answers as hub::SendToHub.
HRESULT SendEditionAppComplete(MaindeskShared& shared, std::string scriptAddress) noexcept;

// Reports an APK stage to the hub's thread: `message` is WM_APK_INSTALL,
// WM_APK_UPDATE or WM_APK_RUN (E_INVALIDARG for any other); answers as
// hub::SendToHub.
HRESULT SendApkReport(MaindeskShared& shared, UINT message, ApkReport report) noexcept;
// An update report from narrow texts in the ANSI code page.
ApkReport ApkUpdateReport(const char* text, const char* detail);
