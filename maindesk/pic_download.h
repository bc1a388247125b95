// CPicDownload: the tab pictures of a new tab layout, downloaded into this
// library's folder and copied into CacheConfig; once all are in, the layout is
// merged into the hub's configuration.
#pragma once

#include <atlstr.h>

#include <functional>

#include "FileDownloadManager.h"
#include "maindesk/url_config.h"

namespace maindesk
{

class CPicDownload final : public FileDownloadEvent
{
public:
    // Merges a layout into the hub's configuration (taking its version or not).
    using Merge = std::function<void(const TabLayout& layout, bool takeVersion)>;

    CPicDownload(ConfigFiles files, Merge merge);

    // The layout of the service's last answer; a run empties its tabs first.
    TabLayout& Layout() noexcept { return m_layout; }

    // Merges at once (with the version when no tab has a picture to fetch),
    // then deletes each tab's old picture and asks the download engine for
    // the new one. A tab whose action word is no plain file name keeps no
    // picture.
    void DownloadTabPictures();
    // A finished picture goes into CacheConfig; the tabs that wait for it take
    // it, and when every tab has its picture the layout is merged with its
    // version. Other reports are ignored. Always 0.
    int OnDownloadStatusChanged(const FileDownloadStatus* status) override;

    // The hub is gone: later reports change nothing. The object itself lives
    // on, since the download engine keeps its address.
    void Detach() { m_merge = nullptr; }

private:
    ConfigFiles m_files;
    Merge m_merge;
    TabLayout m_layout;
    size_t m_finished = 0;
};

} // namespace maindesk
