// Feedbackshell, the report shell: the crash handler starts it with "-file"
// (the dump) and "-info" (the fault text), which the report UI reads from the
// command line. It first makes sure the main program no longer runs, then keeps
// itself to one instance and runs the report UI in the UI engine.
#include <windows.h>

#include <atlbase.h>
#include <atlstr.h>

#include "common/com_init.h"
#include "common/module_path.h"
#include "common/process_mgr.h"
#include "common/shared_names.h"
#include "common/window_find.h"
#include "shells/shell_common/shell_startup.h"
#include "shells/shell_common/shell_test_settings.h"
#include "shells/shell_common/vellum_engine.h"

namespace
{

constexpr int kExitUiEnded = 0;
constexpr int kExitAnotherInstance = 1;
// About six seconds for the main program to close before it is ended.
constexpr int kCloseChecks = 31;
constexpr DWORD kCloseCheckPauseMs = 200;
// A hung main window must not hang the report.
constexpr UINT kCloseSendMs = 5000;

// Asks the main program to close (once) and gives it the checks' time; one that
// stays is ended, with the player, the VirtualBox programs and adb.
void CloseMainProgram()
{
    const ATL::CStringW title = shells::MainHubWindowTitle();
    bool asked = false;
    for (int check = 0; check < kCloseChecks; ++check)
    {
        HWND main = common::FindWindowByTitle(title);
        if (!main) return;
        if (!asked)
        {
            DWORD_PTR answer = 0;
            ::SendMessageTimeoutW(main, WM_CLOSE_MAIN_WND, 0, 0, SMTO_ABORTIFHUNG, kCloseSendMs, &answer);
            asked = true;
        }
        ::Sleep(kCloseCheckPauseMs);
    }
    ::OutputDebugStringW(L"Force Kill Process...");
    CProcessMgr& processes = CProcessMgr::GetInstance();
    processes.KillProcessByName(names::kMainShellExe);
    processes.KillAll();
    processes.KillVBoxAndAdb();
}

} // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int)
{
    shells::HardenDllSearch();
    // Before the mutex: a second report shell also asks the main program to close.
    CloseMainProgram();

    const common::ScopedComInit apartment(COINIT_APARTMENTTHREADED);
    const shells::SingleInstance instance(shells::ShellMutexName(names::kFeedbackshellMutex));
    if (instance.AnotherRuns()) return kExitAnotherInstance;
    shells::RunVellumSkin(common::HostRelativePath(names::kFeedbackshellSkin.package),
                          names::kFeedbackshellSkin.layout);
    return kExitUiEnded;
}
