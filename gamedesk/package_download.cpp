// The game package download: the APK, the data package and the loading page of
// a game as one group of the download SDK, its reports, the end of the
// download (activity, ready map, QR picture, loading page), and the commands
// CONTINUEDOWNLOAD and PAUSEDOWNLOAD.
//
// Everything here runs on the hub's thread: the commands, and the engine's
// reports, which arrive on its owner thread, the hub's.
#include "gamedesk/app_item.h"
#include "gamedesk/app_mgr.h"
#include "gamedesk/library_state.h"
#include "gamedesk/log_prefix.h"
#include "gamedesk/qr_png.h"

#include "common/config_service.h"
#include "common/file_io.h"
#include "common/path_guard.h"
#include "common/shared_names.h"
#include "common/sys_util.h"

#include <atlconv.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <string>

namespace gamedesk
{
namespace
{

// The size of the file at `path`; 0 when there is none (a folder is none).
int64_t FileSize(const CStringW& path)
{
    WIN32_FILE_ATTRIBUTE_DATA data = {};
    if (path.IsEmpty() || !::GetFileAttributesExW(path, GetFileExInfoStandard, &data) ||
        (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        return 0;
    return static_cast<int64_t>((static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow);
}

// The engine's records are 32-bit.
int KnownSize(int64_t size)
{
    return static_cast<int>(std::clamp<int64_t>(size, 0, INT_MAX));
}

std::string Ansi(const CStringW& text)
{
    return std::string(CW2A(text, CP_THREAD_ACP));
}

// A part of the package besides the APK, as the information file names it.
struct OptionalPart
{
    CStringW address;
    CStringW path;
    int64_t size = 0;
    bool wanted = false;  // named and acceptable
    bool refused = false; // named, but not an http or https address or no plain file name
    bool Missing() const { return wanted && size <= 0; }
};

// The part named by `key`: saved as <pkg><suffix>, or without a suffix under
// its address's file name, which must then be one plain name in the folder.
OptionalPart FindPart(const CAppItem& item, const wchar_t* key, const wchar_t* suffix)
{
    OptionalPart part;
    part.address = item.ReadInfoW(key);
    if (part.address.IsEmpty()) return part;
    const std::wstring name = suffix ? item.PkgName().str() + suffix : common::AddressFileName(part.address.str());
    if (!common::IsAcceptableUrl(part.address) || !common::IsPlainPathComponent(name) ||
        !common::JoinUnderRoot(item.Dir(), name.c_str(), part.path))
    {
        part.path.Empty();
        part.refused = true;
        return part;
    }
    part.wanted = true;
    part.size = FileSize(part.path);
    return part;
}

// Adds one part of a package group as a download SDK task.
void AddPart(FileDownloadEvent* receiver, const CStringW& address, const CStringW& path, int groupId, int groupSize,
             bool last, int knownSize)
{
    FileDownloadSetting setting =
        FileDownloadSetting::SdkGroupPart(Ansi(address), Ansi(path), groupId, groupSize, last, knownSize);
    CFileDownloadManager::DownloadFile(receiver, &setting);
}

} // namespace

int DownloadPercent(int done, int total) noexcept
{
    const int hundredth = total / 100;
    if (hundredth <= 0) return 0;
    return std::clamp(done / hundredth, 0, 100);
}

int CApkFile::OnDownloadStatusChanged(const FileDownloadStatus* status)
{
    if (m_owner->IsDeleted())
    {
        GAMEDESK_LOG(DEBUG, L"a report for a deleted game is ignored");
        return 0;
    }
    if (!status) return 0;
    try
    {
        switch (status->nState)
        {
        case DOWNLOAD_RUNNING:
        {
            const int percent = DownloadPercent(status->nCompeteSize, status->nFileSize);
            if (CAppMgr* hub = g_pAppMgr.load())
                hub->Fire_Notify(CComBSTR(L"AppDownloading"), CComVariant(m_owner->PkgName()), CComVariant(percent));
            CStringW text;
            text.Format(L"%d", percent);
            m_owner->WriteInfo(names::kAppInfoGamePro, text);
            break;
        }
        case DOWNLOAD_COMPLETED:
            if (status->nGroupId > 0)
            {
                if (status->nGroupId == m_handledGroup) break;
                m_handledGroup = status->nGroupId;
            }
            m_owner->DownApkFinish();
            break;
        case DOWNLOAD_FAILED:
            GAMEDESK_LOG(DEBUG, L"Failed");
            break;
        default:
            break;
        }
    }
    catch (...)
    {
        GAMEDESK_LOG(ERROR, L"the report of a package download could not be handled");
    }
    return 0;
}

CStringW CAppItem::DownloadedApkPath() const
{
    const CStringW address = ReadInfoW(names::kAppInfoDownloadUrl);
    std::wstring ext = common::PlainFileExtension(common::AddressFileName(address.str()));
    if (ext.empty()) ext = L".apk";
    CStringW path;
    if (m_strDir.IsEmpty() || !common::JoinUnderRoot(m_strDir, m_strPkgName + ext.c_str(), path)) path.Empty();
    return path;
}

void CAppItem::DownLoadApkFile()
{
    GAMEDESK_LOG(DEBUG, common::LogSafe(m_strPkgName.str()));
    if (m_strInfoPath.IsEmpty()) return;
    const CStringW apkAddress = ReadInfoW(names::kAppInfoDownloadUrl);
    if (!common::IsAcceptableUrl(apkAddress))
    {
        GAMEDESK_LOG(WARN, L"not a web address, nothing downloaded for " << common::LogSafe(m_strPkgName.str())
                                                                        << L": \"" << common::LogSafe(apkAddress.str())
                                                                        << L"\"");
        return;
    }
    const CStringW apkPath = DownloadedApkPath();
    if (apkPath.IsEmpty())
    {
        GAMEDESK_LOG(WARN, L"no place for the package of " << common::LogSafe(m_strPkgName.str()));
        return;
    }

    const OptionalPart data = FindPart(*this, names::kAppInfoDataPackage, nullptr);
    const OptionalPart page = FindPart(*this, names::kAppInfoGameLoading, L".zip");
    for (const OptionalPart* p : {&data, &page})
        if (p->refused)
            GAMEDESK_LOG(WARN, L"a part of " << common::LogSafe(m_strPkgName.str()) << L" is left out: \""
                                             << common::LogSafe(p->address.str()) << L"\"");
    const int64_t apkSize = FileSize(apkPath);
    if (apkSize > 0 && !data.Missing() && !page.Missing())
    {
        DownApkFinish();
        return;
    }

    // The group counts only the parts that are added: the engine completes a
    // group once that many parts are complete.
    const int groupId = ++g_nDownGroup;
    const int groupSize = 1 + (data.Missing() ? 1 : 0) + (page.Missing() ? 1 : 0);
    PinForDownloads();
    AddPart(&m_apkFile, apkAddress, apkPath, groupId, groupSize, true, KnownSize(apkSize));
    if (data.wanted) DownLoadDataPackage(data.address, data.path, groupId, groupSize, KnownSize(data.size));
    if (page.wanted) DownLoadLoadingPage(page.address, page.path, groupId, groupSize, KnownSize(page.size));
}

void CAppItem::DownLoadDataPackage(const CStringW& address, const CStringW& path, int groupId, int groupSize,
                                   int knownSize)
{
    if (FileSize(path) > 0) return;
    AddPart(&m_apkFile, address, path, groupId, groupSize, false, knownSize);
}

void CAppItem::DownLoadLoadingPage(const CStringW& address, const CStringW& path, int groupId, int groupSize,
                                   int knownSize)
{
    m_loadingPage.url = address;
    m_loadingPage.zipPath = path;
    if (FileSize(path) > 0)
    {
        m_loadingPage.Unpack();
        return;
    }
    AddPart(&m_apkFile, address, path, groupId, groupSize, false, knownSize);
}

void CAppItem::DownApkFinish()
{
    GAMEDESK_LOG(DEBUG, common::LogSafe(m_strPkgName.str()));
    if (CAppMgr* hub = g_pAppMgr.load()) hub->Fire_Notify(CComBSTR(L"AppComplete"), CComVariant(m_strPkgName));
    WriteInfo(names::kAppInfoGamePro, L"100");
    WriteInfo(names::kAppInfoGameState, L"3");
    // A script may have released the hub meanwhile.
    if (CAppMgr* hub = g_pAppMgr.load())
    {
        // The file the download wrote: m_strApkPath names the key's file,
        // which after an adoption or under another extension is not it.
        const CStringW activity = hub->GetApkActivity(DownloadedApkPath());
        if (!activity.IsEmpty()) WriteInfo(names::kAppInfoActivityName, activity);
        hub->OnItemReady(this);
    }
    MakeQrCode();
    m_loadingPage.Unpack();
}

void CAppItem::PauseDownload()
{
    const std::string address = ReadInfoA(names::kAppInfoDownloadUrl);
    if (!address.empty()) CFileDownloadManager::CancelDownloadFile(address.c_str());
}

void CAppItem::MakeQrCode()
{
    CStringW picture;
    if (m_strDir.IsEmpty() || !common::JoinUnderRoot(m_strDir, m_strPkgName + L"_qrcode.png", picture)) return;
    MakeQrCodePng(picture, ReadInfoA(names::kAppInfoDownloadUrl).c_str());
}

void CLoadingPage::Unpack() const
{
    if (!IsFileExist(zipPath) || common::PlainFileExtension(zipPath.str()) != L".zip") return;
    const int slash = zipPath.ReverseFind(L'\\');
    if (slash <= 0) return;
    if (IsFileExist(zipPath.Left(slash) + L"\\html\\index.html")) return;
    CSysUtil::GetInstance().UnzipAll(Ansi(zipPath));
}

HRESULT CAppMgr::ContinueDownload(const VARIANT& param1, const VARIANT&, VARIANT*)
{
    if (CAppItem* item = FindItem(hub::ArgText(param1))) item->DownLoadApkFile();
    return S_OK;
}

HRESULT CAppMgr::PauseDownload(const VARIANT& param1, const VARIANT&, VARIANT*)
{
    const CStringW key = hub::ArgText(param1);
    GAMEDESK_LOG(DEBUG, common::LogSafe(key.str()));
    if (CAppItem* item = FindItem(key)) item->PauseDownload();
    return S_OK;
}

} // namespace gamedesk
