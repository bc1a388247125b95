// DOWNLOADEZ and the hub's download receiver: a driver package's progress for
// the UI, its check and the driver step once it is complete, the IMEI reply,
// and the configuration script's loading page.
#include "maindesk/download_receiver.h"

#include "maindesk/maindesk_core.h"

#include "common/config_service.h"
#include "common/core/cfg_parser.h"
#include "common/module_path.h"
#include "common/sha256.h"
#include "maindesk/info_mgr.h"
#include "maindesk/maindesk_settings.h"

#include <shlwapi.h>

#include <atlconv.h>

#include <deque>

namespace maindesk
{
namespace
{
constexpr char kDriverPackageMark[] = "diduvididuzav";
constexpr wchar_t kShippedPackages[][16] = {L"vboxdrv64.msi", L"vboxdrv32.msi"};
} // namespace

int CHubDownloadForwarder::OnDownloadStatusChanged(const FileDownloadStatus* status)
{
    if (!status) return 0;
    if (m_hub)
        m_hub->OnDownloadStatusChanged(*status);
    else
        LOG4CPLUS_DEBUG(CMaindeskCore::_Logger(), L"download report without a hub: dropped");
    return 0;
}

CHubDownloadForwarder& HubDownloadForwarder()
{
    static CHubDownloadForwarder forwarder;
    return forwarder;
}

FileDownloadEvent* HubDownloadReceiver()
{
    static const bool pinned = common::PinModule();
    (void)pinned;
    return &HubDownloadForwarder();
}

bool IsDriverPackageUrl(const std::string& url)
{
    return ::StrStrIA(url.c_str(), kDriverPackageMark) != nullptr;
}

float DownloadFraction(int done, int total)
{
    return total > 0 ? static_cast<float>(done) / static_cast<float>(total) : 0.0f;
}

DriverPackageCheck CheckDriverPackage(const ATL::CStringW& path, const ATL::CStringW& shippedFolder,
                                      const std::vector<std::string>& accepted)
{
    DriverPackageCheck check;
    common::unique_hfile file = common::OpenForVerification(path);
    if (!file.is_valid() || !common::Sha256OfFile(file.get(), check.digest)) return check;
    std::vector<std::string> digests = accepted;
    for (const wchar_t* name : kShippedPackages)
    {
        // The product's own tree, written by its installer only.
        common::unique_hfile shipped = common::OpenForVerification(common::CombinePath(shippedFolder, name));
        std::string digest;
        if (shipped.is_valid() && common::Sha256OfFile(shipped.get(), digest)) digests.push_back(digest);
    }
    if (common::Sha256Accepted(check.digest, digests)) check.held = std::move(file);
    return check;
}

} // namespace maindesk

namespace
{
constexpr char kNotFound[] = "404 Not Found";
// The product root's folder of VirtualBox support files.
constexpr wchar_t kVidovFolder[] = L"..\\..\\VIDov\\";
constexpr wchar_t kDefaultLoadPage[] = L"DefaultLoadPage.zip";
} // namespace

HRESULT CMaindeskCore::DownloadEz(const VARIANT& param1, const VARIANT&, VARIANT*)
{
    const CStringW url = hub::ArgText(param1);
    if (url.IsEmpty() || url.GetLength() >= MAX_PATH)
    {
        LOG_INFO(L"DOWNLOADEZ: an address of " << url.GetLength() << L" characters is not fetched");
        return S_OK;
    }
    std::deque<std::string> urls{std::string(CW2A(url, CP_THREAD_ACP))};
    CFileDownloadManager::DownloadFileEz(maindesk::HubDownloadReceiver(), urls);
    return S_OK;
}

int CMaindeskCore::OnDownloadStatusChanged(const FileDownloadStatus& status)
{
    const bool driver = maindesk::IsDriverPackageUrl(status.strUrl);
    switch (status.nState)
    {
    case DOWNLOAD_RUNNING:
        if (driver) FireDriverProgress(maindesk::DownloadFraction(status.nCompeteSize, status.nFileSize), 1);
        break;
    case DOWNLOAD_FAILED:
        if (driver) FireDriverProgress(0.0f, 6);
        break;
    case DOWNLOAD_COMPLETED:
        if (driver) OnDriverPackageComplete(status.strUrl);
        if (status.strContent.find(kNotFound) != std::string::npos) break;
        if (status.strUrl == maindesk::ConfigScriptUrl())
            OnConfigScript(status.strContent);
        else if (!m_pendingImeiUrl.empty() && status.strUrl == m_pendingImeiUrl)
            OnImeiReply(status.strContent);
        break;
    default:
        break;
    }
    return 0;
}

void CMaindeskCore::FireDriverProgress(float fraction, int state)
{
    FireNotifyToJs(CComBSTR(L"UpDriverProgress"), CComVariant(fraction), CComVariant(state));
}

// The package must be the one checked: it stays held until ZOvud has ended.
void CMaindeskCore::OnDriverPackageComplete(const std::string& url)
{
    const CStringW path(CA2W(CFileDownloadManager::GetDownloadFileEzPath(url).c_str(), CP_THREAD_ACP));
    maindesk::DriverPackageCheck check;
    if (!path.IsEmpty())
        check = maindesk::CheckDriverPackage(path, HostRelative(kVidovFolder), maindesk::DriverPackageDigests());
    if (check.held.is_valid())
    {
        StartZOvud(std::make_shared<common::unique_hfile>(std::move(check.held)));
        return;
    }
    LOG_ERROR(L"driver package " << path.GetString() << L" refused: its SHA-256 "
                                 << (check.digest.empty() ? std::string("(unreadable)") : check.digest).c_str()
                                 << L" is no shipped package's and not in MAINDESK_DRIVER_PACKAGE_SHA256");
    FireDriverProgress(0.0f, 6);
    // A later ONREQUESTEXECUTEDLIFE must not find it.
    if (!path.IsEmpty()) ::DeleteFileW(path);
}

// The configuration script names the default loading page (express type 0).
void CMaindeskCore::OnConfigScript(const std::string& content)
{
    if (m_expressType != 0) return;
    CCfgNode root(content.c_str(), static_cast<int>(content.size()));
    const std::string address = CCfgNode::GetText(root.GetChildAt(0)->GetChild("loading_url"));
    const CStringW url(CA2W(address.c_str(), CP_THREAD_ACP));
    if (!url.IsEmpty() && !common::IsAcceptableUrl(url))
    {
        LOG_WARN(L"loading page " << common::LogSafe(url.GetString()) << L": not an acceptable address");
        return;
    }
    maindesk::GetInfoMgr().RequestLoadingPage(url, maindesk::HubModuleFolder() + kDefaultLoadPage);
}

void CMaindeskCore::OnImeiReply(const std::string& content)
{
    m_pendingImeiUrl.clear();
    if (m_hooks.imeiReply)
        m_hooks.imeiReply(content);
    else
        LOG_DEBUG(L"IMEI reply: not taken in this build");
}
