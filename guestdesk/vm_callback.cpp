#include "guestdesk/vm_callback.h"

#include "common/com_result.h"
#include "common/hub/hub_window.h"
#include "common/path_guard.h"
#include "common/stat_report.h"
#include "guestdesk/guestdesk_settings.h"
#include "guestdesk/vm_mgr.h"

#include <atlconv.h>

#include <algorithm>
#include <atomic>
#include <utility>

using tesk::sim_class::typecrate;

namespace guestdesk
{

namespace
{

// Set by Apk_Install_Begin, cleared by Apk_Install_Success and
// Apk_Install_Failed: a success without a begun install reports nothing. One
// engine worker reports one game's install stages in order.
std::atomic<int> g_installBegun{0};

log4cplus::Logger& Log()
{
    return CVmMgr::_Logger();
}

// The file name of `path` without its folder and its last extension.
ATL::CStringW FileTitleNoExt(const ATL::CStringW& path)
{
    const int slash = std::max(path.ReverseFind(L'\\'), path.ReverseFind(L'/'));
    ATL::CStringW name = path.Mid(slash + 1);
    const int dot = name.ReverseFind(L'.');
    return dot > 0 ? name.Left(dot) : name;
}

// A new Typecrate value holding the record, as the engines expect back.
typecrate Holding(typecrate& record)
{
    CComVariant value(static_cast<IDispatch*>(record.GetInterface()));
    return typecrate(value);
}

// WM_SHOW_VM_CONTENT to the player's window, when there is one.
void PostToPlayer(WPARAM wParam, const wchar_t* line)
{
    const HWND player = hub::FindHubWindow(PlayerTitle());
    if (!player || !::IsWindow(player)) return;
    LOG4CPLUS_INFO(Log(), line);
    ::PostMessageW(player, WM_SHOW_VM_CONTENT, wParam, 0);
}

} // namespace

VmCallbackLink::VmCallbackLink(std::shared_ptr<hub::HubShared> shared) : m_shared(std::move(shared)) {}

typecrate VmCallbackLink::updateVm(typecrate& record)
{
    common::GuardedCall(L"updateVm", Log(), [&]() -> HRESULT {
        std::string word;
        record.GetMapItem(record::kStatusKey).GetBuffer(word);
        LOG4CPLUS_DEBUG(Log(), L"updateVm:" << common::LogSafe(std::wstring(ATL::CA2W(word.c_str(), CP_THREAD_ACP))));
        ATL::CStringW package;
        record.GetMapItem(record::kPkgName).GetText(package);
        if (package.IsEmpty())
        {
            std::string apk;
            record.GetMapItem(record::kApkPathName).GetBuffer(apk);
            if (!apk.empty()) package = FileTitleNoExt(ATL::CStringW(ATL::CA2W(apk.c_str(), CP_THREAD_ACP)));
        }
        OnStatus(word, package);
        return S_OK;
    });
    return Holding(record);
}

typecrate VmCallbackLink::updateDataPackage(typecrate& record)
{
    common::GuardedCall(L"updateDataPackage", Log(), [&]() -> HRESULT {
        ATL::CStringW dataPackage, apkPath;
        record.GetMapItem(record::kDataPackage).GetText(dataPackage);
        record.GetMapItem(record::kApkPathName).GetText(apkPath);
        CVmMgr::UnpackDataPackage(dataPackage, apkPath);
        return S_OK;
    });
    return Holding(record);
}

void VmCallbackLink::Fire(const wchar_t* name, const VARIANT& param1, const VARIANT& param2)
{
    CComBSTR event(name);
    CVmMgr::FireNotifyMarshalled(*m_shared, event, param1, param2);
}

void VmCallbackLink::OnStatus(const std::string& word, const ATL::CStringW& package)
{
    CStatMgrReport& stats = CStatMgrReport::GetInstance();
    auto gameStat = [&](const wchar_t* event) { CVmMgr::AddGameStat(event, package); };
    const CComVariant pkg(package.GetString());
    const CComVariant zero(0);

    if (word == status::kVmInitBegin)
    {
        stats.AddStat(L"6000", nullptr);
    }
    else if (word == status::kVmInitSuccess)
    {
        Fire(L"ShowTipStr", CComVariant(L"1"), zero);
    }
    else if (word == status::kVmInitFailed)
    {
        stats.AddStat(L"6002", nullptr);
        Fire(L"ShowTipStr", CComVariant(4), zero);
    }
    else if (word == status::kApkInstallBegin)
    {
        gameStat(L"6005");
        g_installBegun.store(1);
        Fire(L"ApkInstall", pkg, zero);
    }
    else if (word == status::kApkInstallSuccess)
    {
        if (g_installBegun.exchange(0) != 0)
        {
            gameStat(L"6006");
            Fire(L"ApkInstall", pkg, CComVariant(1));
        }
    }
    else if (word == status::kApkInstallFailed)
    {
        gameStat(L"6007");
        Fire(L"ApkInstall", pkg, CComVariant(2));
        PostToPlayer(names::kShowVmContentInstallFailed, L"post WM_SHOW_VM_CONTENT");
        g_installBegun.store(0);
    }
    else if (word == status::kApkPlayBegin)
    {
        LOG4CPLUS_INFO(Log(), L"Apk_Play_Begin");
        gameStat(L"6008");
        Fire(L"ApkRun", pkg, zero);
    }
    else if (word == status::kApkPlaySuccess)
    {
        gameStat(L"6009");
        Fire(L"ApkRun", pkg, CComVariant(1));
        PostToPlayer(names::kShowVmContentGameRuns, L"Apk_Play_Success post WM_SHOW_VM_CONTENT");
    }
    else if (word == status::kApkPlayFailed)
    {
        gameStat(L"6010");
        Fire(L"ApkRun", pkg, CComVariant(2));
        PostToPlayer(names::kShowVmContentStartFailed, L"Apk_Play_Failed post WM_SHOW_VM_CONTENT");
    }
    else if (word == status::kVmAndroidReady)
    {
        Fire(L"AndroidReady", zero, zero);
    }
    else if (word == status::kApkExited)
    {
        if (CVmMgr::IsAppInfoExist(package)) gameStat(L"6011");
    }
    // Apk_uninstall_Begin and any other word: nothing.
}

} // namespace guestdesk
