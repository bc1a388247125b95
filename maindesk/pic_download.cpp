#include "maindesk/pic_download.h"

#include <atlconv.h>
#include <shlwapi.h>

#include "common/com_result.h"
#include "common/logging.h"
#include "common/module_path.h"
#include "common/path_guard.h"

namespace maindesk
{
namespace
{

log4cplus::Logger Logger()
{
    static log4cplus::Logger logger = common::GetClassLogger(L"CPicDownload");
    return logger;
}

std::string Narrow(const ATL::CStringW& text)
{
    return std::string(ATL::CW2A(text.GetString(), CP_ACP));
}

} // namespace

CPicDownload::CPicDownload(ConfigFiles files, Merge merge) : m_files(std::move(files)), m_merge(std::move(merge))
{
}

void CPicDownload::DownloadTabPictures()
{
    // Tabs with no picture to fetch count as finished from the start.
    std::vector<ATL::CStringW> targets(m_layout.tabs.size());
    m_finished = 0;
    for (size_t i = 0; i < m_layout.tabs.size(); ++i)
    {
        TabItem& tab = m_layout.tabs[i];
        if (!TabPicturePath(m_files.moduleFolder, tab.act_type, targets[i]))
        {
            LOG4CPLUS_WARN(Logger(), L"tab \"" << common::LogSafe(tab.act_type.GetString())
                                               << L"\": not a file name, the tab keeps no picture");
            tab.pic_path.Empty();
        }
        if (tab.pic_url.IsEmpty() || targets[i].IsEmpty()) ++m_finished;
    }
    if (m_merge) m_merge(m_layout, m_finished == m_layout.tabs.size());

    for (size_t i = 0; i < m_layout.tabs.size(); ++i)
    {
        const TabItem& tab = m_layout.tabs[i];
        if (targets[i].IsEmpty()) continue;
        ::DeleteFileW(targets[i]);
        if (tab.pic_url.IsEmpty()) continue;
        // The engine keeps this receiver's address: the library stays loaded.
        static const bool pinned = common::PinModule();
        (void)pinned;
        FileDownloadSetting request = FileDownloadSetting::Sdk(Narrow(tab.pic_url), Narrow(targets[i]));
        if (CFileDownloadManager::DownloadFile(this, &request) != 0)
            LOG4CPLUS_WARN(Logger(), L"the download engine refused " << common::LogSafe(tab.pic_url.GetString()));
    }
}

int CPicDownload::OnDownloadStatusChanged(const FileDownloadStatus* status)
{
    common::GuardedCall(L"CPicDownload::OnDownloadStatusChanged", Logger(), [&] {
        if (!status || status->nState != DOWNLOAD_COMPLETED) return S_OK;
        const ATL::CStringW saved(ATL::CA2W(status->strSavePath.c_str(), CP_ACP));
        const ATL::CStringW url(ATL::CA2W(status->strUrl.c_str(), CP_ACP));
        ATL::CStringW copy;
        if (!common::JoinUnderRoot(m_files.CacheFolder(), ::PathFindFileNameW(saved), copy)) return S_OK;
        ::CopyFileW(saved, copy, FALSE);
        for (TabItem& tab : m_layout.tabs)
        {
            if (tab.pic_url != url) continue;
            ++m_finished;
            tab.pic_path = copy;
        }
        if (m_finished > 0 && m_finished == m_layout.tabs.size() && m_merge) m_merge(m_layout, true);
        return S_OK;
    });
    return 0;
}

} // namespace maindesk
