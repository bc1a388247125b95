#include "guestctl/entry.h"

#include "common/handles.h"
#include "common/shared_names.h"
#include "guestctl/guestctl.h"
#include "guestctl/output.h"
#include "guestctl/pr.h"
#include "guestctl/timing.h"

#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>

#include <shellapi.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <exception>

namespace guestctl
{
namespace
{
constexpr int kSuccess = static_cast<int>(names::kGuestctlExitSuccess);
constexpr int kFailure = static_cast<int>(names::kGuestctlExitFailure);

int ExitCode(int succeeded)
{
    return succeeded ? kSuccess : kFailure;
}

// The single-instance mutex, held for the whole run. A second instance waits
// for the first one to end, within a bound, instead of reporting a success
// for work it never did.
class InstanceLock
{
public:
    InstanceLock() = default;
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;
    ~InstanceLock() { Release(); }

    bool Acquire(const wchar_t* name, DWORD waitMs)
    {
        ::SetLastError(ERROR_SUCCESS);
        m_mutex.reset(::CreateMutexW(nullptr, TRUE, name));
        DWORD error = ::GetLastError();
        if (!m_mutex)
        {
            // Created by another user with fewer rights for us: wait on it all the same.
            m_mutex.reset(::OpenMutexW(SYNCHRONIZE | MUTEX_MODIFY_STATE, FALSE, name));
            if (!m_mutex)
            {
                ::OutputDebugStringW(L"Guestctl: the mutex RepairQvVm cannot be opened; not running.\n");
                return false;
            }
            error = ERROR_ALREADY_EXISTS;
        }
        if (error == ERROR_ALREADY_EXISTS)
        {
            // WAIT_ABANDONED: the holder died; the mutex is ours now.
            const DWORD wait = ::WaitForSingleObject(m_mutex.get(), waitMs);
            if (wait != WAIT_OBJECT_0 && wait != WAIT_ABANDONED)
            {
                ::OutputDebugStringW(L"Guestctl: another instance still holds RepairQvVm; giving up.\n");
                m_mutex.reset();
                return false;
            }
        }
        m_owned = true;
        return true;
    }

    void Release()
    {
        if (m_owned) ::ReleaseMutex(m_mutex.get());
        m_owned = false;
        m_mutex.reset();
    }

private:
    common::unique_handle m_mutex;
    bool m_owned = false;
};

bool IsVerb(const std::wstring& word, const wchar_t* verb)
{
    return ::_wcsicmp(word.c_str(), verb) == 0;
}

ATL::CStringW Arg(const std::vector<std::wstring>& args, size_t index)
{
    return index < args.size() ? ATL::CStringW(args[index].c_str()) : ATL::CStringW();
}

void PrintHelp()
{
    pr::Print(L"command", names::kGuestctlVerbStart, L"start vbox vm.");
    pr::Print(L"command", names::kGuestctlVerbClose, L"close vbox vm.");
    pr::Print(L"command", names::kGuestctlVerbCheck, L"check vbox vm.");
    pr::Print(L"command", names::kGuestctlVerbRepair, L"repair vbox vm.");
    pr::Print(L"command", names::kGuestctlVerbCheckAndStart, L"check vbox vm,if ok then start vm,else repair vm.");
    pr::Print(L"command", names::kGuestctlVerbUnlock, L"unlock vbox vm.");
    pr::Print(L"command", names::kGuestctlVerbCheckRun, L"check vbox vm running");
}

int StartDefaultMachine(CGuestctl& guestctl)
{
    CComPtr<IDispatch> machine = guestctl.FindMachine(L"");
    return ExitCode(guestctl.StartMachine(machine));
}
} // namespace

std::vector<std::wstring> SplitCommandLine(const wchar_t* commandLine)
{
    std::vector<std::wstring> args;
    if (!commandLine) return args;
    int count = 0;
    LPWSTR* argv = ::CommandLineToArgvW(commandLine, &count);
    if (!argv) return args;
    auto freeArgs = common::scope_exit([argv] { ::LocalFree(argv); });
    args.assign(argv, argv + count);
    return args;
}

int RunVerb(CGuestctl& guestctl, const std::vector<std::wstring>& args)
{
    if (args.size() < 2)
    {
        WriteOutput(kParamErrorOutput);
        pr::Print(names::kGuestctlParamError, L"", L"");
        return kFailure;
    }
    const std::wstring& verb = args[1];
    const ATL::CStringW path = Arg(args, 2);
    if (IsVerb(verb, names::kGuestctlVerbHelpShort) || IsVerb(verb, names::kGuestctlVerbHelp))
    {
        PrintHelp();
        return kFailure;
    }
    pr::Print(L"opt, vmPath", verb.c_str(), path);

    // Every verb runs even without VirtualBox and then fails through its own checks.
    guestctl.InitCom();
    guestctl.SetVmPath(path);

    if (IsVerb(verb, names::kGuestctlVerbRepair)) return ExitCode(guestctl.Repair(Arg(args, 3)));
    if (IsVerb(verb, names::kGuestctlVerbRepairHdd)) return ExitCode(guestctl.Repairhdd(Arg(args, 3)));
    if (IsVerb(verb, names::kGuestctlVerbCloneHdd)) return ExitCode(guestctl.CopyHdd(Arg(args, 2), Arg(args, 3)));
    if (IsVerb(verb, names::kGuestctlVerbCheck)) return ExitCode(guestctl.CheckVm());
    if (IsVerb(verb, names::kGuestctlVerbStart)) return StartDefaultMachine(guestctl);
    if (IsVerb(verb, names::kGuestctlVerbClose))
    {
        CComPtr<IDispatch> machine = guestctl.FindMachine(L"");
        guestctl.ShutdownMachine(machine);
        return kSuccess;
    }
    if (IsVerb(verb, names::kGuestctlVerbCheckAndStart))
    {
        ::OutputDebugStringW(L"check&start begin.");
        // A machine that fails the check is repaired, not started.
        if (guestctl.CheckVm()) return StartDefaultMachine(guestctl);
        return ExitCode(guestctl.Repair(L""));
    }
    if (IsVerb(verb, names::kGuestctlVerbUnlock))
    {
        guestctl.UnLockMachine();
        return kFailure;
    }
    if (IsVerb(verb, names::kGuestctlVerbReset))
    {
        CComPtr<IDispatch> machine = guestctl.FindMachine(L"");
        return ExitCode(guestctl.ResetMachine(machine));
    }
    if (IsVerb(verb, names::kGuestctlVerbCheckRun))
    {
        CComPtr<IDispatch> machine = guestctl.FindMachine(L"");
        return ExitCode(guestctl.IsVmRunning(machine));
    }
    return kFailure;
}

int RunGuestctl()
{
    // Standard output carries exact bytes.
    ::_setmode(::_fileno(stdout), _O_BINARY);

    const Timing timing = Timing::FromEnvironment();
    InstanceLock lock;
    if (!lock.Acquire(names::kGuestctlMutex, timing.mutexWaitMs)) return kFailure;

    // Nothing is logged before the mutex is held: one writer at a time.
    common::ConfigureLogging(L"log4cplus_Guestctl.cfg");
    int exitCode = kFailure;
    {
        CGuestctl guestctl(timing);
        try
        {
            exitCode = RunVerb(guestctl, SplitCommandLine(::GetCommandLineW()));
        }
        catch (const std::exception& e)
        {
            LOG4CPLUS_ERROR(pr::_Logger(), L"[pr::Print] stopped by an exception: " << e.what());
            exitCode = kFailure;
        }
        catch (...)
        {
            LOG4CPLUS_ERROR(pr::_Logger(), L"[pr::Print] stopped by an unknown exception");
            exitCode = kFailure;
        }
        guestctl.ReleaseObjects();
        // The log file is closed before the next instance may write to it.
        log4cplus::Logger::shutdown();
        lock.Release();
    }
    return exitCode;
}

} // namespace guestctl
