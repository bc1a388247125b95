#include "shells/shell_common/hand_over.h"

#include <shellapi.h>
#include <shlwapi.h>

#include "common/handles.h"
#include "common/process_mgr.h"
#include "common/process_wait.h"

namespace shells
{

std::vector<std::wstring> CommandLineArguments()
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

ATL::CStringW CanonicalPath(const wchar_t* path)
{
    wchar_t full[MAX_PATH] = {};
    const DWORD n = ::GetFullPathNameW(path, MAX_PATH, full, nullptr);
    if (n == 0 || n >= MAX_PATH) return ATL::CStringW();
    wchar_t longPath[MAX_PATH] = {};
    const DWORD m = ::GetLongPathNameW(full, longPath, MAX_PATH);
    return (m > 0 && m < MAX_PATH) ? ATL::CStringW(longPath) : ATL::CStringW(full);
}

bool LiesIn(const ATL::CStringW& path, const ATL::CStringW& folder)
{
    const ATL::CStringW canonical = CanonicalPath(path);
    return !folder.IsEmpty() && canonical.GetLength() > folder.GetLength() &&
           ::StrCmpNIW(canonical, folder, folder.GetLength()) == 0;
}

HandOverWait WaitForHandOver(DWORD pid, const ATL::CStringW& ownFolder, DWORD boundMs, ATL::CStringW& image)
{
    if (pid == 0 || pid == ::GetCurrentProcessId()) return HandOverWait::NoProcess;
    const common::unique_handle process(
        ::OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    if (!process) return HandOverWait::NoProcess;
    DWORD exitCode = 0;
    if (common::WaitProcess(process.get(), boundMs, exitCode) != common::WaitResult::TimedOut)
        return HandOverWait::Ended;
    // The open handle keeps the id from being reused while the path is read.
    image = GetProcessPathById(pid);
    if (image.IsEmpty() || !LiesIn(image, ownFolder)) return HandOverWait::LeftRunning;
    return ::TerminateProcess(process.get(), 0) ? HandOverWait::EndedHere : HandOverWait::LeftRunning;
}

} // namespace shells
