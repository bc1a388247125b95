// Finding the download SDK on the machine, or fetching its archive from the
// dependency server, checking it by SHA-256 and unpacking it.
#include "fetchworks/FileDownloader.h"

#include <windows.h>
#include <shlobj.h>
#include <shlwapi.h>

#include "common/file_mgr.h"
#include "common/sha256.h"
#include "fetchworks/EngineSettings.h"
#include "fetchworks/SdkDiscovery.h"
#include "fetchworks/TaskStates.h"
#include "fetchworks/TextCodec.h"
#include "fetchworks/minizip/mini_unzip.h"

namespace fetchworks
{
namespace
{
// Narrow form of a path, or empty when it has none in the ANSI code page.
std::string NarrowPath(const std::wstring& path)
{
    bool lossless = false;
    std::string narrow = WideToAnsi(path, &lossless);
    return lossless ? narrow : std::string();
}

// "tp.zip" in the user's temporary folder, narrow; empty when unavailable.
std::string TempArchivePath()
{
    wchar_t temp[MAX_PATH] = {};
    wchar_t combined[MAX_PATH] = {};
    const DWORD n = ::GetTempPathW(MAX_PATH, temp);
    if (n == 0 || n >= MAX_PATH || !::PathCombineW(combined, temp, L".\\tp.zip")) return std::string();
    return NarrowPath(combined);
}

std::wstring WithoutTrailingBackslash(std::wstring path)
{
    while (path.size() > 3 && path.back() == L'\\') path.pop_back();
    return path;
}
} // namespace

bool CFileDownloader::FindSdkLibrary()
{
    if (!m_sdkFolder.empty() && ::PathFileExistsW(m_sdkFolder.c_str())) return true;
    for (const std::wstring& candidate : SdkCandidateFolders())
    {
        // The candidate itself, then its sibling "tp".
        for (const std::wstring& folder : {candidate, candidate + L"\\..\\tp"})
        {
            const std::wstring library = folder + L"\\" + sdk::kLibraryNameW;
            if (!::PathFileExistsW(library.c_str()) || !CSdkLibrary::MayLoad(library)) continue;
            m_sdkFolder = folder;
            LOG_INFO(L"download SDK found in " << folder);
            return true;
        }
    }
    return false;
}

void CFileDownloader::FetchSdkArchive(FileDownloadEvent* receiver)
{
    m_archiveReceiver = receiver;
    m_limitInForce = 1;
    m_preparing = true;

    FileDownloadSetting request;
    request.strUrl = SdkArchiveUrl();
    request.strSavePath = TempArchivePath();
    request.nDownType = DOWNLOAD_TYPE_HTTP;
    request.nReserved1 = 1;
    request.nReserved2 = 0;
    if (request.strSavePath.empty())
    {
        LOG_ERROR(L"no temporary path for the SDK archive");
        FileDownloadStatus failed;
        failed.strUrl = request.strUrl;
        failed.nState = DOWNLOAD_FAILED;
        m_archiveReport = std::make_unique<FileDownloadStatus>(failed);
        return;
    }
    LOG_INFO(L"fetching the download SDK from " << request.strUrl.c_str());
    // A fetch already under way is not started twice.
    AddTask(this, request);
}

int CFileDownloader::OnDownloadStatusChanged(const FileDownloadStatus* pStatus)
{
    // Handled once no report runs any more (it may unpack, start tasks and
    // report to other receivers).
    if (pStatus && (pStatus->nState == DOWNLOAD_COMPLETED || pStatus->nState == DOWNLOAD_FAILED))
        m_archiveReport = std::make_unique<FileDownloadStatus>(*pStatus);
    return 0;
}

void CFileDownloader::HandleArchiveReport(const FileDownloadStatus& report)
{
    FileDownloadStatus forward = report;
    if (report.nState == DOWNLOAD_COMPLETED && UnpackArchive(report))
    {
        m_limitInForce = m_configuredLimit;
        m_preparing = false;
        ScheduleSdkTasks();
    }
    else
    {
        forward.nState = DOWNLOAD_FAILED;
        forward.nFileSize = forward.nCompeteSize = 0;
        forward.strContent.clear();
        FailWaitingSdkTasks();
    }
    if (m_archiveReceiver) Report(m_archiveReceiver, forward);
}

bool CFileDownloader::UnpackArchive(const FileDownloadStatus& report)
{
    const std::wstring archive = AnsiToWide(report.strContent);
    // Held without write or delete sharing from the check until unpacking ends.
    common::unique_hfile held = common::OpenForVerification(archive.c_str());
    std::string hex;
    if (!held || !common::Sha256OfFile(held.get(), hex))
    {
        LOG_ERROR(L"cannot read the SDK archive " << archive << L": " << ::GetLastError());
        return false;
    }
    const std::string expected = SdkArchiveSha256();
    if (!common::Sha256Accepted(hex, {expected}))
    {
        LOG_ERROR(L"SDK archive refused: SHA-256 " << hex.c_str() << L" is not the expected "
                                                   << (expected.empty() ? "(none set)" : expected.c_str()));
        held.reset();
        ::DeleteFileW(archive.c_str());
        return false;
    }

    const std::wstring folder = SdkUnpackFolder();
    if (folder.empty())
    {
        LOG_ERROR(L"no local application-data folder to unpack the SDK into");
        return false;
    }
    if (!common::CreateFolderPath(folder.c_str()))
    {
        LOG_ERROR(L"cannot create " << folder << L": " << ::GetLastError());
        return false;
    }
    const std::string narrowArchive = NarrowPath(archive);
    const std::string narrowFolder = NarrowPath(folder);
    if (narrowArchive.empty() || narrowFolder.empty())
    {
        LOG_ERROR(L"the SDK's folders have no form in the ANSI code page: " << folder);
        return false;
    }
    const int unpacked = mini_unzip_dll(narrowArchive.c_str(), narrowFolder.c_str());
    held.reset();
    if (unpacked != 0)
    {
        LOG_ERROR(L"unpacking the SDK archive failed (" << unpacked << L")");
        return false;
    }
    const std::wstring sdkFolder = WithoutTrailingBackslash(folder);
    if (!::PathFileExistsW((sdkFolder + L"\\" + sdk::kLibraryNameW).c_str()))
    {
        LOG_ERROR(L"the SDK archive holds no " << sdk::kLibraryNameW);
        return false;
    }
    m_sdkFolder = sdkFolder;
    LOG_INFO(L"download SDK unpacked into " << sdkFolder);
    return true;
}

void CFileDownloader::FailWaitingSdkTasks()
{
    m_preparing = false;
    m_limitInForce = m_configuredLimit;
    // A library known by now serves the waiting requests after all.
    if (FindSdkLibrary())
    {
        ScheduleSdkTasks();
        return;
    }
    std::vector<PendingReport> reports;
    for (auto it = m_sdkTable.begin(); it != m_sdkTable.end();)
    {
        TaskGroup& group = it->second;
        if (group.cancelled)
        {
            ++it;
            continue;
        }
        if (group.id == 0)
        {
            for (auto t = group.tasks.begin(); t != group.tasks.end();)
            {
                DownloadTask& task = **t;
                if (task.nPhase == TASK_PHASE_WAITING)
                    reports.push_back(FinalTaskReport(task, DOWNLOAD_FAILED));
                else if (task.bFinalReportDue && task.nState == DOWNLOAD_COMPLETED)
                    reports.push_back(FinalTaskReport(task, DOWNLOAD_COMPLETED));
                else
                {
                    ++t;
                    continue;
                }
                t = group.tasks.erase(t);
            }
        }
        else
        {
            bool waiting = true;
            for (const auto& task : group.tasks) waiting &= task->hSdkTask == 0 && task->nState != DOWNLOAD_RUNNING;
            if (waiting)
            {
                if (group.id > 0 && group.receiver)
                {
                    PendingReport report;
                    BuildGroupStatus(group, report.status);
                    report.status.nState = DOWNLOAD_FAILED;
                    report.status.pEvent = report.receiver = group.receiver;
                    for (const auto& task : group.tasks)
                        if (task->bGroupLast) report.status.strUrl = task->strUrl;
                    reports.push_back(report);
                }
                group.tasks.clear();
            }
        }
        it = group.tasks.empty() ? m_sdkTable.erase(it) : std::next(it);
    }
    if (m_sdkTable.empty()) StopPollTimer();
    LOG_WARN(L"the download SDK is not available; " << reports.size() << L" waiting request(s) failed");
    ReportAll(reports);
}

} // namespace fetchworks
