// The update's downloads: the runtime prerequisites of the express edition,
// the files fetched one after another through Fetchworks with their reports,
// the pause and continue messages, the hand-over to the apply thread
// (update_apply.cpp) and finishing the update on WM_UPDATE_APPLIED.
//
// Fetchworks reports on the thread that made the process's first Fetchworks
// call, which FinalConstruct makes the hub's: every step here runs on the
// hub's thread.
#include "refreshdesk/update_core.h"

#include "common/file_io.h"
#include "common/ini.h"
#include "common/msi_product.h"
#include "common/os_version.h"
#include "common/runtime_check.h"
#include "common/service_hosts.h"
#include "common/stat_report.h"
#include "common/verified_file.h"
#include "refreshdesk/refreshdesk_settings.h"

#include <tinyxml.h>

#include <string>
#include <vector>

using refreshdesk::FromAnsi;
using refreshdesk::UpdateFileItem;

namespace
{

constexpr wchar_t kStatAllDownloaded[] = L"2121";
constexpr wchar_t kStatLowMemory[] = L"5000";

// A type-0 task's content is its saved path; an HTTP error page would say so.
constexpr char kNotFound[] = "404 Not Found";
constexpr char kRuntimeType[] = ".exe";

std::wstring Text(const ATL::CStringW& text)
{
    return std::wstring(text.GetString());
}

void CopyText(char (&field)[MAX_PATH], const std::string& text)
{
    const size_t n = text.size() < MAX_PATH - 1 ? text.size() : MAX_PATH - 1;
    ::memcpy(field, text.data(), n);
    field[n] = '\0';
}

} // namespace

// ---------------------------------------------------------------------------
// Runtime prerequisites

int CUpdateCore::QueueRuntimes()
{
    ATL::CStringW memory;
    if (!CheckPhysicalMemory(memory))
    {
        CStatMgrReport::GetInstance().AddStat(kStatLowMemory, L"0", memory.GetString());
        Log(hub::LogLevel::Warn, L"too little memory for the express edition: " + Text(memory));
        return 0;
    }
    // In the order they are fetched and installed, before the update files.
    std::vector<UpdateFileItem> runtimes;
    auto vcRedist = [&](const wchar_t* installer, const wchar_t* product) {
        if (!IsMsiProductInstalled(product)) AddRuntime(runtimes, common::kRuntimeVcRedistPath, installer);
    };
    const bool windows64 = Is64BitWindows();
    vcRedist(common::kVcRedistX86, common::kVcRedistX86Product);
    if (windows64 && m_serverMgrType == 0) vcRedist(common::kVcRedistX64, common::kVcRedistX64Product);
    if (m_serverMgrType == 1 && !IsNet20Sp2Installed())
        AddRuntime(runtimes, common::kRuntimeNetFxPath, windows64 ? common::kNetFx20Sp2X64 : common::kNetFx20Sp2X86);
    m_items.insert(m_items.begin(), runtimes.begin(), runtimes.end());
    return 1;
}

void CUpdateCore::AddRuntime(std::vector<UpdateFileItem>& runtimes, const wchar_t* folder, const wchar_t* installer)
{
    // Only an installer whose digest is pinned in the build is ever fetched;
    // without it the update goes on, and the environment check reports the
    // runtime missing.
    if (common::RuntimeInstallerDigests(installer).empty())
    {
        Log(hub::LogLevel::Warn, L"not queued, no digest is pinned for " + std::wstring(installer));
        return;
    }
    const common::ServiceEndpoint endpoint = common::GetServiceEndpoint(common::ServiceHost::Runtime);
    ATL::CStringW url = L"http://" + endpoint.host;
    if (endpoint.port != INTERNET_DEFAULT_HTTP_PORT) url.AppendFormat(L":%u", static_cast<unsigned>(endpoint.port));
    url += folder;
    url += installer;
    std::string narrowUrl, localPath, name;
    if (!refreshdesk::ToAnsi(url, narrowUrl) ||
        !refreshdesk::ToAnsi(ATL::CStringW(m_tempUpdateDir) + L"\\" + installer, localPath) ||
        !refreshdesk::ToAnsi(installer, name) || narrowUrl.size() >= MAX_PATH || localPath.size() >= MAX_PATH)
    {
        Log(hub::LogLevel::Error, L"not queued, its address or path does not fit: " + std::wstring(installer));
        return;
    }
    UpdateFileItem record = {};
    CopyText(record.szLocalPath, localPath);
    CopyText(record.szUrl, narrowUrl);
    CopyText(record.szRunPath, name);
    CopyText(record.szFileType, kRuntimeType);
    runtimes.push_back(record); // no szSha256: the pinned table decides
}

// ---------------------------------------------------------------------------
// Downloads

void CUpdateCore::StartDownloads()
{
    if (m_downloadStarted) return;
    m_downloadStarted = 1;
    for (const UpdateFileItem& item : m_items)
    {
        // A file already there counts only when it is the file the list names;
        // anything else is deleted and fetched.
        if (IsFileExist(FromAnsi(item.szLocalPath)) && VerifyOrDelete(item))
            OnFileComplete(item);
        else
            Fetch(item);
    }
}

void CUpdateCore::Fetch(const UpdateFileItem& item)
{
    FileDownloadSetting setting = FileDownloadSetting::Sdk(item.szUrl, item.szLocalPath);
    if (CFileDownloadManager::DownloadFile(this, &setting) != 0)
        Log(hub::LogLevel::Error, L"download not queued: " + Text(FromAnsi(item.szUrl)));
}

int CUpdateCore::OnDownloadStatusChanged(const FileDownloadStatus* status)
{
    try
    {
        if (!status) return 0;
        if (status->nState == DOWNLOAD_RUNNING && status->nFileSize != 0)
            ReportProgress(*status);
        else if (status->nState == DOWNLOAD_COMPLETED && status->strContent.find(kNotFound) == std::string::npos)
        {
            const UpdateFileItem* item = FindItem(status->strUrl);
            if (!item)
                Log(hub::LogLevel::Warn, L"a report for no file of the update: " + Text(FromAnsi(status->strUrl)));
            else if (VerifyOrDelete(*item))
                OnFileComplete(*item);
        }
    }
    catch (...)
    {
        Caught(L"OnDownloadStatusChanged");
    }
    return 0;
}

void CUpdateCore::ReportProgress(const FileDownloadStatus& status)
{
    const int hundredth = status.nFileSize / 100;
    const int percent = hundredth == 0 ? 0 : status.nCompeteSize / hundredth;
    FireEvent(L"SetPro", CComVariant(percent));
    FireEvent(L"SetSize", CComVariant(status.nCompeteSize), CComVariant(status.nFileSize));
    ATL::CStringW text;
    text.Format(names::kUpdateInfoFormat, percent, status.nCompeteSize, status.nFileSize,
                static_cast<double>(status.fSpeed));
    SendToAll(text, IPC_SET_UPDATE_INFO);
}

const UpdateFileItem* CUpdateCore::FindItem(const std::string& url) const
{
    for (const UpdateFileItem& item : m_items)
        if (url == item.szUrl) return &item;
    return nullptr;
}

void CUpdateCore::OnFileComplete(const UpdateFileItem& item)
{
    // A file is counted once, whatever reports the engine repeats.
    if (!m_counted.insert(item.szLocalPath).second) return;
    FireEvent(L"FileComplete");
    SendToAll(L"", IPC_FILE_COMPLETE);
    if (++m_doneCount < m_totalCount || m_allComplete.exchange(true)) return;

    ATL::CStringW total;
    total.Format(names::kUpdateNumberFormat, AccumulateDownloadTime());
    CStatMgrReport::GetInstance().AddStat(kStatAllDownloaded, total.GetString(), m_version.GetString());
    if (!common::WriteIniString(names::kSectionFileDownload, names::kKeyTotalDownloadTimes, nullptr, m_configPath))
        Log(hub::LogLevel::Warn, L"the download time was not deleted");
    FireEvent(L"AllFileComplete");
    SendToAll(L"", IPC_ALL_FILE_COMPLETE);
    StartApply();
}

int CUpdateCore::AccumulateDownloadTime()
{
    int total = common::ReadIniInt(m_configPath, names::kSectionFileDownload, names::kKeyTotalDownloadTimes, 0);
    // Only a stretch in which the downloads ran counts, and only once.
    if (!m_downloadsRunning) return total;
    m_downloadsRunning = false;
    total += static_cast<int>(refreshdesk::Ticks() - m_downloadStart);
    ATL::CStringW text;
    text.Format(names::kUpdateNumberFormat, total);
    WriteSetting(names::kSectionFileDownload, names::kKeyTotalDownloadTimes, text);
    return total;
}

void CUpdateCore::OnPauseDownloads()
{
    AccumulateDownloadTime();
    CancelTasks();
}

void CUpdateCore::OnContinueDownloads()
{
    m_downloadStart = refreshdesk::Ticks();
    m_downloadsRunning = true;
    for (const UpdateFileItem& item : m_items)
        if (!IsFileExist(FromAnsi(item.szLocalPath))) Fetch(item);
}

void CUpdateCore::CancelTasks()
{
    // No report follows a cancel.
    for (const UpdateFileItem& item : m_items) CFileDownloadManager::CancelDownloadFile(item.szUrl);
}

void CUpdateCore::ReleaseDownloads()
{
    // Fetchworks must not report to a hub that is gone.
    if (m_downloadStarted || m_downloadsRunning) CancelTasks();
    if (m_doneCount < m_totalCount) AccumulateDownloadTime();
}

// ---------------------------------------------------------------------------
// Applying and finishing

void CUpdateCore::StartApply()
{
    auto job = std::make_shared<refreshdesk::ApplyJob>();
    job->items.assign(m_items.begin(), m_items.end());
    job->version = m_version;
    job->exeDir = m_exeDir;
    job->listPath = m_listPath;
    job->tempUpdateDir = m_tempUpdateDir;
    job->runningPeer = m_runningPeer;
    const HRESULT hr = StartWorker([job](hub::HubShared& shared) { ApplyThreadProc(shared, *job); });
    if (FAILED(hr)) Log(hub::LogLevel::Error, L"the apply thread did not start, error " + std::to_wstring(hr));
}

LRESULT CUpdateCore::FinishUpdate()
{
    const std::string bytes = ReadFileToString(m_listPath);
    TiXmlDocument doc;
    if (!refreshdesk::ParseUpdateList(bytes, doc) || !refreshdesk::FindUpdateItems(doc))
    {
        Log(hub::LogLevel::Error, L"the update list is not readable; the update is not finished");
        return 0;
    }
    // Express mode ends with the first applied update.
    WriteSetting(names::kSectionSelector, names::kKeyExpress, L"0");
    TiXmlElement* setting = refreshdesk::FindUpdateSetting(doc);
    if (!setting) return 0;

    WriteSetting(names::kSectionSetting, names::kKeyProVersion, FromAnsi(refreshdesk::ChildText(setting, "version")));
    std::string original;
    refreshdesk::ToAnsi(common::ReadIniString(m_configPath, names::kSectionSetting, names::kKeyOriVersion, L""),
                        original);
    refreshdesk::SetChildText(*setting, "oriVersion", original);
    std::wstring why;
    if (!common::ReplaceFileContents(m_listPath,
                                     refreshdesk::SerializeUpdateList(doc, refreshdesk::HasByteOrderMark(bytes)), &why))
        Log(hub::LogLevel::Error, L"update list not saved: " + why);
    FireEvent(L"UpdateFinish");
    SendToAll(L"", IPC_UPDATE_FINISH);

    if (m_autoStart)
    {
        // The bundling edition's own run closes the main program and keeps
        // its result code.
        if (HWND main = hub::FindHubWindow(refreshdesk::MainHubTitle())) ::PostMessageW(main, WM_CLOSE_MAIN_WND, 0, 0);
    }
    else
    {
        if (m_silent == 0 && m_runningPeer == 1) RestartDeskshell();
        SetUpdateResult(refreshdesk::kResultApplied);
    }
    Quit();
    return 0;
}
