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
#include <shellapi.h>
#include <shlwapi.h>

#include <atlstr.h>

#include <optional>
#include <string>
#include <vector>

#include "common/elevated_launch.h"
#include "common/file_io.h"
#include "common/handles.h"
#include "common/ipc_channel.h"
#include "common/logging.h"
#include "common/module_path.h"
#include "common/process_mgr.h"
#include "common/process_wait.h"
#include "common/shared_names.h"
#include "common/window_find.h"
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

std::vector<std::wstring> Arguments()
{
    std::vector<std::wstring> args;
    int count = 0;
    if (LPWSTR* argv = ::CommandLineToArgvW(::GetCommandLineW(), &count))
    {
        args.assign(argv, argv + count);
        ::LocalFree(argv);
    }
    return args;
}

// The full, canonical form of an existing path (long names), for comparisons.
ATL::CStringW CanonicalPath(const wchar_t* path)
{
    wchar_t full[MAX_PATH] = {};
    const DWORD n = ::GetFullPathNameW(path, MAX_PATH, full, nullptr);
    if (n == 0 || n >= MAX_PATH) return ATL::CStringW();
    wchar_t longPath[MAX_PATH] = {};
    const DWORD m = ::GetLongPathNameW(full, longPath, MAX_PATH);
    return (m > 0 && m < MAX_PATH) ? ATL::CStringW(longPath) : ATL::CStringW(full);
}

// This program's folder, canonical, with a trailing backslash.
ATL::CStringW OwnFolder()
{
    ATL::CStringW folder = CanonicalPath(common::HostRelativePath(L"..\\"));
    if (!folder.IsEmpty() && folder[folder.GetLength() - 1] != L'\\') folder += L'\\';
    return folder;
}

// Whether `path` lies in `folder` (canonical, ending in a backslash) or below
// it, compared without case on whole components.
bool LiesIn(const ATL::CStringW& path, const ATL::CStringW& folder)
{
    const ATL::CStringW canonical = CanonicalPath(path);
    return !folder.IsEmpty() && canonical.GetLength() > folder.GetLength() &&
           ::StrCmpNIW(canonical, folder, folder.GetLength()) == 0;
}

// The decimal process id at the start of `text`, as _wtoi reads it; 0 when
// there are no digits.
DWORD LeadingProcessId(const std::wstring& text)
{
    DWORD pid = 0;
    for (wchar_t c : text)
    {
        if (c < L'0' || c > L'9') break;
        pid = pid > (MAXDWORD - 9) / 10 ? MAXDWORD : pid * 10 + static_cast<DWORD>(c - L'0');
    }
    return pid;
}

// The updater hands over: it gets its time to end; one that does not is ended
// only when it is one of the product's own programs, since the command line
// may come from anywhere and this program may run elevated.
void WaitForUpdater(DWORD pid, const ATL::CStringW& ownFolder)
{
    if (pid == 0 || pid == ::GetCurrentProcessId()) return;
    const common::unique_handle process(
        ::OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    if (!process) return;
    DWORD exitCode = 0;
    if (common::WaitProcess(process.get(), shells::ProcessWaitMs(kUpdaterExitWaitMs), exitCode) !=
        common::WaitResult::TimedOut)
        return;
    // The handle keeps the id from being reused while the path is read.
    const ATL::CStringW image = GetProcessPathById(pid);
    if (!LiesIn(image, ownFolder))
    {
        LOG4CPLUS_WARN(Logger(), L"process " << pid << L" (" << common::LogSafe(image.GetString())
                                             << L") still runs and is not the product's: left running");
        return;
    }
    const BOOL ended = ::TerminateProcess(process.get(), 0);
    LOG4CPLUS_INFO(Logger(), L"process " << pid << L" still ran: ended " << ended);
}

int HandOverUpdate(const std::wstring& pidText)
{
    const ATL::CStringW ownFolder = OwnFolder();
    WaitForUpdater(LeadingProcessId(pidText), ownFolder);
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
    const ATL::CStringW path = CanonicalPath(program.c_str());
    const ATL::CStringW folder = OwnFolder();
    const DWORD attributes = path.IsEmpty() ? INVALID_FILE_ATTRIBUTES : ::GetFileAttributesW(path);
    const bool ownProgram = attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY) &&
                            ::lstrcmpiW(::PathFindExtensionW(path), L".exe") == 0 && LiesIn(path, folder) &&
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
    const std::vector<std::wstring> args = Arguments();
    for (size_t i = 0; i < args.size(); ++i)
    {
        const size_t values = args.size() - i - 1;
        if (args[i] == names::kStarterUpdateSwitch) return values >= 2 ? HandOverUpdate(args[i + 2]) : kExitDone;
        if (args[i] == names::kStarterRestartSwitch)
            return values >= 2 ? Restart(args[i + 1], args[i + 2]) : kExitDone;
    }
    return StartPlayer();
}
