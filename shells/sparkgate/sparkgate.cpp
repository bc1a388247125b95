// Sparkgate, the starter beside the main program. Its command line picks one job:
//   -update <any> <pid>     the updater hands over: wait for process <pid>
//                           (ending it when it is one of the product's own),
//                           move the pending update into place, start Deskshell;
//   -restart <program> <title>  close the window <title> with 1030, then start
//                           <program> (one of this folder's programs only);
//   otherwise               start the player Moonreel with this whole command
//                           line, one start at a time.
// The first "-update" or "-restart" (exactly so) decides; a job without both
// its values does nothing. It shows no window.
#include <windows.h>
#include <shlwapi.h>

#include <atlstr.h>

#include <string>
#include <vector>

#include "common/elevated_launch.h"
#include "common/file_io.h"
#include "common/ipc_channel.h"
#include "common/logging.h"
#include "common/module_path.h"
#include "common/shared_names.h"
#include "common/window_find.h"
#include "shells/shell_common/hand_over.h"
#include "shells/shell_common/shell_startup.h"
#include "shells/shell_common/shell_test_settings.h"

namespace
{

constexpr int kExitDone = 0;
constexpr int kExitStartUnderWay = 1;
// The updater that hands over gets this long to end by itself.
constexpr DWORD kUpdaterExitWaitMs = 20000;
// The main window gets this long to take 1030 before the restart goes on.
constexpr UINT kCloseSendMs = 30000;

log4cplus::Logger& Logger()
{
    static log4cplus::Logger logger = common::GetClassLogger(L"Sparkgate");
    return logger;
}

// This program's folder, canonical, with a trailing backslash.
ATL::CStringW OwnFolder()
{
    ATL::CStringW folder = shells::CanonicalPath(common::HostRelativePath(L"..\\"));
    if (!folder.IsEmpty() && folder[folder.GetLength() - 1] != L'\\') folder += L'\\';
    return folder;
}

// The updater hands over: it gets its time to end; one that does not is ended
// only when it is one of the product's own programs, since the command line
// may come from anywhere and this program may run elevated.
void WaitForUpdater(DWORD pid, const ATL::CStringW& ownFolder)
{
    ATL::CStringW image;
    switch (shells::WaitForHandOver(pid, ownFolder, shells::ProcessWaitMs(kUpdaterExitWaitMs), image))
    {
    case shells::HandOverWait::EndedHere:
        LOG4CPLUS_INFO(Logger(), L"process " << pid << L" still ran: ended");
        break;
    case shells::HandOverWait::LeftRunning:
        LOG4CPLUS_WARN(Logger(), L"process " << pid << L" (" << common::LogSafe(image.GetString())
                                             << L") still runs and is not the product's: left running");
        break;
    default:
        break;
    }
}

int HandOverUpdate(const std::wstring& pidText)
{
    const ATL::CStringW ownFolder = OwnFolder();
    WaitForUpdater(shells::LeadingProcessId(pidText), ownFolder);
    const ATL::CStringW root = common::HostRelativePath(L"..\\..\\");
    shells::FinishPendingUpdate(root, false);
    const ATL::CStringW shell = common::HostRelativePath(names::kMainShellBesideProgram);
    const BOOL started = ExecuteAsAdmin(shell, L"", TRUE, FALSE);
    LOG4CPLUS_INFO(Logger(), L"update handed over; main program started " << started);
    return kExitDone;
}

// Only a program of this folder is restarted: the command line may come from
// anywhere, and this program may run elevated.
int Restart(const std::wstring& program, const std::wstring& title)
{
    const ATL::CStringW path = shells::CanonicalPath(program.c_str());
    const ATL::CStringW folder = OwnFolder();
    const DWORD attributes = path.IsEmpty() ? INVALID_FILE_ATTRIBUTES : ::GetFileAttributesW(path);
    const bool ownProgram = attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY) &&
                            ::lstrcmpiW(::PathFindExtensionW(path), L".exe") == 0 && shells::LiesIn(path, folder) &&
                            ::PathFindFileNameW(path) - path.GetString() == folder.GetLength();
    if (!ownProgram)
    {
        LOG4CPLUS_ERROR(Logger(), L"restart refused: " << common::LogSafe(program)
                                                       << L" is not a program of the product's folder");
        return kExitDone;
    }
    if (HWND window = common::FindWindowByTitle(title.c_str()))
    {
        DWORD_PTR answer = 0;
        ::SendMessageTimeoutW(window, WM_CLOSE_MAIN_WND, 0, 0, SMTO_ABORTIFHUNG, shells::SendTimeoutMs(kCloseSendMs),
                              &answer);
    }
    const BOOL started = ExecuteAsAdmin(path, L"", TRUE, FALSE);
    LOG4CPLUS_INFO(Logger(), L"restarted " << common::LogSafe(path.GetString()) << L": " << started);
    return kExitDone;
}

// One player start at a time: a second one brings the running player to the front.
int StartPlayer()
{
    const shells::SingleInstance instance(shells::ShellMutexName(names::kStarterMutex));
    if (instance.AnotherRuns())
    {
        if (HWND player = common::FindWindowByTitle(shells::PlayerWindowTitle()))
            ::PostMessageW(player, WM_ACTIVATE_MAIN_WND, 0, 0);
        return kExitStartUnderWay;
    }
    const ATL::CStringW bus = shells::StarterBus();
    CIpcChannel channel(names::kPeerStarter,
                        bus.IsEmpty() ? IpcChannelOptions() : IpcChannelOptions::ForBus(bus.GetString()));
    const ATL::CStringW player = common::HostRelativePath(names::kStarterPlayerBesideProgram);
    const BOOL started = ExecuteAsAdmin(player, ::GetCommandLineW(), TRUE, FALSE);
    LOG4CPLUS_INFO(Logger(), L"player started " << started);
    channel.Close();
    return kExitDone;
}

} // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int)
{
    shells::HardenDllSearch();
    shells::ConfigureLogging();
    const std::vector<std::wstring> args = shells::CommandLineArguments();
    for (size_t i = 0; i < args.size(); ++i)
    {
        const size_t values = args.size() - i - 1;
        if (args[i] == names::kStarterUpdateSwitch) return values >= 2 ? HandOverUpdate(args[i + 2]) : kExitDone;
        if (args[i] == names::kStarterRestartSwitch)
            return values >= 2 ? Restart(args[i + 1], args[i + 2]) : kExitDone;
    }
    return StartPlayer();
}
