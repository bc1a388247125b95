// Stopping the guest engine (message 1129, the update bridge) and QUIT, which
// the main UI calls when the user closes the main program. Every wait here is
// bounded: they run on the UI thread.
#include "maindesk/maindesk_core.h"

#include <shlwapi.h>

#include "common/elevated_launch.h"
#include "common/process_mgr.h"
#include "common/product_registry.h"
#include "common/stat_report.h"
#include "common/vbox_client.h"
#include "maindesk/maindesk_settings.h"

namespace
{
// The quit tool ends the BlueStacks-based player's processes; past this it is
// left running.
constexpr DWORD kBstQuitToolWaitMs = 30 * 1000;
constexpr wchar_t kStatUptime[] = L"2006";
constexpr wchar_t kStatQuit[] = L"6013";
// Lets the ended processes go before the UI ends the shell.
constexpr DWORD kQuitPauseMs = 200;
} // namespace

void CMaindeskCore::RunBstQuitTool()
{
    if (GetRegText(names::kBstRuntimeKey, names::kValueBstInstallDir).IsEmpty()) return;
    const CStringW tool = HostRelative(names::kBstQuitToolFromHost);
    if (tool.IsEmpty() || !::PathFileExistsW(tool)) return;
    ExecuteAsAdmin(tool, L"", FALSE, TRUE, kBstQuitToolWaitMs);
}

void CMaindeskCore::StopEngineProcesses()
{
    if (maindesk::GetMgrType(Context()) != names::kMgrTypeVirtualBox)
    {
        RunBstQuitTool();
        return;
    }
    // The control tool beside the host program, on the host's machine.
    VBoxToolSetup setup;
    setup.hostProgramPath = m_hostPath;
    setup.toolFolder = HostRelative(L"..\\");
    CVBox(setup).Close();
    CProcessMgr::GetInstance().KillAll();
}

LRESULT CMaindeskCore::OnStopEngine(UINT, WPARAM, LPARAM, BOOL&)
{
    StopEngineProcesses();
    return 0;
}

HRESULT CMaindeskCore::Quit(const VARIANT&, const VARIANT&, VARIANT*)
{
    LOG4CPLUS_TRACE_METHOD(_Logger(), L"CMaindeskCore::Quit");
    if (const HWND player = hub::FindHubWindow(maindesk::PlayerWindowTitle()))
    {
        DWORD_PTR answer = 0;
        if (!::SendMessageTimeoutW(player, WM_PLAYER_QUIT, 0, 0, SMTO_ABORTIFHUNG, maindesk::PlayerQuitWaitMs(), &answer))
            LOG_WARN(L"the player did not take the quit message, error " << ::GetLastError());
    }
    // Unsigned, so the tick counter's wrap leaves the difference right.
    CStringW uptime;
    uptime.Format(L"%u", static_cast<unsigned>((::GetTickCount() - m_startTick) / 1000));
    CStatMgrReport& stat = CStatMgrReport::GetInstance();
    stat.AddStat(kStatUptime, uptime);
    stat.AddStat(kStatQuit, nullptr);
    if (!stat.WaitSendFinish()) LOG_WARN(L"statistics still queued at quit");
    if (maindesk::GetMgrType(Context()) != names::kMgrTypeVirtualBox)
        RunBstQuitTool();
    else
        CProcessMgr::GetInstance().KillAll();
    ::Sleep(kQuitPauseMs);
    return S_OK;
}
