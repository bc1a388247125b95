#include "common/child_process.h"

#include <algorithm>
#include <vector>

#include "common/format.h"
#include "common/shared_names.h"
#include "common/system_proc.h"

namespace
{
constexpr DWORD kReadOnceBytes = 4096;
constexpr DWORD kReadChunkBytes = 1023;
constexpr char kDaemonNotRunning[] = "daemon not running";
// How often an idle read looks at the pipe again.
constexpr DWORD kPollMs = 15;
// How long a start waits for another runner of the process to finish its own.
constexpr DWORD kStartLockWaitMs = 30000;

// Serialises the starts of all runners of the process, in every module that
// carries its own copy of the library: while one runner's pipe end is
// inheritable, no other runner starts a child that would inherit it.
class CChildStartLock
{
public:
    CChildStartLock()
    {
        const ATL::CStringW name =
            common::FormatW(L"%s%lu", names::kChildStartLockPrefix, ::GetCurrentProcessId());
        m_mutex.reset(::CreateMutexW(nullptr, FALSE, name));
        if (!m_mutex) return;
        const DWORD result = ::WaitForSingleObject(m_mutex.get(), kStartLockWaitMs);
        m_owned = result == WAIT_OBJECT_0 || result == WAIT_ABANDONED;
    }
    ~CChildStartLock()
    {
        if (m_owned) ::ReleaseMutex(m_mutex.get());
    }
    CChildStartLock(const CChildStartLock&) = delete;
    CChildStartLock& operator=(const CChildStartLock&) = delete;

    bool Owned() const noexcept { return m_owned; }

private:
    common::unique_handle m_mutex;
    bool m_owned = false;
};

typedef BOOL(WINAPI* InitializeProcThreadAttributeListFn)(LPPROC_THREAD_ATTRIBUTE_LIST, DWORD, DWORD, PSIZE_T);
typedef BOOL(WINAPI* UpdateProcThreadAttributeFn)(LPPROC_THREAD_ATTRIBUTE_LIST, DWORD, DWORD_PTR, PVOID, SIZE_T,
                                                  PVOID, PSIZE_T);
typedef VOID(WINAPI* DeleteProcThreadAttributeListFn)(LPPROC_THREAD_ATTRIBUTE_LIST);

// From Vista on: an attribute list that names the one handle the child may
// inherit. Get() is null where the system lacks the functions.
class CInheritOnly
{
public:
    explicit CInheritOnly(HANDLE handle) : m_handle(handle)
    {
        static const auto initialize = common::GetSystemProc<InitializeProcThreadAttributeListFn>(
            L"kernel32.dll", "InitializeProcThreadAttributeList");
        static const auto update =
            common::GetSystemProc<UpdateProcThreadAttributeFn>(L"kernel32.dll", "UpdateProcThreadAttribute");
        m_delete = common::GetSystemProc<DeleteProcThreadAttributeListFn>(L"kernel32.dll",
                                                                         "DeleteProcThreadAttributeList");
        if (!initialize || !update || !m_delete) return;
        SIZE_T size = 0;
        initialize(nullptr, 1, 0, &size);
        if (size == 0) return;
        m_buffer.resize(size);
        auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(m_buffer.data());
        if (!initialize(list, 1, 0, &size)) return;
        m_initialized = list;
        if (update(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, &m_handle, sizeof(m_handle), nullptr, nullptr))
            m_list = list;
    }
    ~CInheritOnly()
    {
        if (m_initialized) m_delete(m_initialized);
    }
    CInheritOnly(const CInheritOnly&) = delete;
    CInheritOnly& operator=(const CInheritOnly&) = delete;

    LPPROC_THREAD_ATTRIBUTE_LIST Get() const noexcept { return m_list; }

private:
    HANDLE m_handle; // the list points here
    DeleteProcThreadAttributeListFn m_delete = nullptr;
    std::vector<unsigned char> m_buffer;
    LPPROC_THREAD_ATTRIBUTE_LIST m_initialized = nullptr;
    LPPROC_THREAD_ATTRIBUTE_LIST m_list = nullptr;
};
} // namespace

BOOL CChildProcess::Run(const ATL::CStringW& commandLine)
{
    m_read.reset();
    m_process.reset();
    m_readTimedOut = false;

    // Both ends start out private; only the write end is ever inherited.
    common::unique_handle read, write;
    if (!::CreatePipe(read.put(), write.put(), nullptr, 0))
    {
        LOG_WARN(L"cannot create the output pipe, error " << ::GetLastError());
        return FALSE;
    }
    // CreateProcessW may write into its command-line buffer.
    std::vector<wchar_t> command(commandLine.GetString(), commandLine.GetString() + commandLine.GetLength() + 1);

    PROCESS_INFORMATION info = {};
    {
        CChildStartLock lock;
        if (!lock.Owned())
        {
            LOG_WARN(L"cannot take the start lock; not starting " << commandLine.GetString());
            return FALSE;
        }
        if (!::SetHandleInformation(write.get(), HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT))
        {
            LOG_WARN(L"cannot make the pipe inheritable, error " << ::GetLastError());
            return FALSE;
        }
        const CInheritOnly inheritOnly(write.get());
        STARTUPINFOEXW startup = {};
        startup.StartupInfo.cb = inheritOnly.Get() ? sizeof(STARTUPINFOEXW) : sizeof(STARTUPINFOW);
        startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
        startup.StartupInfo.wShowWindow = SW_HIDE;
        startup.StartupInfo.hStdInput = nullptr;
        startup.StartupInfo.hStdOutput = write.get();
        startup.StartupInfo.hStdError = write.get();
        startup.lpAttributeList = inheritOnly.Get();
        const DWORD flags = inheritOnly.Get() ? EXTENDED_STARTUPINFO_PRESENT : 0;
        const BOOL started = ::CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, flags, nullptr,
                                              nullptr, &startup.StartupInfo, &info);
        const DWORD error = ::GetLastError();
        // The child holds its own copy now; the pipe must end when it does.
        write.reset();
        if (!started)
        {
            LOG_WARN(L"cannot start " << commandLine.GetString() << L", error " << error);
            return FALSE;
        }
    }
    ::CloseHandle(info.hThread);
    m_process.reset(info.hProcess);
    m_read = std::move(read);
    return TRUE;
}

bool CChildProcess::HasEnded() const noexcept
{
    return !m_process || ::WaitForSingleObject(m_process.get(), 0) == WAIT_OBJECT_0;
}

CChildProcess::PipeState CChildProcess::WaitForOutput(DWORD startTick, DWORD deadlineMs, DWORD& available)
{
    for (;;)
    {
        available = 0;
        if (!::PeekNamedPipe(m_read.get(), nullptr, 0, nullptr, &available, nullptr)) return PipeState::Ended;
        if (available > 0) return PipeState::Data;
        if (HasEnded())
        {
            // What the child wrote before it ended is in the pipe by now.
            if (!::PeekNamedPipe(m_read.get(), nullptr, 0, nullptr, &available, nullptr)) return PipeState::Ended;
            return available > 0 ? PipeState::Data : PipeState::Ended;
        }
        const DWORD elapsed = ::GetTickCount() - startTick;
        if (elapsed >= deadlineMs) return PipeState::Deadline;
        ::WaitForSingleObject(m_process.get(), std::min(kPollMs, deadlineMs - elapsed));
    }
}

std::string CChildProcess::ReadOnce(DWORD deadlineMs)
{
    m_readTimedOut = false;
    if (!m_read) return std::string();
    DWORD available = 0;
    switch (WaitForOutput(::GetTickCount(), deadlineMs, available))
    {
    case PipeState::Ended:
        return std::string();
    case PipeState::Deadline:
        LOG_WARN(L"no output from process " << ::GetProcessId(m_process.get()) << L" within " << deadlineMs << L" ms");
        m_readTimedOut = true;
        return std::string();
    case PipeState::Data:
        break;
    }
    char buffer[kReadOnceBytes] = {};
    DWORD read = 0;
    if (!::ReadFile(m_read.get(), buffer, std::min(available, kReadOnceBytes), &read, nullptr)) return std::string();
    return std::string(buffer, std::find(buffer, buffer + read, '\0'));
}

std::string CChildProcess::ReadOutput(DWORD deadlineMs)
{
    m_readTimedOut = false;
    std::string output;
    if (!m_read) return output;
    const DWORD start = ::GetTickCount();
    for (;;)
    {
        DWORD available = 0;
        switch (WaitForOutput(start, deadlineMs, available))
        {
        case PipeState::Ended:
            return output;
        case PipeState::Deadline:
            LOG_WARN(L"output of process " << ::GetProcessId(m_process.get()) << L" still open after " << deadlineMs
                                           << L" ms; returning the " << output.size() << L" bytes read");
            m_readTimedOut = true;
            return output;
        case PipeState::Data:
            break;
        }
        char chunk[kReadChunkBytes] = {};
        DWORD read = 0;
        if (!::ReadFile(m_read.get(), chunk, std::min(available, kReadChunkBytes), &read, nullptr)) return output;
        const std::string text(chunk, read);
        if (text.find(kDaemonNotRunning) != std::string::npos) return std::string();
        output += text;
    }
}

std::string CChildProcess::ReadUpTo(size_t maxBytes, DWORD deadlineMs)
{
    m_readTimedOut = false;
    std::string output;
    if (!m_read) return output;
    const DWORD start = ::GetTickCount();
    while (output.size() < maxBytes)
    {
        DWORD available = 0;
        switch (WaitForOutput(start, deadlineMs, available))
        {
        case PipeState::Ended:
            return output;
        case PipeState::Deadline:
            LOG_WARN(L"output of process " << ::GetProcessId(m_process.get()) << L" still open after " << deadlineMs
                                           << L" ms; returning the " << output.size() << L" bytes read");
            m_readTimedOut = true;
            return output;
        case PipeState::Data:
            break;
        }
        const size_t wanted = std::min<size_t>({static_cast<size_t>(available), maxBytes - output.size(),
                                                static_cast<size_t>(kReadOnceBytes)});
        char chunk[kReadOnceBytes];
        DWORD read = 0;
        if (!::ReadFile(m_read.get(), chunk, static_cast<DWORD>(wanted), &read, nullptr)) return output;
        output.append(chunk, read);
    }
    return output;
}

bool CChildProcess::WaitForExit(DWORD timeoutMs)
{
    if (!m_process) return true;
    const DWORD result = ::WaitForSingleObject(m_process.get(), timeoutMs);
    if (result == WAIT_OBJECT_0) return true;
    if (result == WAIT_TIMEOUT)
        LOG_WARN(L"process " << ::GetProcessId(m_process.get()) << L" still runs after " << timeoutMs << L" ms");
    else
        LOG_WARN(L"cannot wait for process " << ::GetProcessId(m_process.get()) << L", error " << ::GetLastError());
    return false;
}

void CChildProcess::Close()
{
    if (m_process && ::WaitForSingleObject(m_process.get(), 0) == WAIT_TIMEOUT)
        ::TerminateProcess(m_process.get(), names::kExitCodeEndedByRunner);
    m_read.reset();
    m_process.reset();
}
