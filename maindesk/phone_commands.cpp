// Putting a downloaded game onto a phone over USB: the search and the install
// run on workers through the hub's adb client (one adb call at a time) and
// come back as FindMobileState and InstallState; the QR picture and the game's
// icon and name for the dialog; the program configured to run before an import.
#include "maindesk/maindesk_core.h"

#include "common/file_io.h"
#include "common/sys_util.h"
#include "maindesk/import_to_mobile.h"
#include "maindesk/info_mgr.h"

#include <mutex>
#include <string>

namespace
{
constexpr wchar_t kImportConfig[] = L"Import2Mobile.ini";
constexpr wchar_t kQrCodeSuffix[] = L"_qrcode.png";

CComVariant TextResult(const CStringW& text)
{
    return CComVariant(text.GetString());
}
} // namespace

// A second search replaces the first, whose result is then dropped.
HRESULT CMaindeskCore::StartFindMobile(const VARIANT&, const VARIANT&, VARIANT*)
{
    if (++m_lastPhoneSearch == 0) ++m_lastPhoneSearch;
    const unsigned search = m_lastPhoneSearch;
    m_phoneSearch = search;
    const HRESULT hr = StartWorker([search](MaindeskShared& shared) {
        bool found = false;
        {
            std::lock_guard<std::mutex> lock(shared.adbCalls);
            found = shared.adb && shared.adb->FindMobileDevice();
        }
        hub::SendToHub(shared, shared.phoneSearches, PhoneSearchDone{found, search});
    });
    if (FAILED(hr))
    {
        m_phoneSearch = 0;
        LOG_ERROR(L"phone search: no worker (0x" << std::hex << hr << L")");
    }
    return S_OK;
}

// The running search reports nothing any more; adb's own steps are bounded.
HRESULT CMaindeskCore::CancleFindMobile(const VARIANT&, const VARIANT&, VARIANT*)
{
    m_phoneSearch = 0;
    return S_OK;
}

HRESULT CMaindeskCore::StartInstallToMobile(const VARIANT& param1, const VARIANT&, VARIANT*)
{
    CStringW id;
    const HRESULT hr = hub::RequireText(param1, &id);
    if (FAILED(hr)) return hr;
    const CStringW apk = maindesk::GetInfoMgr().GameFile(id, id + L".apk");
    if (apk.IsEmpty())
    {
        LOG_WARN(L"STARTINSTALLTOMOBILE refuses the id " << common::LogSafe(id.GetString()));
        Fire(L"InstallState", CComVariant(false));
        return S_OK;
    }
    const HRESULT started = StartWorker([apk = std::wstring(apk.GetString())](MaindeskShared& shared) {
        bool installed = false;
        {
            std::lock_guard<std::mutex> lock(shared.adbCalls);
            installed = shared.adb && shared.adb->InstallToMobile(apk.c_str());
        }
        hub::SendToHub(shared, shared.phoneInstalls, PhoneInstallDone{installed});
    });
    if (FAILED(started)) LOG_ERROR(L"phone install: no worker (0x" << std::hex << started << L")");
    return S_OK;
}

HRESULT CMaindeskCore::HasQrCode(const VARIANT& param1, const VARIANT&, VARIANT* result)
{
    CStringW id;
    const HRESULT hr = hub::RequireText(param1, &id);
    if (FAILED(hr)) return hr;
    CStringW picture = maindesk::GetInfoMgr().GameFile(id, id + kQrCodeSuffix);
    if (!picture.IsEmpty() && !IsFileExist(picture)) picture.Empty();
    return hub::SetResult(result, TextResult(picture));
}

// "<AppData>\<id>\<icon>|<game name>" from the game's information file.
HRESULT CMaindeskCore::GetCurApkInfo(const VARIANT& param1, const VARIANT&, VARIANT* result)
{
    CStringW id;
    const HRESULT hr = hub::RequireText(param1, &id);
    if (FAILED(hr)) return hr;
    const maindesk::CInfoMgr& info = maindesk::GetInfoMgr();
    const CStringW file = info.InfoFile(id);
    CStringW text;
    if (!file.IsEmpty() && IsFileExist(file))
        text = m_appDataFolder + L"\\" + id + L"\\" + info.GetValue(id, names::kAppInfoIcon) + L"|" +
               info.GetValue(id, names::kAppInfoGameName);
    return hub::SetResult(result, TextResult(text));
}

HRESULT CMaindeskCore::BeforeImport2MobileEvent(const VARIANT& param1, const VARIANT&, VARIANT* result)
{
    const CStringW package = hub::ArgText(param1);
    OutputDebugPrintf(L"Call BeforeImport2MobileEvent() ApkPackageName:%ws", package.GetString());
    LOG_DEBUG(L"Call BeforeImport2MobileEvent() ApkPackageName:" << common::LogSafe(package.GetString()));
    if (!CImportToMobileAction::RunCmd(m_toolFolder, package, kImportConfig))
    {
        ::OutputDebugStringW(L"Call RunCmd Failed! \n");
        LOG_DEBUG(L"Call RunCmd Failed! " << common::LogSafe(package.GetString()));
    }
    return hub::SetResult(result, CComVariant(L""));
}

// 0x8078: only the running search's result counts; it ends that search.
void CMaindeskCore::OnFindMobileDone(PhoneSearchDone& item)
{
    if (item.search == 0 || item.search != m_phoneSearch) return;
    m_phoneSearch = 0;
    Fire(L"FindMobileState", CComVariant(item.found));
}

// 0x8079
void CMaindeskCore::OnInstallMobileDone(PhoneInstallDone& item)
{
    Fire(L"InstallState", CComVariant(item.installed));
}
