// The game player as the main UI sees it: the commands that keep the player
// informed through the player link, the ones that find and size the player's
// window, and the hub window's messages from the player and its neighbours.
#include "maindesk/maindesk_core.h"

#include "common/ini.h"
#include "common/path_guard.h"
#include "common/sys_util.h"
#include "maindesk/maindesk_settings.h"
#include "maindesk/player_link.h"

namespace
{
// The desk flag when the game has none: the player's exit may end a hidden UI.
constexpr int kDeskFlagUnset = 255;
// The Hide argument of 1054: a game was started without the player program.
constexpr int kHideForApk = 2;
// The window property's value is the show flag plus this.
constexpr int kShowModuleBase = 256;
constexpr wchar_t kScreenshotTip[] =
    L"\u6e38\u620f\u622a\u56fe\u5df2\u4fdd\u5b58\u5728\"\u6e38\u620f\u76f8\u518c\"\u4e2d!";

CZynStatus& PlayerLink()
{
    return CZynStatus::Instance();
}

// The window property as the integer it holds.
int IntProperty(HWND window, const wchar_t* name)
{
    return window ? static_cast<int>(reinterpret_cast<INT_PTR>(::GetPropW(window, name))) : 0;
}

// The first window with the player's title whose "MgrType" is `engineType`:
// top-level windows first, then message-only ones. Without the property a
// window counts as engine 0.
HWND FindPlayerOfEngine(const CStringW& title, int engineType)
{
    for (HWND parent : {static_cast<HWND>(nullptr), HWND_MESSAGE})
    {
        HWND window = nullptr;
        while ((window = ::FindWindowExW(parent, window, nullptr, title)) != nullptr)
            if (IntProperty(window, names::kPlayerEngineProperty) == engineType) return window;
    }
    return nullptr;
}

bool IsIniSafe(const CStringW& text)
{
    for (int i = 0; i < text.GetLength(); ++i)
        if (text[i] == L'\r' || text[i] == L'\n' || text[i] == L'\0') return false;
    return true;
}
} // namespace

// INIT step 5: this hub receives the player's reports; the process connects
// once, as peer 400 to the player's 300.
void CMaindeskCore::ConnectPlayerLink()
{
    PlayerLink().Init(Shared(), names::kPeerIdMainHub, names::kPeerIdPlayer);
}

void CMaindeskCore::DetachPlayerLink()
{
    PlayerLink().Detach(Shared().get());
}

HRESULT CMaindeskCore::NotifyLoadGameToBox(const VARIANT& param1, const VARIANT& param2, VARIANT*)
{
    LOG_TRACE_METHOD();
    PlayerLink().OnLoadGameToBox(hub::ArgText(param1), hub::ArgText(param2));
    return S_OK;
}

HRESULT CMaindeskCore::NotifyCheckEvn(const VARIANT& param1, const VARIANT&, VARIANT*)
{
    LOG_TRACE_METHOD();
    PlayerLink().OnCheckEvn(hub::ArgText(param1));
    return S_OK;
}

HRESULT CMaindeskCore::NotifyInitReady(const VARIANT& param1, const VARIANT&, VARIANT*)
{
    LOG_TRACE_METHOD();
    PlayerLink().OnInitReady(hub::ArgText(param1));
    return S_OK;
}

HRESULT CMaindeskCore::NotifyLoadGameToVm(const VARIANT& param1, const VARIANT& param2, VARIANT*)
{
    LOG_TRACE_METHOD();
    CStringW status;
    status.Format(L"%d", hub::ArgInt32(param2));
    PlayerLink().OnLoadGameToVm(hub::ArgText(param1), status);
    return S_OK;
}

HRESULT CMaindeskCore::NotifyStartGame(const VARIANT& param1, const VARIANT& param2, VARIANT*)
{
    LOG_TRACE_METHOD();
    const CStringW package = hub::ArgText(param1);
    m_lastDeskFlag = ReadDeskFlag(package);
    CStringW status;
    status.Format(L"%d", hub::ArgInt32(param2));
    PlayerLink().OnStartedGame(package, status);
    return S_OK;
}

// [gameinfo] DeskshellShow of the game's own file; a package name that is not
// one plain path component names no file.
int CMaindeskCore::ReadDeskFlag(const CStringW& package) const
{
    if (!common::IsPlainPathComponent(std::wstring_view(package.GetString(), package.GetLength())))
        return kDeskFlagUnset;
    CStringW file;
    // Beside the product's AppData folder.
    const CStringW games = common::CombinePath(m_appDataFolder, CStringW(L"..\\") + names::kGameSettingsFolder);
    if (!common::JoinUnderRoot(games,
                               package + L"\\" + names::kGameInfoIni, file))
        return kDeskFlagUnset;
    return common::ReadIniInt(file, names::kSectionGameInfo, names::kKeyDeskshellShow, kDeskFlagUnset);
}

// Brings the player of this engine to the front.
HRESULT CMaindeskCore::ActiveBrisko(const VARIANT& param1, const VARIANT& param2, VARIANT*)
{
    const HWND player = FindPlayerOfEngine(maindesk::PlayerWindowTitle(), m_engineType);
    if (player)
        ::PostMessageW(player, WM_ACTIVATE_MAIN_WND, static_cast<WPARAM>(static_cast<INT_PTR>(hub::ArgInt32(param1))),
                       static_cast<LPARAM>(hub::ArgInt32(param2)));
    return S_OK;
}

// 1 while the player's guest screen is a visible window.
HRESULT CMaindeskCore::IsBriskoRun(const VARIANT&, const VARIANT&, VARIANT* result)
{
    const HWND player = hub::FindHubWindow(maindesk::PlayerWindowTitle());
    const HWND screen = player ? static_cast<HWND>(::GetPropW(player, names::kPlayerViewProperty)) : nullptr;
    const bool shown = screen && ::IsWindow(screen) && ::IsWindowVisible(screen);
    return hub::SetResult(result, CComVariant(shown ? 1 : 0));
}

// The guest screen's size for the player. A text that would add lines to the
// file writes neither value.
HRESULT CMaindeskCore::SetBriskoResolution(const VARIANT& param1, const VARIANT& param2, VARIANT*)
{
    CStringW width, height;
    HRESULT hr = hub::RequireText(param1, &width);
    if (SUCCEEDED(hr)) hr = hub::RequireText(param2, &height);
    if (FAILED(hr)) return hr;
    if (!IsIniSafe(width) || !IsIniSafe(height))
    {
        LOG_WARN(L"SETBRISKORESOLUTION: a size with a line break or NUL is not written");
        return S_OK;
    }
    common::WriteIniString(names::kSectionQvView, names::kKeySrcWidth, width, m_configPath);
    common::WriteIniString(names::kSectionQvView, names::kKeySrcHeight, height, m_configPath);
    return S_OK;
}

// 0x8080 and 0x8081: the player installed or started a game.
void CMaindeskCore::OnIpcInstallGame(PlayerGameReport& report)
{
    LOG_INFO(L"install game:" << common::LogSafe(report.package));
    Fire(L"InstalledApkGame", CComVariant(report.package.c_str()));
}

void CMaindeskCore::OnIpcStartGame(PlayerGameReport& report)
{
    LOG_INFO(L"start game:" << common::LogSafe(report.package));
    Fire(L"StartApkGame", CComVariant(report.package.c_str()));
}

// 0x807B: whatever the result, the player shows the guest screen.
LRESULT CMaindeskCore::OnReciveStartGameResult(UINT, WPARAM wParam, LPARAM, BOOL&)
{
    ::OutputDebugStringW(L"OnReciveStartGameResult\n");
    if (const HWND player = hub::FindHubWindow(maindesk::PlayerWindowTitle()))
    {
        LOG_INFO(L"post WM_SHOW_VM_CONTENT");
        ::PostMessageW(player, WM_SHOW_VM_CONTENT, 0, 0);
    }
    if (wParam == 1)
        LOG_INFO(L"start apk success! ");
    else
        LOG_INFO(L"start apk failed! ");
    return 0;
}

// 1035: the player ended; a hidden UI whose last game did not ask to stay ends
// with it.
LRESULT CMaindeskCore::OnPlayerExit(UINT, WPARAM, LPARAM, BOOL&)
{
    Fire(L"QVExit");
    if (m_showFlag == 0 && (m_lastDeskFlag == kDeskFlagUnset || m_lastDeskFlag == 0)) Fire(L"Quit");
    return 0;
}

// 1044.
LRESULT CMaindeskCore::OnHideMain(UINT, WPARAM, LPARAM, BOOL&)
{
    Fire(L"Hide");
    return 0;
}

// 1053: marks the main hub's window with the show flag.
LRESULT CMaindeskCore::OnSetShowModule(UINT, WPARAM wParam, LPARAM, BOOL&)
{
    ::OutputDebugStringW(L"OnSetWndProp\n");
    if (wParam != 1) return 0;
    if (const HWND main = hub::FindHubWindow(maindesk::MainHubTitle()))
    {
        const int value = m_showFlag + kShowModuleBase;
        ::SetPropW(main, names::kShowModuleProperty, reinterpret_cast<HANDLE>(static_cast<INT_PTR>(value)));
        OutputDebugPrintf(L"OnSetWndProp-SetProp(%p,ShowModule,%d)\n", static_cast<void*>(main), value);
    }
    return 0;
}

// 1054: "-apk" found no player program.
LRESULT CMaindeskCore::OnHideMainApk(UINT, WPARAM, LPARAM, BOOL&)
{
    Fire(L"Hide", CComVariant(kHideForApk));
    return 0;
}

// 1130.
LRESULT CMaindeskCore::OnScreenshotSaved(UINT, WPARAM, LPARAM, BOOL&)
{
    Fire(L"SetTrayTip", CComVariant(kScreenshotTip));
    return 0;
}
