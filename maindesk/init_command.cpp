// INIT: the UI's first command. It reads the settings next to the host program,
// prepares the hub's folders, joins the links to the other processes, gives the
// hub window its title (from then on other processes find the main program),
// sets the start-up order event and applies the start switches. Each step is a
// member of its own, run in this order; no step's failure stops the later ones.
#include "maindesk/maindesk_core.h"

#include <shellapi.h>

#include "common/file_io.h"
#include "common/ini.h"
#include "common/module_path.h"
#include "common/order_event.h"
#include "common/os_version.h"
#include "common/stat_report.h"
#include "common/string_util.h"
#include "common/sys_util.h"
#include "maindesk/info_mgr.h"
#include "maindesk/maindesk_settings.h"
#include "maindesk/shared/bundle_list.h"
#include "maindesk/update_bridge.h"

namespace
{
// The bundle list's games, beside the product's AppData folder.
constexpr wchar_t kBundleListIni[] = L"..\\..\\AppData\\ZynLnk\\ZynLnk.ini";
// The cached configuration's folder, beside this library.
constexpr wchar_t kCacheFolder[] = L"CacheConfig";
constexpr wchar_t kDefaultProVersion[] = L"0.0.0.0";
constexpr wchar_t kStatStart[] = L"2004";
// Start switches of the host program, compared exactly.
constexpr wchar_t kSwitchHidden[] = L"-h";
constexpr wchar_t kSwitchApk[] = L"-apk";
} // namespace

HRESULT CMaindeskCore::Init(const VARIANT& param1, const VARIANT&, VARIANT*)
{
    LOG_TRACE_METHOD();
    // One step's exception is logged and the next step runs.
    const auto step = [this](const wchar_t* name, auto&& body) {
        common::GuardedCall(name, _Logger(), [&] {
            body();
            return S_OK;
        });
    };
    step(L"INIT cache folder", [&] { MakeCacheFolder(); });
    step(L"INIT configuration", [&] { LoadConfigAtInit(); });
    step(L"INIT bundle desk icons", [&] { PrepareBundleDeskIcons(); });
    step(L"INIT paths", [&] { ReadPaths(); });
    step(L"INIT player link", [&] { ConnectPlayerLink(); });
    step(L"INIT registration", [&] { RegisterAtStart(); });
    step(L"INIT bus", [&] { ListenOnBus(); });
    step(L"INIT configuration request", [&] { StartConfigUrlRequest(); });
    step(L"INIT Windows version", [&] { StoreWindowsVersion(); });
    step(L"INIT version", [&] { ReadVersion(); });
    step(L"INIT engine settings", [&] { ReadEngineSettings(); });
    step(L"INIT show flag", [&] { ReadShowFlag(); });
    step(L"INIT statistics", [&] { ReportStart(); });
    step(L"INIT AppData folder", [&] { MakeAppDataFolder(); });
    step(L"INIT update bridge", [&] { ConnectUpdateBridge(); });
    step(L"INIT processor", [&] { CheckProcessor(); });
    step(L"INIT title", [&] { TitleHubWindow(); });
    step(L"INIT drag and drop", [&] { AcceptDroppedFiles(); });
    step(L"INIT order event", [&] { SignalMainHubReady(); });
    step(L"INIT start switches", [&] { ApplyStartSwitches(); });
    step(L"INIT main window", [&] { KeepMainWindow(param1); });
    step(L"INIT boss key", [&] { RestoreBossKey(); });
    LOG_INFO(L"Init end");
    // The host's own command line is parsed once INIT and ONINITSUCCEEDED (bit
    // 1) have both happened: INIT gives bit 2, once per hub.
    if (!m_startupBitPosted && HubWindow())
        m_startupBitPosted = ::PostMessageW(HubWindow(), WM_STARTUP_READY, 2, 0) != FALSE;
    return S_OK;
}

// 1. The cached configuration's folder beside this library.
void CMaindeskCore::MakeCacheFolder()
{
    const CStringW folder = maindesk::HubModuleFolder();
    if (!folder.IsEmpty()) ::CreateDirectoryW(folder + kCacheFolder, nullptr);
}

// 2. LoadConfigAtInit (config_url_commands.cpp).

// 3. The bundling edition's desk icons: a first run is marked once the bundle
// list is refreshed (RefreshBundleList, product_registration.cpp), and during
// the first run the listed games are kept (message 1027 passes them over) and
// their information asked for.
void CMaindeskCore::PrepareBundleDeskIcons()
{
    const CStringW customize = common::ReadIniString(m_configPath, names::kSectionSetting, names::kKeyCustomize,
                                                     L"null", names::kConfigValueChars);
    if (customize == names::kEditionPartnerGame &&
        common::ReadIniInt(m_configPath, names::kSectionSetting, names::kKeyCreateDeskFailure, 0) == 1 &&
        RefreshBundleList())
        common::WriteIniString(names::kSectionFileDownload, names::kKeyIsFirstBindRun, L"1", m_configPath);

    // Read anew at every INIT, so a repeated INIT does not count a game twice.
    m_bundleGameIds.clear();
    const CStringW list = HostRelative(kBundleListIni);
    if (!maindesk::IsBundlingFirstRun(Context()) || list.IsEmpty() || !IsFileExist(list)) return;
    // [DeskIcon] iconId first, then [Apps] gameId0, gameId1, ... up to the
    // first missing or empty value.
    CStringW id = common::ReadIniString(list, maindesk::kBundleSectionDeskIcon, maindesk::kBundleKeyIconId, L"",
                                        names::kConfigValueChars);
    for (int n = 0; !id.IsEmpty(); ++n)
    {
        OutputDebugPrintf(L"DownloadInfo_App_Icon_%s\n", id.GetString());
        m_bundleGameIds.push_back(id);
        RequestGameScript(id);
        CStringW key;
        key.Format(maindesk::kBundleKeyGameIdFormat, n);
        id = common::ReadIniString(list, maindesk::kBundleSectionApps, key, L"", names::kConfigValueChars);
    }
}

void CMaindeskCore::RequestGameScript(const CStringW& gameId)
{
    maindesk::GetInfoMgr().DownloadGameScript(gameId);
}

// 4. The files next to the host program.
void CMaindeskCore::ReadPaths()
{
    m_hostPath = maindesk::HostProgramPath();
    m_configPath = HostRelative(names::kConfigIniBesideModule);
    m_guestPropPath = common::CombinePath(HostRelative(L"..\\"), names::kAndroidPropIni);
}

// 6. RegisterAtStart (product_registration.cpp).

// 7. The bus's IPC_START_APK is only logged; the handler runs on the bus
// thread and touches nothing of the hub. The bus keeps the first registration.
void CMaindeskCore::ListenOnBus()
{
    if (!m_bus) return;
    m_bus->RegisterHandler(IPC_START_APK, [](ATL::CStringW text) {
        LOG_INFO(L"StartApkBegin: " << common::LogSafe(text.GetString()));
    });
}

// 8. StartConfigUrlRequest (config_url_commands.cpp).

// 9. Chooses the "runas" verb of the launches.
void CMaindeskCore::StoreWindowsVersion()
{
    s_vistaOrLater.store(IsVistaOrLater() != FALSE);
}

// 10.
void CMaindeskCore::ReadVersion()
{
    m_version = common::ReadIniString(m_configPath, names::kSectionSetting, names::kKeyProVersion, kDefaultProVersion,
                                      names::kConfigValueChars);
}

// 11.
void CMaindeskCore::ReadEngineSettings()
{
    m_expressType = maindesk::GetExpressType(Context());
    m_engineType = maindesk::GetMgrType(Context());
}

// 12. "-ha" starts hidden, otherwise [Setting] ShowType; a UI that is not
// shown hides now (and again at step 20 for 0).
void CMaindeskCore::ReadShowFlag()
{
    m_showFlag = maindesk::GetShowType(Context());
    if (m_showFlag != 1) Fire(L"Hide");
}

// 13.
void CMaindeskCore::ReportStart()
{
    CStatMgrReport::GetInstance().AddStat(kStatStart, nullptr);
}

// 14.
void CMaindeskCore::MakeAppDataFolder()
{
    m_initAppDataFolder = HostRelative(L"..\\..\\AppData");
    if (!m_initAppDataFolder.IsEmpty()) ::CreateDirectoryW(m_initAppDataFolder, nullptr);
}

// 15. The update hub may talk from now on. Without VirtualBox its support
// installer runs.
void CMaindeskCore::ConnectUpdateBridge()
{
    CUpdateMgr& bridge = GetUpdateMgr();
    bridge.Connect(this);
    const int installed = CUpdateMgr::IsVirtualBoxInstalled();
    LOG_INFO(L"VirtualBox installed: " << installed);
    if (!installed) StartVBoxInstaller();
}

// 16. CheckProcessor (vbox_support.cpp).

// 17. From now on other processes find the main program.
void CMaindeskCore::TitleHubWindow()
{
    SetHubTitle(maindesk::MainHubTitle());
}

// 18. Files dropped on the main UI reach PreTranslateMessage.
void CMaindeskCore::AcceptDroppedFiles()
{
    const HWND ui = ::FindWindowW(maindesk::UiWindowClass(), maindesk::UiWindowTitle());
    if (ui) ::DragAcceptFiles(ui, TRUE);
}

// 19. Waiters (the update hub) learn that the main hub is up.
void CMaindeskCore::SignalMainHubReady()
{
    SetOrderEvent(names::kOrderMainHubReady);
}

// 20. "-h" hides; "-apk" and "-rapk" take a value that is not read here.
void CMaindeskCore::ApplyStartSwitches()
{
    std::vector<CStringW> args;
    SplitCommandLine(::GetCommandLineW(), args);
    for (size_t i = 0; i < args.size(); ++i)
    {
        if (args[i] == kSwitchHidden)
            m_showFlag = 0;
        else if (args[i] == kSwitchApk || args[i] == names::kGameTargetSwitch)
            ++i;
    }
    Fire(m_showFlag != 0 ? L"ShowModule" : L"Hide");
}

// 21. A window handle is a sign-extended 32-bit value; a 64-bit script value is
// taken whole where the build is 64-bit.
void CMaindeskCore::KeepMainWindow(const VARIANT& param1)
{
    if (param1.vt == VT_I8)
        m_mainWindow = reinterpret_cast<HWND>(static_cast<LONG_PTR>(param1.llVal));
    else
        m_mainWindow = static_cast<HWND>(LongToHandle(hub::ArgInt32(param1)));
}
