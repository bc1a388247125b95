// Plain file downloads (CREATEITEMFROMURL): a file offered by a web page goes
// into <AppData>\AppTemp under its own name; a finished APK is imported like a
// local one and then deleted.
#include "gamedesk/app_item.h"

#include "common/config_service.h"
#include "common/file_io.h"
#include "common/file_mgr.h"
#include "common/path_guard.h"
#include "common/shared_names.h"
#include "gamedesk/app_mgr.h"
#include "gamedesk/library_state.h"
#include "gamedesk/log_prefix.h"

#include <atlconv.h>
#include <shlwapi.h>

#include <algorithm>

namespace gamedesk
{

CUrlFile g_urlFile;

namespace
{

std::wstring_view View(const CStringW& text)
{
    return std::wstring_view(text.GetString(), static_cast<size_t>(text.GetLength()));
}

CStringW FromAnsi(const std::string& text)
{
    return CStringW(CA2W(text.c_str(), CP_THREAD_ACP));
}

} // namespace

int CUrlFile::OnDownloadStatusChanged(const FileDownloadStatus* status)
{
    if (!status) return 0;
    try
    {
        CAppMgr* hub = g_pAppMgr.load();
        switch (status->nState)
        {
        case DOWNLOAD_RUNNING:
        {
            const int percent = DownloadPercent(status->nCompeteSize, status->nFileSize);
            if (hub)
                hub->Fire_Notify(CComBSTR(L"UrlFileDownloading"), CComVariant(FromAnsi(status->strSavePath)),
                                 CComVariant(percent));
            break;
        }
        case DOWNLOAD_COMPLETED:
            GAMEDESK_LOG(INFO, common::LogSafe(View(FromAnsi(status->strSavePath))));
            Finish(FromAnsi(status->strSavePath), FromAnsi(status->strUrl));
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
        GAMEDESK_LOG(ERROR, L"the report of a file download could not be handled");
    }
    return 0;
}

void CUrlFile::Finish(const CStringW& path, const CStringW& address)
{
    CAppMgr* hub = g_pAppMgr.load();
    if (!hub) return;
    hub->Fire_Notify(CComBSTR(L"UrlFileComplete"), CComVariant(path), CComVariant(100));
    if (_wcsicmp(::PathFindExtensionW(path), L".apk") != 0) return;
    CComVariant start;
    if (hub->IsDelayRunKey(address)) start = L"1";
    hub->CreateItemFromApk(CComVariant(path), start, nullptr);
    // Imported or not, the download has served its purpose.
    if (!::DeleteFileW(path))
        GAMEDESK_LOG(WARN, L"cannot delete " << common::LogSafe(View(path)) << L": " << ::GetLastError());
}

bool CAppItem::UrlFileTarget(const CStringW& address, CStringW& target)
{
    target.Empty();
    const std::wstring name = common::AddressFileName(View(address));
    CStringW folder;
    return common::IsAcceptableUrl(address) && common::IsPlainPathComponent(name) &&
           common::JoinUnderRoot(g_strAppDataRoot, names::kAppDataTempFolder, folder) &&
           common::JoinUnderRoot(folder, name.c_str(), target);
}

bool CAppItem::DownLoadUrlFile(const CStringW& address)
{
    CStringW target;
    if (!UrlFileTarget(address, target))
    {
        GAMEDESK_LOG_NO_ADDRESS(WARN, L"not a file address: \"" << common::LogSafe(View(address)) << L"\"");
        return false;
    }
    const CStringW folder = target.Left(target.ReverseFind(L'\\'));
    if (!common::CreateFolderPath(folder))
        GAMEDESK_LOG_NO_ADDRESS(WARN, L"cannot make " << common::LogSafe(View(folder)) << L": " << ::GetLastError());
    if (IsFileExist(target))
    {
        g_urlFile.Finish(target, address);
        return true;
    }
    PinForDownloads();
    FileDownloadSetting setting = FileDownloadSetting::Sdk(std::string(CW2A(address, CP_THREAD_ACP)),
                                                          std::string(CW2A(target, CP_THREAD_ACP)));
    CFileDownloadManager::DownloadFile(&g_urlFile, &setting);
    return true;
}

// Only http and https addresses whose file name is one plain name below
// AppTemp are taken: anything else answers 1 and fetches nothing.
HRESULT CAppMgr::CreateItemFromUrl(const VARIANT& param1, const VARIANT& param2, VARIANT*)
{
    CStringW address, target;
    if (FAILED(hub::RequireText(param1, &address)) || !CAppItem::UrlFileTarget(address, target))
    {
        GAMEDESK_LOG(WARN, L"not a file address: \"" << common::LogSafe(View(address)) << L"\"");
        return S_FALSE;
    }
    if (IsTextOne(param2)) m_strDelayKey = address;
    CAppItem::DownLoadUrlFile(address);
    return S_OK;
}

} // namespace gamedesk
