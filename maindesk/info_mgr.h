// CInfoMgr: the main hub's view of the per-game information files
// {AppData}\{id}\{id}.ini, section [AppInfo], which the game library and guest
// machine hubs share without a lock (each write is one profile-function call).
// One per process (GetInfoMgr), used on the hub's thread only.
#pragma once

#include <atlstr.h>

#include <memory>
#include <string>

#include "FileDownloadManager.h"
#include "common/logging.h"
#include "common/typecrate_wrapper.h"
#include "maindesk/apk_info.h"
#include "maindesk/maindesk_hooks.h"
#include "maindesk/maindesk_state.h"

namespace maindesk
{

// The loading page's receiver: a finished archive is unpacked beside itself.
class CLoadingPage final : public FileDownloadEvent
{
public:
    DECLARE_CLASS_LOGGER(CLoadingPage)

    // A completed archive that is no error page is unpacked. Always 0.
    int OnDownloadStatusChanged(const FileDownloadStatus* status) override;
    // Unpacks a ".zip" archive into its own folder unless that folder holds
    // the page already (html\index.html).
    void Unpack(const ATL::CStringW& archive) const;

    // A loading page was asked for in this process: later requests do nothing.
    bool requested = false;
};

class CInfoMgr : public FileDownloadEvent
{
public:
    DECLARE_CLASS_LOGGER(CInfoMgr)

    // The hub through which events and messages go and whose hooks are
    // called; a null state is ignored. `hooks` lives in the hub object.
    void SetHub(std::shared_ptr<MaindeskShared> hub, const MaindeskHooks* hooks);
    // Forgets `hub` when it is the one held (the hub's FinalRelease).
    void Detach(const MaindeskShared* hub);
    // Base address of game scripts; an empty text is ignored.
    void SetStaticUrl(const ATL::CStringW& url);
    // The folder that holds one folder per game; an empty text is ignored.
    void SetBaseFolder(const ATL::CStringW& folder);
    ATL::CStringW GetBaseFolder() const { return m_baseFolder; }

    // [AppInfo] key of the game's file (at most 259 characters); empty when the
    // id is not one plain name, or the file or key is missing.
    ATL::CStringW GetValue(const ATL::CStringW& id, const ATL::CStringW& key) const;
    // Writes [AppInfo] key = value into the game's file, never creating its
    // folder; nothing for an invalid id, or a key or value that would add lines.
    bool SetValue(const ATL::CStringW& id, const ATL::CStringW& key, const ATL::CStringW& value) const;
    // {baseFolder}\{id}\{name}: name is the file part of the game's
    // download_url without '-' and spaces. Empty when either is no plain name.
    ATL::CStringW GetApkPath(const ATL::CStringW& id) const;
    // {baseFolder}\{id}\{name}; empty unless both are one plain name each.
    ATL::CStringW GameFile(const ATL::CStringW& id, const ATL::CStringW& name) const;
    // {baseFolder}\{id}\{id}.ini; empty when the id is no plain name.
    ATL::CStringW InfoFile(const ATL::CStringW& id) const;
    // [ApkInfo] key of the ZynConfig.ini beside the host program.
    ATL::CStringW ReadApkInfoSetting(const wchar_t* key) const;
    // The game's file, made with its folder when missing: every child of the
    // map but lists, by name. Nothing for a map whose game_id is no plain name.
    void WriteInfo(tesk::sim_class::typecrate& map) const;
    // AppInfoComplete with the map as a script object; a game_pro of "100"
    // marks the game downloaded.
    void FireInfoComplete(tesk::sim_class::typecrate& map) const;
    // Registers an APK on disk as a game, named by its label (else its file
    // name), announces it and its icon.
    void RegisterLocalApk(const CApkInfo& info, const ATL::CStringW& apkPath) const;

    // Fetches the game's information script (a decimal id, read as _wtoi
    // reads it) from the static service; nothing while no base address is known.
    void DownloadGameScript(const ATL::CStringW& id);
    // The game information scripts' receiver: a completed, usable script
    // becomes the game's information file and its events, icon and APK
    // requests, key-mapping files and loading page. Always 0.
    int OnDownloadStatusChanged(const FileDownloadStatus* status) override;
    // Fetches the map's game's key-mapping files that are missing, on a hub
    // worker, in their fixed order; a key without a value fetches nothing.
    void DownloadKeyConfigs(tesk::sim_class::typecrate& map);
    // A loading page, once per process: unpacked when `archive` exists, else
    // downloaded there. Nothing for an empty address.
    void RequestLoadingPage(const ATL::CStringW& url, const ATL::CStringW& archive);

    // The folder name a local APK is registered under: the label, else the
    // APK's file name without extension, else "apk_" and a hash of the path.
    static ATL::CStringW LocalGameId(const ATL::CStringW& label, const ATL::CStringW& apkPath);
    // Whether a label can be a game folder's name as it stands.
    static bool IsValidFolderName(const ATL::CStringW& name);

private:
    friend CInfoMgr& GetInfoMgr();
    CInfoMgr() = default;

    // [Setting] AppCount, read and raised through the hub's settings commands.
    ATL::CStringW TakeGameSite() const;
    // A script's body as the game's information: false when it is unusable.
    bool TakeGameScript(const std::string& url, const std::string& body);
    // Tells the hub that the script at `url` was handled.
    void ReportScriptHandled(const std::string& url) const;
    // Fetches `url` into `path` unless the file is there (on a worker).
    static void DownloadKeyConfig(const ATL::CStringW& url, const ATL::CStringW& path);

    std::shared_ptr<MaindeskShared> m_hub;
    const MaindeskHooks* m_hooks = nullptr;
    ATL::CStringW m_staticUrl;
    ATL::CStringW m_baseFolder;
    CLoadingPage m_page;
};

// The extension of an icon file named after an icon entry or address: "." and
// 1 to 8 ASCII letters or digits of its last name, else none, so that a name
// from outside cannot steer the file anywhere.
ATL::CStringW IconFileExtension(const ATL::CStringW& entry);

// {base}\{id}\{name}; empty unless the id and the name are one plain name
// each, so that names from scripts and servers stay in the game's folder.
ATL::CStringW GameFilePath(const ATL::CStringW& base, const ATL::CStringW& id, const ATL::CStringW& name);

// The text of the map's child `key` (empty when missing).
std::wstring MapText(tesk::sim_class::typecrate& map, const char* key);

// The process's one manager, made at the first call.
CInfoMgr& GetInfoMgr();

} // namespace maindesk
