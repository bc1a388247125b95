// The main hub's command line: the host's own (once INIT and ONINITSUCCEEDED
// have both happened, message 1051) and the one a second start of the main
// shell forwards (WM_COPYDATA). Values go only to the hub's managers (AddApp,
// the APK inspection), which check them; nothing here starts a program.
#include "maindesk/maindesk_core.h"

#include "common/file_io.h"
#include "common/file_mgr.h"
#include "common/module_path.h"
#include "common/string_util.h"
#include "common/sys_util.h"
#include "maindesk/maindesk_settings.h"

#include <shlwapi.h>

namespace
{
// Compared without case.
constexpr wchar_t kSwitchStartApp[] = L"-startapp";
constexpr wchar_t kSwitchStartAppType[] = L"-startapptype";
constexpr wchar_t kSwitchUninstallApp[] = L"-uninstallapp";
constexpr wchar_t kSwitchExit[] = L"-exit";
constexpr wchar_t kSwitchShow[] = L"-s";
// Compared exactly.
constexpr wchar_t kSwitchApk[] = L"-apk";
// -startapptype's value for a local APK file to register.
constexpr int kStartTypeLocalApk = 1;
// The longest command line Windows takes, in characters.
constexpr DWORD kMaxCommandLineChars = 32767;
// Both bits of message 1051: ONINITSUCCEEDED's 1 and INIT's 2.
constexpr int kStartupReady = 3;
} // namespace

void CMaindeskCore::ParseCmdline(const CStringW& commandLine)
{
    LOG_INFO(L"ParseCmdLine(), cmdline=" << common::LogSafe(commandLine.GetString()));
    std::vector<CStringW> args;
    if (!SplitCommandLine(commandLine, args))
    {
        LOG_INFO(L"ParseCmdLine(), no args");
        return;
    }
    CStringW startApp;
    int startAppType = 0;
    bool exit = false;
    const auto valueAt = [&args](size_t i) { return i < args.size() ? args[i] : CStringW(); };
    for (size_t i = 0; i < args.size();)
    {
        const CStringW& arg = args[i];
        if (arg.CompareNoCase(kSwitchStartApp) == 0)
        {
            startApp = valueAt(i + 1);
            i += 2;
        }
        else if (arg.CompareNoCase(kSwitchStartAppType) == 0)
        {
            startAppType = ::_wtoi(valueAt(i + 1));
            i += 2;
        }
        else if (arg.CompareNoCase(kSwitchUninstallApp) == 0)
        {
            i += 2; // consumed, nothing else
        }
        else if (arg.CompareNoCase(kSwitchExit) == 0)
        {
            exit = true;
            ++i;
        }
        else if (arg.CompareNoCase(kSwitchShow) == 0)
        {
            Fire(L"ShowModule");
            ++i;
        }
        else if (arg == kSwitchApk)
        {
            // The path itself is walked next and matches nothing.
            const CStringW apk = valueAt(i + 1);
            ++i;
            const CStringW player = HostRelative(L"..\\") + names::kPlayerExe;
            if (!IsFileExist(player))
            {
                OutputDebugPrintf(L"CmdRunApk(%s),Gamepane.exe\u8def\u5f84[%s]\u4e0d\u5b58\u5728\n", apk.GetString(),
                                  player.GetString());
                maindesk::SendToMainHub(Context(), WM_HIDE_MAIN_APK);
            }
            else if (!apk.IsEmpty())
            {
                if (m_hooks.addApp)
                    m_hooks.addApp(apk, 0);
                else
                    LOG_DEBUG(L"AddApp: no app download manager in this build");
            }
        }
        else
        {
            ++i;
        }
    }
    if (exit)
    {
        Fire(L"Quit");
        return;
    }
    if (startAppType != kStartTypeLocalApk) return;
    common::CreateFolderPath(HostRelative(L"..\\..\\AppData"));
    if (m_hooks.registerLocalApk)
        m_hooks.registerLocalApk(startApp);
    else
        LOG_DEBUG(L"local APK: no APK inspection in this build");
}

// Bit 1 of the start-up mask.
HRESULT CMaindeskCore::OnInitSucceeded(const VARIANT&, const VARIANT&, VARIANT*)
{
    if (HubWindow()) ::PostMessageW(HubWindow(), WM_STARTUP_READY, 1, 0);
    return S_OK;
}

// Once both bits are in, every further 1051 parses the own line again: the
// mask only grows.
LRESULT CMaindeskCore::OnStartupReady(UINT, WPARAM wParam, LPARAM, BOOL&)
{
    m_startupMask |= static_cast<int>(static_cast<DWORD>(wParam));
    if (m_startupMask == kStartupReady) ParseCmdline(::GetCommandLineW());
    return 0;
}

// A second start's command line: dwData 0, cbData / 2 UTF-16 characters, not
// necessarily terminated.
LRESULT CMaindeskCore::OnCopyData(UINT, WPARAM, LPARAM lParam, BOOL&)
{
    const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
    if (!data || data->dwData != 0) return 0;
    const DWORD chars = data->cbData / sizeof(wchar_t);
    if (chars > kMaxCommandLineChars)
    {
        LOG_WARN(L"WM_COPYDATA of " << chars << L" characters ignored: longer than any command line");
        return 0;
    }
    if (chars > 0 && !data->lpData) return 0;
    ParseCmdline(CStringW(static_cast<const wchar_t*>(data->lpData), static_cast<int>(chars)));
    return 0;
}
