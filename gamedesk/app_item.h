// CAppItem: one game of the library. It keeps the paths of its folder under the
// AppData root, reads and writes the game's information file (section AppInfo
// of <AppData>\<key>\<key>.ini), holds the game's properties in a Typecrate map
// that the UI receives as a script object, and fires its events through the
// hub. The hub makes every item with `new` and never deletes one that it
// entered into its maps or announced.
//
// Threads: an item lives on the hub's thread (script calls, the hub window's
// messages and the download engine's reports). Its icon and key-mapping
// workers get copies of what they need and never touch the item.
#pragma once

#include "common/logging.h"
#include "common/typecrate_wrapper.h"

#include <atlstr.h>

#include <string>
#include <vector>

#include "FileDownloadManager.h"

namespace Json
{
class Value;
}

namespace gamedesk
{

class CAppItem;

// The percent of a running download: done / (total / 100), 0 while the total
// is under 100 bytes, never outside 0 to 100 (a total that is no multiple of
// 100 would pass 100 near the end).
int DownloadPercent(int done, int total) noexcept;

// The download engine's reports of an item's game information. Reports to an
// item that was deleted are ignored; the rest comes with the information
// download.
class CInfoFile final : public FileDownloadEvent
{
public:
    explicit CInfoFile(CAppItem* owner) noexcept : m_owner(owner) {}
    int OnDownloadStatusChanged(const FileDownloadStatus* status) override;
    CAppItem* Owner() const noexcept { return m_owner; }

private:
    DECLARE_CLASS_LOGGER(CInfoFile)
    CAppItem* const m_owner;
};

// The download engine's reports of an item's package group (the APK, the data
// package, the loading page as one download): progress as AppDownloading and
// game_pro, the group's completion once (DownApkFinish), a failure logged.
// Reports to a deleted item are ignored.
class CApkFile final : public FileDownloadEvent
{
public:
    explicit CApkFile(CAppItem* owner) noexcept : m_owner(owner) {}
    int OnDownloadStatusChanged(const FileDownloadStatus* status) override;
    CAppItem* Owner() const noexcept { return m_owner; }

private:
    DECLARE_CLASS_LOGGER(CApkFile)
    CAppItem* const m_owner;
    // The last group whose completion was handled: a finished group is
    // reported as complete on every poll until the engine retires it.
    int m_handledGroup = 0;
};

// The download engine's reports of plain file downloads (CREATEITEMFROMURL):
// one process-wide receiver, g_urlFile, for every such download.
class CUrlFile final : public FileDownloadEvent
{
public:
    int OnDownloadStatusChanged(const FileDownloadStatus* status) override;
    // The file is in AppTemp: UrlFileComplete(path, 100); an APK (any case of
    // ".apk") is imported with CREATEITEMFROMAPK, started when the address is
    // the delay key, and deleted whatever the import answered.
    void Finish(const CStringW& path, const CStringW& address);

private:
    DECLARE_CLASS_LOGGER(CUrlFile)
};

// Lives as long as the module, which pins itself before its first download.
extern CUrlFile g_urlFile;

// The loading page of an item's package: its address and the zip it is saved
// to, filled by the package download.
struct CLoadingPage
{
    explicit CLoadingPage(CAppItem* owner) noexcept : owner(owner) {}

    // Unpacks the zip into its own folder (CSysUtil::UnzipAll, which keeps
    // every entry inside it), only for an existing file whose extension is
    // exactly ".zip", and only while html\index.html is missing there.
    void Unpack() const;

    CAppItem* const owner;
    CStringW url;
    CStringW zipPath;
};

// What the icon worker needs, copied on the hub's thread when it starts.
struct IconRequest
{
    std::wstring pkgName; // the icon is saved as <pkgName><extension>
    std::wstring folder;  // the game's folder
    std::wstring address; // pic_icon_72
};

class CAppItem
{
public:
    // An item whose information is still to be downloaded: empty paths.
    CAppItem();
    // An item loaded from <AppData>\<key>\<key>.ini (LoadInfo).
    explicit CAppItem(const CStringW& key);
    CAppItem(const CAppItem&) = delete;
    CAppItem& operator=(const CAppItem&) = delete;

    // Forms the item's paths from the key, reads the information file, moves a
    // folder found under another name to its package name (AdoptPackageName)
    // and sets the properties. False when the folder had to be adopted and
    // could not be: the item is then not to be entered (its paths stay those
    // of the key).
    bool LoadInfo(const CStringW& key);
    // Moves the folder <AppData>\<key> and its files to the package name.
    // False, with nothing moved, when the package name is not valid, the
    // target folder exists or the folder cannot be moved.
    bool AdoptPackageName(const CStringW& key);

    // Fires AppInfoComplete(properties, VT_UI4 mode); then AppIconComplete when
    // the icon file exists, else starts the icon worker.
    void Announce(DWORD mode);
    // The game information has been written: load it under `key` and announce
    // the item, then the key-mapping and package downloads.
    void OnInfoReady(const CStringW& key, DWORD mode);

    // The icon worker's download: pic_icon_72 (http or https only) into
    // <folder>\<pkgName><extension>, through a temporary file that becomes the
    // icon only for a complete 2xx answer. The icon's path, or empty. Runs on
    // a worker with COM initialised.
    static CStringW DownLoadIcon(const IconRequest& request);

    // The key-mapping download of a game folder (gamedesk/key_config.h) on a
    // worker of the hub, with a copy of the path; nothing but a debug line
    // when the folder does not exist, and nothing when no hub lives.
    static void StartKeyConfigDownload(const CStringW& folder);

    // <AppData root>\<key>, empty when the key is no plain folder name or the
    // root is not known.
    static CStringW GetItemDir(const CStringW& key);
    // A relative, non-empty path within the game folder; anything else as it is.
    CStringW ResolvePath(const CStringW& path) const;

    // One key of section AppInfo; nothing when the item has no information
    // file. False when nothing was written.
    bool WriteInfo(const wchar_t* key, const CStringW& value) const;
    // One key of section AppInfo, whole (up to 4095 characters); "" when the
    // item has no information file or the key is missing.
    CStringW ReadInfoW(const wchar_t* key) const;
    // ReadInfoW in the thread's ANSI code page, for byte consumers only (the
    // download engine's records, the byte properties).
    std::string ReadInfoA(const wchar_t* key) const;

    // The package download (OnInfoReady, CONTINUEDOWNLOAD): the APK
    // <pkg><ext of download_url>, the data package under its address's file
    // name and the loading page <pkg>.zip, as one group of the download SDK.
    // Files already there are handed over as complete (the APK by its size) or
    // not added; with everything there, DownApkFinish runs at once. Only http
    // and https addresses are fetched: an APK address of another kind starts
    // nothing, another part of that kind or with no plain file name is left
    // out, each with a WARN line.
    void DownLoadApkFile();
    // One part of the group each, unless its file is there already (the
    // loading page is then unpacked at once). `knownSize` is the file's size
    // for the engine.
    void DownLoadDataPackage(const CStringW& address, const CStringW& path, int groupId, int groupSize,
                             int knownSize);
    void DownLoadLoadingPage(const CStringW& address, const CStringW& path, int groupId, int groupSize,
                             int knownSize);
    // The package is complete: AppComplete, game_pro 100 and game_state 3, the
    // activity of the downloaded APK (kept when aapt names none), the item
    // ready (OnItemReady), the QR picture and the loading page unpacked.
    void DownApkFinish();
    // Cancels the package download (PAUSEDOWNLOAD): the engine cancels the
    // whole group of the APK's address, and reports nothing more.
    void PauseDownload();
    // <dir>\<pkg>_qrcode.png, the QR code of download_url; a failure is only
    // printed.
    void MakeQrCode();
    // The APK as the package download saves it: <dir>\<pkg><ext>, the
    // extension of download_url's file name or ".apk"; empty when there is no
    // such path.
    CStringW DownloadedApkPath() const;

    // Game information, each an HTTP request kept in memory whose reply comes
    // to CInfoFile: the game script of an id ("<script base>/kelvo/js/<path>.js",
    // nothing while the base is unknown), the service's answer for a package,
    // or the script at an address.
    void DownLoadInfoFile(const CStringW& gameId);
    void DownLoadInfoFromPkg(const CStringW& pkg);
    void DownLoadInfoFromUrl(const CStringW& address);
    // A reply (the object text of a script): rejected with one ERROR line, or
    // for a known game the tip (and a delayed start), or for a new or updated
    // game written to <AppData>\<pkg>\<pkg>.ini and loaded (OnInfoReady, mode 3).
    void DownInfoFinish(const std::string& text);
    // UPDATEAPP: the item's downloads are cancelled and its information fetched
    // again by package. The old folder stays until a reply is accepted.
    void Update(const CStringW& text);
    // A plain file download into <AppData>\AppTemp\<file name>: at once when
    // the file is there, else through the download SDK. False, with nothing
    // done, for an address that is not http or https or whose file name is no
    // plain name.
    static bool DownLoadUrlFile(const CStringW& address);
    // Whether DownLoadUrlFile takes the address; `target` is the AppTemp file.
    static bool UrlFileTarget(const CStringW& address, CStringW& target);

    // Deletes the game folder <AppData>\<key> (links in it are removed, never
    // followed).
    void DeleteFiles();
    // Nothing to do: the guest machine hub starts games.
    void Run();

    // A key the hub entered the item under in its pending map (a game id, an
    // information address, a package being updated).
    void AddOriginKey(const std::wstring& key);
    bool HasOriginKey(const std::wstring& key) const;
    // Deleted items ignore the download engine's later reports.
    void MarkDeleted() noexcept { m_deleted = true; }
    bool IsDeleted() const noexcept { return m_deleted; }

    const CStringW& Dir() const noexcept { return m_strDir; }
    const CStringW& InfoPath() const noexcept { return m_strInfoPath; }
    const CStringW& PkgName() const noexcept { return m_strPkgName; }
    const CStringW& GameId() const noexcept { return m_strGameId; }
    const CStringW& ApkPath() const noexcept { return m_strApkPath; }
    tesk::sim_class::typecrate& Info() noexcept { return m_info; }
    const tesk::sim_class::typecrate& Info() const noexcept { return m_info; }
    // Whether the properties say the package is complete: game_pro 100 and
    // game_state 3.
    bool IsComplete() const;
    CInfoFile& InfoFileEvents() noexcept { return m_infoFile; }
    CApkFile& ApkFileEvents() noexcept { return m_apkFile; }
    CLoadingPage& LoadingPage() noexcept { return m_loadingPage; }

private:
    DECLARE_CLASS_LOGGER(CAppItem)

    // The properties of the map, in their order, from the information file.
    void SetProperties();
    // Hands an information request to the download engine.
    void RequestInfo(const CStringW& address);
    // Writes an accepted reply's members into m_strInfoPath (DownInfoFinish);
    // `site` is the game_site to write.
    void SaveInfo(const Json::Value& root, const CStringW& pkg, const CStringW& site);

    CStringW m_strDir;
    CStringW m_strInfoPath;
    CStringW m_strPkgName;
    CStringW m_strGameId;
    CStringW m_strApkPath;
    tesk::sim_class::typecrate m_info;
    CInfoFile m_infoFile;
    CApkFile m_apkFile;
    CLoadingPage m_loadingPage;
    std::vector<std::wstring> m_originKeys;
    bool m_deleted = false;
};

} // namespace gamedesk
