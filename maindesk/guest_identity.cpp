// The guest's identity (IMEI): GETIMEI, the hub window's 1045, which asks the
// IMEI service for this PC's identity, and the reply, which is checked, stored
// in AndroidProp.ini and handed to the guest.
#include "maindesk/maindesk_core.h"

#include "common/imei.h"
#include "common/ini.h"
#include "common/stat_http.h"
#include "maindesk/download_receiver.h"
#include "maindesk/guest_prop.h"

#include <atlconv.h>

namespace
{
constexpr wchar_t kNoImei[] = L"null";

// What the UI shows of a stored identity: its last ten characters without the
// last one (characters 6 to 14 of a 15-digit IMEI).
CStringW ImeiForUi(const CStringW& stored)
{
    return stored.Right(10).Left(9);
}
} // namespace

HRESULT CMaindeskCore::GetImei(const VARIANT&, const VARIANT&, VARIANT* result)
{
    // Before INIT the path is empty, and nothing is read.
    const CStringW stored = common::ReadIniString(m_guestPropPath, names::kAndroidPropSection,
                                                  names::kAndroidPropDeviceId, kNoImei);
    return hub::SetResult(result, CComVariant(ImeiForUi(stored)));
}

// The service's address ends in "?" or "&": the MAC address is its last parameter.
LRESULT CMaindeskCore::OnDownloadImei(UINT, WPARAM, LPARAM, BOOL&)
{
    if (m_imeiServiceUrl.IsEmpty())
    {
        LOG_INFO(L"IMEI request: the configuration names no IMEI service");
        return -1;
    }
    const CStringW address = m_imeiServiceUrl + L"mac=" + EscapeUrlQuery(GetMacAddress());
    FileDownloadSetting request;
    request.strUrl = std::string(CW2A(address, CP_THREAD_ACP));
    request.nDownType = DOWNLOAD_TYPE_HTTP; // no save path: the reply stays in memory
    SetPendingImeiUrl(request.strUrl);
    const int taken = CFileDownloadManager::DownloadFile(maindesk::HubDownloadReceiver(), &request);
    if (taken != 0)
    {
        LOG_WARN(L"IMEI request not taken by the download engine (" << taken << L")");
        m_pendingImeiUrl.clear();
    }
    return taken;
}

// The identity comes from the network: only 1 to 32 letters and digits are
// stored, so it can add no line to [prop], which goes into the guest.
void CMaindeskCore::StoreImeiReply(const std::string& body)
{
    std::wstring identity;
    if (!common::ImeiInServiceReply(body, identity))
    {
        LOG_INFO(L"IMEI reply without an identity");
        return;
    }
    if (!common::IsAcceptableImei(identity))
    {
        LOG_WARN(L"IMEI reply refused: \"" << common::LogSafe(identity) << L"\"");
        return;
    }
    CStringW relative = L"..\\";
    relative += names::kAndroidPropIni;
    common::WriteIniString(names::kAndroidPropSection, names::kAndroidPropDeviceId, identity, HostRelative(relative));
    maindesk::SetGuestProp(CW2A(names::kAndroidPropDeviceId, CP_ACP), CW2A(identity.c_str(), CP_THREAD_ACP));
}
