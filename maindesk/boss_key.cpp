// The boss key: a system-wide hot key of the hub window that hides the main UI
// and the player's guest screen at once and brings them back at the next press.
// The UI records a new key through SETBOSSKEY (capture on: key presses come as
// PressBossKey), and the key is kept in [Setting] of ZynConfig.ini.
#include "maindesk/maindesk_core.h"

#include "common/ini.h"
#include "maindesk/maindesk_settings.h"

namespace
{
// SETBOSSKEY's codes other than a virtual key.
constexpr int kCodeCapture = -3;
constexpr int kCodeHideArgument = -2;
constexpr int kCodeNothing = -1;
// No key stored: Ctrl+F12.
constexpr int kNoKey = -1;
constexpr int kDefaultVk = VK_F12;
constexpr int kDefaultModifiers = MOD_CONTROL;
// The modifier bits of RegisterHotKey, as PressBossKey reports them.
constexpr int kModAlt = MOD_ALT;
constexpr int kModCtrl = MOD_CONTROL;
constexpr int kModShift = MOD_SHIFT;
// The player's answer to 1133.
constexpr WPARAM kBossKeyHidden = 0;
constexpr WPARAM kBossKeyShown = 1;

CStringW Decimal(int value)
{
    CStringW text;
    text.Format(L"%d", value);
    return text;
}
} // namespace

int CMaindeskCore::SetBossKey(int code, int value)
{
    switch (code)
    {
    case kCodeCapture:
        m_bossKeyCapture = value;
        return kCodeCapture;
    case kCodeHideArgument:
        m_bossKeyHideArg = value; // stored with the next registration
        return kCodeHideArgument;
    case kCodeNothing:
        return 0;
    default:
        return RegisterBossKey(code, value);
    }
}

// 1 when registered (and stored) or unchanged; 0 when the hot key is taken,
// and then the previous key is registered again, so the user keeps the key
// the UI shows.
int CMaindeskCore::RegisterBossKey(int virtualKey, int modifiers)
{
    if (virtualKey == m_bossKeyVk && modifiers == m_bossKeyModifiers) return 1;
    if (!m_bossKeyAtom) m_bossKeyAtom = ::GlobalAddAtomW(names::kBossKeyAtomName);
    if (!m_bossKeyAtom) return 0;
    ::UnregisterHotKey(HubWindow(), m_bossKeyAtom);
    if (!::RegisterHotKey(HubWindow(), m_bossKeyAtom, static_cast<UINT>(modifiers), static_cast<UINT>(virtualKey)))
    {
        const DWORD error = ::GetLastError();
        if (m_bossKeyVk != kNoKey)
            ::RegisterHotKey(HubWindow(), m_bossKeyAtom, static_cast<UINT>(m_bossKeyModifiers),
                             static_cast<UINT>(m_bossKeyVk));
        LOG_WARN(L"boss key " << virtualKey << L" with modifiers " << modifiers << L" not registered, error "
                              << error);
        return 0;
    }
    m_bossKeyVk = virtualKey;
    m_bossKeyModifiers = modifiers;
    common::WriteIniString(names::kSectionSetting, names::kKeyVkCode, Decimal(virtualKey), m_configPath);
    common::WriteIniString(names::kSectionSetting, names::kKeyVkFlag, Decimal(modifiers), m_configPath);
    common::WriteIniString(names::kSectionSetting, names::kKeyHideTray, Decimal(m_bossKeyHideArg), m_configPath);
    return 1;
}

int CMaindeskCore::RestoreBossKey()
{
    int virtualKey = common::ReadIniInt(m_configPath, names::kSectionSetting, names::kKeyVkCode, kNoKey);
    int modifiers = common::ReadIniInt(m_configPath, names::kSectionSetting, names::kKeyVkFlag, 0);
    m_bossKeyHideArg = common::ReadIniInt(m_configPath, names::kSectionSetting, names::kKeyHideTray, 0);
    if (virtualKey == kNoKey)
    {
        virtualKey = kDefaultVk;
        modifiers = kDefaultModifiers;
    }
    SetBossKey(virtualKey, modifiers);
    Fire(L"InitBossKey");
    Fire(L"LoadBossKey", CComVariant(kCodeHideArgument), CComVariant(m_bossKeyHideArg));
    Fire(L"LoadBossKey", CComVariant(virtualKey), CComVariant(modifiers));
    return 1;
}

// The hot key and the atom go with the hub.
void CMaindeskCore::ReleaseBossKey()
{
    if (!m_bossKeyAtom) return;
    if (HubWindow()) ::UnregisterHotKey(HubWindow(), m_bossKeyAtom);
    ::GlobalDeleteAtom(m_bossKeyAtom);
    m_bossKeyAtom = 0;
}

HRESULT CMaindeskCore::SetBossKey(const VARIANT& param1, const VARIANT& param2, VARIANT* result)
{
    const int answer = SetBossKey(hub::ArgInt32(param1), hub::ArgInt32(param2));
    if (answer == 0 || answer == 1) return hub::SetResult(result, CComVariant(answer));
    return S_OK;
}

// A key press while the UI records a boss key: the key and the modifiers held.
void CMaindeskCore::ReportBossKeyPress(WPARAM virtualKey)
{
    int modifiers = 0;
    if (maindesk::KeyHeld(VK_MENU)) modifiers |= kModAlt;
    if (maindesk::KeyHeld(VK_CONTROL)) modifiers |= kModCtrl;
    if (maindesk::KeyHeld(VK_SHIFT)) modifiers |= kModShift;
    Fire(L"PressBossKey", CComVariant(static_cast<unsigned int>(virtualKey)), CComVariant(modifiers));
}

// Hides the main UI and the guest screen when either shows, else brings the
// main UI back; the player learns which through 1133.
void CMaindeskCore::ToggleBossKey()
{
    const HWND player = hub::FindHubWindow(maindesk::PlayerWindowTitle());
    const HWND playerView = player ? static_cast<HWND>(::GetPropW(player, names::kPlayerViewProperty)) : nullptr;
    const bool shown = (m_mainWindow && ::IsWindowVisible(m_mainWindow)) ||
                       (playerView && ::IsWindowVisible(playerView));
    if (shown)
    {
        Fire(L"Hide", CComVariant(0), CComVariant(m_bossKeyHideArg));
        if (player) ::PostMessageW(player, WM_BOSSKEY_STATE, kBossKeyHidden, 0);
    }
    else
    {
        ::SendMessageW(HubWindow(), WM_ACTIVATE_MAIN_WND, 0, 0);
        if (player) ::PostMessageW(player, WM_BOSSKEY_STATE, kBossKeyShown, 0);
    }
}
