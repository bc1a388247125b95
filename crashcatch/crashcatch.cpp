// Crashcatch.dll: the crash handler. OpenCrashcatch installs a filter for the
// exceptions that nothing else in the process handles. After a crash the filter
// writes a minidump into the temporary folder, queues statistics event 4999,
// gives the statistics at most a few seconds to go out, starts the report shell
// beside the library with the dump (unless the process runs with "-compact 1")
// and ends the process with the exception's code.
#include <windows.h>
#include <dbghelp.h>

#include <atlstr.h>

#include <atomic>
#include <cwchar>

#include "common/elevated_launch.h"
#include "common/handles.h"
#include "common/module_path.h"
#include "common/shared_names.h"
#include "common/stat_report.h"
#include "crashcatch/crash_context.h"
#include "crashcatch/crashcatch_api.h"
#include "crashcatch/crashcatch_settings.h"

namespace
{

constexpr wchar_t kCrashEvent[] = L"4999";
constexpr wchar_t kCompactSwitch[] = L"-compact 1";
// The statistics' sender thread may be dead in a crashed process.
constexpr DWORD kStatWaitMs = 5000;
// A fault on another thread while a report runs waits this long for the report
// to end the process.
constexpr DWORD kOtherThreadWaitMs = 60 * 1000;

// Built once, when the filter is installed.
ATL::CStringW& ReportProgramPath()
{
    static ATL::CStringW path;
    if (path.IsEmpty())
    {
        path = GetModuleDir() + names::kFeedbackshellExe;
        ::OutputDebugStringW((L"Crashcatch: report program " + path + L"\n").GetString());
    }
    return path;
}

ATL::CStringW TempFolder()
{
    wchar_t folder[MAX_PATH + 1] = {};
    const DWORD n = ::GetTempPathW(MAX_PATH + 1, folder);
    return n > 0 && n <= MAX_PATH ? ATL::CStringW(folder, static_cast<int>(n)) : ATL::CStringW();
}

// The context of the fault, with event 4999 queued.
crashcatch::CrashContext BuildCrashContext(const EXCEPTION_POINTERS& info, const crashcatch::FaultBytes& bytes)
{
    crashcatch::CrashContext c =
        crashcatch::MakeCrashContext(info.ExceptionRecord->ExceptionAddress, bytes, GetModuleDir(), TempFolder());
    CStatMgrReport::GetInstance().AddStat(kCrashEvent, c.exeName, c.moduleName, c.offsetText, c.faultBytes,
                                          c.dumpName);
    return c;
}

bool WriteDump(HANDLE file, EXCEPTION_POINTERS* info)
{
    MINIDUMP_EXCEPTION_INFORMATION exception = {};
    exception.ThreadId = ::GetCurrentThreadId();
    exception.ExceptionPointers = info;
    exception.ClientPointers = FALSE;
    return ::MiniDumpWriteDump(::GetCurrentProcess(), ::GetCurrentProcessId(), file, MiniDumpNormal, &exception,
                               nullptr, nullptr) != FALSE;
}

void StartReportProgram(const crashcatch::CrashContext& c)
{
    if (std::wcsstr(::GetCommandLineW(), kCompactSwitch)) return;
    // Each value is one argument: temporary folders often hold blanks.
    const ATL::CStringW params = L"-file " + common::QuoteArg(c.dumpPath) + L" -info " + common::QuoteArg(c.faultText);
    ExecuteAsAdmin(ReportProgramPath(), params, TRUE, FALSE);
}

std::atomic<DWORD> g_reportingThread{0};
std::atomic<DWORD> g_firstCode{0};

LONG WINAPI CrashDumpFilter(EXCEPTION_POINTERS* info)
{
    const DWORD code = info && info->ExceptionRecord ? info->ExceptionRecord->ExceptionCode : 0;
    // First of all, before this code allocates anything.
    const crashcatch::FaultBytes bytes =
        crashcatch::ReadFaultBytes(info && info->ExceptionRecord ? info->ExceptionRecord->ExceptionAddress : nullptr);
    const DWORD self = ::GetCurrentThreadId();
    DWORD reporting = 0;
    if (!g_reportingThread.compare_exchange_strong(reporting, self))
    {
        // A fault inside the report itself ends the process with the first
        // fault's code; a fault elsewhere waits for the report to end it.
        if (reporting == self) ::TerminateProcess(::GetCurrentProcess(), g_firstCode.load());
        ::Sleep(kOtherThreadWaitMs);
        return EXCEPTION_CONTINUE_SEARCH;
    }
    g_firstCode = code;
    if (!info || !info->ExceptionRecord)
    {
        g_reportingThread = 0;
        return EXCEPTION_CONTINUE_SEARCH;
    }

    const crashcatch::CrashContext c = BuildCrashContext(*info, bytes);
    {
        const common::unique_hfile file(::CreateFileW(c.dumpPath, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                                      nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file)
        {
            // No report without a dump: the system's own handling goes on.
            g_reportingThread = 0;
            return EXCEPTION_CONTINUE_SEARCH;
        }
        WriteDump(file.get(), info);
    }
    CStatMgrReport::GetInstance().WaitSendFinish(kStatWaitMs);
    StartReportProgram(c);
    // No DLL detach code runs in the damaged process.
    ::TerminateProcess(::GetCurrentProcess(), code);
    return EXCEPTION_EXECUTE_HANDLER;
}

} // namespace

extern "C" LPTOP_LEVEL_EXCEPTION_FILTER WINAPI OpenCrashcatch(int)
{
    try
    {
        ReportProgramPath();
        crashcatch::ApplyTestSettings();
        // The reporter's sender thread runs before any crash: starting threads on
        // a faulting thread is unreliable.
        CStatMgrReport::GetInstance();
    }
    catch (...)
    {
        // Installing the filter matters more than the reporter or the path.
    }
    return ::SetUnhandledExceptionFilter(&CrashDumpFilter);
}

static_assert(std::is_same_v<decltype(&OpenCrashcatch), crashcatch::OpenCrashcatchFn>);
