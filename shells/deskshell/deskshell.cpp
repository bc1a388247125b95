// Deskshell, the product's main program: it keeps itself to one instance and
// hands a second start's command line to the running hubs, closes a running
// updater, finishes a pending update, installs the crash handler, starts the
// updater and runs the main UI in the UI engine, whose scripts create the hubs
// on this thread. It interprets no switch of its own: the hubs read the
// process's command line themselves.
#include <windows.h>

#include <atlbase.h>
#include <atlstr.h>

#include <cwchar>

#include "common/com_init.h"
#include "common/elevated_launch.h"
#include "common/logging.h"
#include "common/module_path.h"
#include "common/shared_names.h"
#include "common/window_find.h"
#include "shells/shell_common/shell_startup.h"
#include "shells/shell_common/shell_test_settings.h"
#include "shells/shell_common/vellum_engine.h"

namespace
{

constexpr int kExitUiEnded = 0;
constexpr int kExitAnotherInstance = 1;
// Each send to another program's window is bounded: a hung main window must not
// hang every later start of the product.
constexpr UINT kHandOverSendMs = 5000;
// How long a running updater gets to end once asked to quit.
constexpr DWORD kUpdaterExitWaitMs = 500;

log4cplus::Logger& Logger()
{
    static log4cplus::Logger logger = common::GetClassLogger(L"Deskshell");
    return logger;
}

// The command line as the system gives it, program path included, without its
// terminator (the receivers take cbData / 2 characters).
void SendCommandLine(HWND window, const wchar_t* commandLine)
{
    COPYDATASTRUCT record = {};
    record.dwData = 0;
    record.cbData = static_cast<DWORD>(std::wcslen(commandLine) * sizeof(wchar_t));
    record.lpData = const_cast<wchar_t*>(commandLine);
    DWORD_PTR answer = 0;
    ::SendMessageTimeoutW(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&record), SMTO_ABORTIFHUNG,
                          kHandOverSendMs, &answer);
}

// A second start: the running main UI comes to the front and its hubs get this
// start's command line. Until the main hub has titled its window (at INIT)
// nothing is forwarded, also not to the game library hub.
void HandOverToRunningInstance()
{
    HWND mainHub = common::FindWindowByTitle(shells::MainHubWindowTitle());
    if (!mainHub) return;
    const wchar_t* commandLine = ::GetCommandLineW();
    ::PostMessageW(mainHub, WM_ACTIVATE_MAIN_WND, 0, 0);
    SendCommandLine(mainHub, commandLine);
    if (HWND games = common::FindWindowByTitle(shells::GameLibraryWindowTitle())) SendCommandLine(games, commandLine);
}

// The updater may be running from an earlier start: it is asked to quit and
// given a moment to end before its files are replaced.
void CloseRunningUpdater()
{
    const ATL::CStringW title = shells::UpdateHubWindowTitle();
    HWND updater = common::FindWindowByTitle(title);
    if (!updater) return;
    const BOOL posted = ::PostMessageW(updater, WM_UPDATER_QUIT, 0, 0);
    LOG4CPLUS_INFO(Logger(), L"running updater asked to quit, posted " << posted);
    WaitWindowProcessExit(title, kUpdaterExitWaitMs);
}

// Selfrefresh gets this start's whole command line, unchanged; it is not waited for.
void StartUpdater(const ATL::CStringW& programPath)
{
    const ATL::CStringW updater = common::CombinePath(programPath, names::kUpdaterBesideProgram);
    if (updater.IsEmpty()) return;
    const BOOL started = ExecuteAsAdmin(updater, ::GetCommandLineW(), TRUE, FALSE);
    LOG4CPLUS_INFO(Logger(), L"updater " << common::LogSafe(updater.GetString())
                                         << (started ? L" started" : L" not started"));
}

} // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int)
{
    shells::HardenDllSearch();
    common::ScopedComInit apartment(COINIT_APARTMENTTHREADED);

    const shells::SingleInstance instance(shells::ShellMutexName(names::kMainShellMutex));
    if (instance.AnotherRuns())
    {
        HandOverToRunningInstance();
        return kExitAnotherInstance;
    }

    shells::ConfigureLogging();
    const ATL::CStringW programPath = common::GetModulePath(nullptr);
    LOG4CPLUS_INFO(Logger(), L"started: " << common::LogSafe(::GetCommandLineW()));

    CloseRunningUpdater();
    if (!programPath.IsEmpty())
    {
        shells::FinishPendingUpdate(common::CombinePath(programPath, L"..\\..\\"), true);
        shells::InstallCrashHandler(programPath);
        StartUpdater(programPath);
    }

    // The result is not judged: whether the UI ran or the engine could not be
    // made, the shell ends normally (the mutex goes with the instance).
    const bool ran = shells::RunVellumSkin(common::HostRelativePath(names::kDeskshellSkin.package),
                                           names::kDeskshellSkin.layout);
    LOG4CPLUS_INFO(Logger(), L"main UI " << (ran ? L"ended" : L"not run: the UI engine could not be started"));
    return kExitUiEnded;
}
