// The hub window's frame handlers and PreTranslateMessage. Other processes and
// the hub's own managers address the window; the UI engine hands every message
// of the UI thread to PreTranslateMessage before it dispatches it.
#include "maindesk/maindesk_core.h"

#include <shellapi.h>
#include <shlwapi.h>

#include <algorithm>

#include "common/order_event.h"
#include "maindesk/maindesk_settings.h"

namespace
{
// Dropped files whose extension is exactly this are offered to the guest.
constexpr wchar_t kApkExtension[] = L".apk";
} // namespace

HRESULT QueueAppDownload(MaindeskShared& shared, std::wstring gameId, std::wstring addresses) noexcept
{
    return hub::SendToHub(shared, shared.appDownloads, QueuedAppDownload{std::move(gameId), std::move(addresses)});
}

void CMaindeskCore::Fire(const wchar_t* name, const VARIANT& param1, const VARIANT& param2)
{
    CComBSTR text(name);
    if (!text) ATL::AtlThrow(E_OUTOFMEMORY);
    Fire_Notify(text, param1, param2);
}

// 1026: a second start of the main shell, the installer hub, the boss key.
LRESULT CMaindeskCore::OnActivateMainWnd(UINT, WPARAM, LPARAM, BOOL&)
{
    if (m_showFlag != 0) Fire(L"ActivateMainWnd");
    return 0;
}

// 1027: queue the icon; download the game unless it is on the bundle list of a
// first run (the list's own downloads fetch it).
void CMaindeskCore::OnQueueAppDownload(QueuedAppDownload& item)
{
    const size_t bar = item.addresses.find(L'|');
    const CStringW icon = bar == std::wstring::npos ? std::wstring() : item.addresses.substr(0, bar);
    const CStringW download = bar == std::wstring::npos ? item.addresses : item.addresses.substr(bar + 1);
    const CStringW id = item.gameId;
    if (m_hooks.enqueueIcon)
        m_hooks.enqueueIcon(id, icon);
    else
        LOG_DEBUG(L"icon of " << common::LogSafe(item.gameId) << L": no icon queue in this build");
    if (maindesk::IsBundlingFirstRun(Context()) &&
        std::find(m_bundleGameIds.begin(), m_bundleGameIds.end(), id) != m_bundleGameIds.end())
        return;
    if (m_hooks.downloadGame)
        m_hooks.downloadGame(id, download);
    else
        LOG_DEBUG(L"download of " << common::LogSafe(item.gameId) << L": no app download manager in this build");
}

// 1030, 1046 and WM_QUIT: close the main GUI.
LRESULT CMaindeskCore::OnCloseMainWnd(UINT, WPARAM wParam, LPARAM, BOOL&)
{
    Fire(L"Quit", CComVariant(static_cast<int>(static_cast<DWORD>(wParam))));
    return 0;
}

// 1041: only lParam 1 and 2 count.
LRESULT CMaindeskCore::OnMainHubNotice(UINT, WPARAM, LPARAM lParam, BOOL&)
{
    if (lParam == 1 || lParam == 2) SetOrderEvent(names::kOrderMainHubNotice);
    return 0;
}

// Only three messages are tested, in this order; each meets at most one test.
bool CMaindeskCore::OnPreTranslateMessage(const MSG& msg)
{
    switch (msg.message)
    {
    case WM_DROPFILES:
        OnDropFiles(reinterpret_cast<HDROP>(msg.wParam));
        return true;
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
        if (m_bossKeyCapture == 0) return false;
        ReportBossKeyPress(msg.wParam);
        return true;
    case WM_HOTKEY:
        if (static_cast<int>(HIWORD(msg.lParam)) == m_bossKeyVk) ToggleBossKey();
        return true;
    default:
        return false;
    }
}

// Only the first file counts; the drop is always released.
void CMaindeskCore::OnDropFiles(HDROP drop)
{
    wchar_t path[MAX_PATH] = {};
    const UINT length = ::DragQueryFileW(drop, 0, path, MAX_PATH);
    ::DragFinish(drop);
    if (length == 0 || ::wcscmp(::PathFindExtensionW(path), kApkExtension) != 0) return;
    Fire(L"BriskoVmAddApk", CComVariant(path));
}
