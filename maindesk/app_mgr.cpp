#include "maindesk/app_mgr.h"

#include "common/file_io.h"
#include "common/file_mgr.h"
#include "common/module_path.h"
#include "common/path_guard.h"
#include "common/shared_names.h"
#include "maindesk/info_mgr.h"
#include "maindesk/maindesk_core.h"

#include <shlwapi.h>

#include <atlconv.h>

#include <algorithm>
#include <climits>

namespace maindesk
{
namespace
{

// "Downloading", in front of the file's name on the bus.
constexpr wchar_t kDownloadingPrefix[] = L"\u6b63\u5728\u4e0b\u8f7d";
constexpr wchar_t kAppTempFolder[] = L"AppTemp";

std::string Narrow(const ATL::CStringW& text)
{
    return std::string(ATL::CW2A(text.GetString(), CP_THREAD_ACP));
}

ATL::CStringW Wide(const std::string& text)
{
    return ATL::CStringW(ATL::CA2W(text.c_str(), CP_THREAD_ACP));
}

ATL::CStringW FileNameOfAddress(const ATL::CStringW& address)
{
    return common::AddressFileName(std::wstring_view(address.GetString(), static_cast<size_t>(address.GetLength())))
        .c_str();
}

bool IsPlain(const ATL::CStringW& name)
{
    return common::IsPlainPathComponent(std::wstring_view(name.GetString(), static_cast<size_t>(name.GetLength())));
}

// Only web addresses are fetched: PathIsURLW takes any scheme.
bool IsHttpUrl(const ATL::CStringW& text)
{
    return ::PathIsURLW(text) &&
           (::StrCmpNIW(text, L"http://", 7) == 0 || ::StrCmpNIW(text, L"https://", 8) == 0);
}

// The file's size for the engine's 32-bit fields: 0 when it is not there.
int KnownSize(const ATL::CStringW& path)
{
    if (path.IsEmpty()) return 0;
    WIN32_FIND_DATAW data = {};
    const HANDLE find = ::FindFirstFileW(path, &data);
    if (find == INVALID_HANDLE_VALUE) return 0;
    ::FindClose(find);
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return 0;
    const uint64_t size = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    return size > static_cast<uint64_t>(INT_MAX) ? INT_MAX : static_cast<int>(size);
}

// The engine keeps the manager's address: the library stays loaded.
void PinForReceiver()
{
    static const bool pinned = common::PinModule();
    (void)pinned;
}

// Game downloads are numbered for the whole library; the first one is 2.
int NextGroupId()
{
    static int counter = 1;
    return ++counter;
}

} // namespace

int DownloadPercent(int done, int total) noexcept
{
    if (total <= 0) return 0;
    const int64_t percent = static_cast<int64_t>(done) * 100 / total;
    return static_cast<int>(std::clamp<int64_t>(percent, 0, 100));
}

CAppMgr& GetAppMgr()
{
    static CAppMgr manager;
    return manager;
}

void CAppMgr::SetHub(CMaindeskCore* hub)
{
    if (hub) m_hub = hub;
}

void CAppMgr::Detach(const CMaindeskCore* hub)
{
    if (!hub || m_hub != hub) return;
    // No report follows a cancel, so none reaches a released hub's manager.
    for (const auto& entry : m_activeDownloads) CFileDownloadManager::CancelDownloadFile(entry.first.c_str());
    m_activeDownloads.clear();
    m_hub = nullptr;
}

void CAppMgr::SetDownUrl(const ATL::CStringW& url)
{
    if (!url.IsEmpty()) m_downUrl = url;
}

void CAppMgr::SetBaseFolder(const ATL::CStringW& folder)
{
    if (!folder.IsEmpty()) m_baseFolder = folder;
}

ATL::CStringW CAppMgr::GameFile(const ATL::CStringW& id, const ATL::CStringW& name) const
{
    return GameFilePath(m_baseFolder, id, name);
}

ATL::CStringW CAppMgr::AppTempPath(const ATL::CStringW& url) const
{
    ATL::CStringW folder, path;
    if (!common::JoinUnderRoot(m_baseFolder, kAppTempFolder, folder)) return ATL::CStringW();
    ATL::CStringW name = FileNameOfAddress(url);
    // A name that is no plain file name takes the one DOWNLOADEZ would give.
    if (!IsPlain(name) || !common::JoinUnderRoot(folder, name, path))
    {
        name = ::PathFindFileNameW(Wide(CFileDownloadManager::GetDownloadFileEzPath(Narrow(url))));
        if (!IsPlain(name) || !common::JoinUnderRoot(folder, name, path)) return ATL::CStringW();
    }
    return path;
}

int CAppMgr::AddApp(const ATL::CStringW& target, int flag)
{
    if (!m_hub)
    {
        LOG_DEBUG(L"AddApp " << common::LogSafe(target.GetString()) << L": no hub yet");
        return 0;
    }
    if (IsFileExist(target))
    {
        m_hub->GetLocalApkInfo(CComVariant(target), CComVariant(flag), nullptr);
        return 1;
    }
    if (IsHttpUrl(target))
    {
        const ATL::CStringW savePath = AppTempPath(target);
        if (savePath.IsEmpty())
        {
            LOG_WARN(L"AddApp " << common::LogSafe(target.GetString()) << L": no place to save it");
            return 1;
        }
        const ATL::CStringW folder = savePath.Left(savePath.ReverseFind(L'\\'));
        if (!::CreateDirectoryW(folder, nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS)
            LOG_WARN(L"cannot make " << folder.GetString() << L", error " << ::GetLastError());
        StartUrlDownload(target, savePath);
        return 1;
    }
    if (target.FindOneOf(L"\\/") >= 0) return 0;
    m_hub->AddApp(CComVariant(target), CComVariant(flag), nullptr);
    return 1;
}

void CAppMgr::StartUrlDownload(const ATL::CStringW& url, const ATL::CStringW& savePath)
{
    if (!IsHttpUrl(url) || savePath.IsEmpty()) return;
    if (IsFileExist(savePath))
    {
        AddApp(savePath, 1);
        return;
    }
    SendStatus(FileNameOfAddress(url));
    Request(FileDownloadSetting::Sdk(Narrow(url), Narrow(savePath)));
}

void CAppMgr::DownloadGame(const ATL::CStringW& id, const ATL::CStringW& relative)
{
    if (m_downUrl.IsEmpty())
    {
        LOG_DEBUG(L"download of " << common::LogSafe(id.GetString()) << L": no address of game files yet");
        return;
    }
    const ATL::CStringW name = FileNameOfAddress(relative);
    const ATL::CStringW apkPath = GameFile(id, name);
    if (apkPath.IsEmpty())
    {
        LOG_WARN(L"download of " << common::LogSafe(id.GetString()) << L": no file for "
                                 << common::LogSafe(relative.GetString()));
        return;
    }
    const ATL::CStringW url = m_downUrl + L"/" + relative;
    SendStatus(name);
    SendPercent(0);

    const ATL::CStringW package = GetInfoMgr().GetValue(id, names::kAppInfoDataPackage);
    const ATL::CStringW packagePath = package.IsEmpty() ? ATL::CStringW() : GameFile(id, FileNameOfAddress(package));
    if (!package.IsEmpty() && packagePath.IsEmpty())
        LOG_WARN(L"data package of " << common::LogSafe(id.GetString()) << L" has no file name: "
                                     << common::LogSafe(package.GetString()));
    const int apkSize = KnownSize(apkPath);
    if (apkSize >= 1 && KnownSize(packagePath) >= 1)
    {
        Fire(L"AppComplete", id, hub::EmptyArg());
        DropPendingAddApps();
        return;
    }

    const ATL::CStringW folder = apkPath.Left(apkPath.ReverseFind(L'\\'));
    if (!common::CreateFolderPath(folder))
        LOG_WARN(L"cannot make " << folder.GetString() << L", error " << ::GetLastError());
    // The group counts only the parts that are added: a package on disk is none.
    const bool addPackage = !packagePath.IsEmpty() && !IsFileExist(packagePath);
    const int group = NextGroupId();
    FileDownloadSetting apk =
        FileDownloadSetting::SdkGroupPart(Narrow(url), Narrow(apkPath), group, addPackage ? 2 : 1, true, apkSize);
    m_activeDownloads.emplace(apk.strUrl, ActiveDownload{id, name});
    Request(std::move(apk));
    if (!addPackage) return;
    Request(FileDownloadSetting::SdkGroupPart(Narrow(m_downUrl + L"/" + package), Narrow(packagePath), group, 2, false, 0));
}

void CAppMgr::PauseGame(const ATL::CStringW& id, const ATL::CStringW& relative)
{
    if (m_downUrl.IsEmpty()) return;
    const std::string key = Narrow(m_downUrl + L"/" + relative);
    const auto found = m_activeDownloads.find(key);
    if (found == m_activeDownloads.end()) return;
    // The entry stays: a later DownloadGame starts a new group under it.
    CFileDownloadManager::CancelDownloadFile(key.c_str());
    Fire(L"AppPaused", id, hub::EmptyArg());
}

void CAppMgr::RecordAddApp(const ATL::CStringW& id, const VARIANT& second)
{
    PendingAddApp record;
    record.id = id;
    const HRESULT hr = record.second.Copy(&second);
    if (FAILED(hr)) LOG_WARN(L"ADDAPP " << common::LogSafe(id.GetString()) << L": argument not kept, 0x" << std::hex << hr);
    m_pendingAddApps.push_back(std::move(record));
}

void CAppMgr::ReplayAddApps()
{
    // ADDAPP records its calls again until the hub holds its configuration.
    if (!m_hub || !m_hub->ConfigLoaded()) return;
    // A replayed call may empty the list: its length is read at every step.
    for (size_t i = 0; i < m_pendingAddApps.size(); ++i)
    {
        const PendingAddApp record = m_pendingAddApps[i];
        m_hub->AddApp(CComVariant(record.id), record.second, nullptr);
    }
    m_pendingAddApps.clear();
}

void CAppMgr::FlagId(const ATL::CStringW& id)
{
    m_flaggedIds.push_back(id);
}

void CAppMgr::DropPendingAddApps()
{
    if (!m_flaggedIds.empty()) m_pendingAddApps.clear();
}

void CAppMgr::MarkDownloaded(const ATL::CStringW& id)
{
    if (!IsDownloaded(id)) m_completedIds.push_back(id);
}

bool CAppMgr::IsDownloaded(const ATL::CStringW& id) const
{
    return std::find(m_completedIds.begin(), m_completedIds.end(), id) != m_completedIds.end();
}

int CAppMgr::OnDownloadStatusChanged(const FileDownloadStatus* status)
{
    common::GuardedCall(L"CAppMgr::OnDownloadStatusChanged", _Logger(), [&] {
        if (!status) return S_OK;
        if (status->nState == DOWNLOAD_RUNNING)
        {
            const int percent = DownloadPercent(status->nCompeteSize, status->nFileSize);
            const auto found = m_activeDownloads.find(status->strUrl);
            if (found != m_activeDownloads.end()) Fire(L"AppDownloading", found->second.id, CComVariant(percent));
            SendPercent(percent);
        }
        else if (status->nState == DOWNLOAD_COMPLETED)
        {
            if (m_activeDownloads.count(status->strUrl))
                OnGameComplete(status->strUrl);
            else
                AddApp(Wide(status->strSavePath), 1); // a URL download: a local APK now
        }
        return S_OK;
    });
    return 0;
}

void CAppMgr::OnGameComplete(const std::string& url)
{
    const ATL::CStringW id = m_activeDownloads[url].id;
    Fire(L"AppComplete", id, hub::EmptyArg());
    MarkDownloaded(id);
    m_activeDownloads.erase(url);
    DropPendingAddApps();
}

void CAppMgr::Request(FileDownloadSetting request)
{
    PinForReceiver();
    if (CFileDownloadManager::DownloadFile(this, &request) != 0)
        LOG_WARN(L"the download engine refused " << common::LogSafe(Wide(request.strUrl).GetString()));
}

void CAppMgr::SendStatus(const ATL::CStringW& name) const
{
    if (!m_hub || !m_hub->Bus()) return;
    m_hub->Bus()->SendText(ATL::CStringW(kDownloadingPrefix) + name, names::kPeerRiduvedoz, IPC_PLUGIN_STATUS);
}

void CAppMgr::SendPercent(int percent) const
{
    if (!m_hub || !m_hub->Bus()) return;
    ATL::CStringW text;
    text.Format(L"%d", percent);
    m_hub->Bus()->SendText(text, names::kPeerRiduvedoz, IPC_PLUGIN_PERCENT);
}

void CAppMgr::Fire(const wchar_t* name, const ATL::CStringW& id, const VARIANT& second) const
{
    if (!m_hub)
    {
        LOG_DEBUG(name << L" of " << common::LogSafe(id.GetString()) << L": no hub");
        return;
    }
    CComBSTR event(name);
    m_hub->FireNotifyToJs(event, CComVariant(id), second);
}

} // namespace maindesk
