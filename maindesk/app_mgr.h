// CAppMgr: the main hub's app download manager. It brings a game's APK and
// data package onto the disk through the download engine, turns the engine's
// reports into AppDownloading, AppPaused and AppComplete, and tells the
// progress to the bus peer "riduvedoz". One per process (GetAppMgr), used on
// the hub's UI thread only, the download engine's owner, so it needs no lock.
// The game library hub has a class of the same name; this one is the main
// hub's.
#pragma once

#include <atlbase.h>
#include <atlstr.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "FileDownloadManager.h"
#include "common/logging.h"

class CMaindeskCore;

namespace maindesk
{

// Done over total as a whole percent, 0 to 100; 0 for a total of 0 or less.
int DownloadPercent(int done, int total) noexcept;

class CAppMgr final : public FileDownloadEvent
{
public:
    DECLARE_CLASS_LOGGER(CAppMgr)

    // The hub whose events, bus channel and commands the manager uses; a null
    // hub is ignored.
    void SetHub(CMaindeskCore* hub);
    // The hub's FinalRelease: when `hub` is the one held, its game downloads
    // are cancelled and the manager forgets it, so later reports fire nothing.
    void Detach(const CMaindeskCore* hub);
    // Base address of game files; an empty text is ignored.
    void SetDownUrl(const ATL::CStringW& url);
    ATL::CStringW GetDownUrl() const { return m_downUrl; }
    // The folder that holds one folder per game; an empty text is ignored.
    void SetBaseFolder(const ATL::CStringW& folder);

    // An APK on disk, an http(s) address or a game id (ADDAPP with `flag`):
    // 0 when the target was refused, else 1.
    int AddApp(const ATL::CStringW& target, int flag);
    // Fetches `url` into `savePath` unless it is there already; either way the
    // file then goes on as a local APK.
    void StartUrlDownload(const ATL::CStringW& url, const ATL::CStringW& savePath);
    // Starts (or resumes) the game's download: its APK at `relative` below the
    // base address, with its data package.
    void DownloadGame(const ATL::CStringW& id, const ATL::CStringW& relative);
    // Cancels the game's running download and tells the UI.
    void PauseGame(const ATL::CStringW& id, const ATL::CStringW& relative);

    // ADDAPP's record of a call made before the configuration was known, and
    // its replay once it is (each call goes to the hub's ADDAPP again).
    void RecordAddApp(const ATL::CStringW& id, const VARIANT& second);
    void ReplayAddApps();
    // ADDAPP's flag: the game's pending calls may be dropped once it is on disk.
    void FlagId(const ATL::CStringW& id);
    // Empties the pending calls when any id was flagged.
    void DropPendingAddApps();
    size_t PendingAddApps() const { return m_pendingAddApps.size(); }
    // The second argument of a pending call, as it will be replayed.
    const VARIANT& PendingArgument(size_t index) const { return m_pendingAddApps.at(index).second; }

    void MarkDownloaded(const ATL::CStringW& id);
    bool IsDownloaded(const ATL::CStringW& id) const;

    // The engine's reports of the manager's downloads. Always 0.
    int OnDownloadStatusChanged(const FileDownloadStatus* status) override;

private:
    friend CAppMgr& GetAppMgr();
    CAppMgr() = default;

    struct ActiveDownload
    {
        ATL::CStringW id;
        ATL::CStringW name;
    };
    struct PendingAddApp
    {
        ATL::CStringW id;
        CComVariant second; // a deep copy: the caller's value is gone by the replay
    };

    // {base}\{id}\{name}; empty unless both are one plain name each.
    ATL::CStringW GameFile(const ATL::CStringW& id, const ATL::CStringW& name) const;
    // Where a URL download is saved: {base}\AppTemp\{name}.
    ATL::CStringW AppTempPath(const ATL::CStringW& url) const;
    void SendStatus(const ATL::CStringW& name) const;
    void SendPercent(int percent) const;
    void Fire(const wchar_t* name, const ATL::CStringW& id, const VARIANT& second) const;
    // Hands a request to the engine with this manager as its receiver.
    void Request(FileDownloadSetting request);
    void OnGameComplete(const std::string& url);

    CMaindeskCore* m_hub = nullptr;
    ATL::CStringW m_downUrl;
    ATL::CStringW m_baseFolder;
    std::vector<ATL::CStringW> m_completedIds;
    std::map<std::string, ActiveDownload> m_activeDownloads;
    std::vector<PendingAddApp> m_pendingAddApps;
    std::vector<ATL::CStringW> m_flaggedIds;
};

// The process's one manager, made at the first call.
CAppMgr& GetAppMgr();

} // namespace maindesk
