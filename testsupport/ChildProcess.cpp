#include "testsupport/ChildProcess.h"

#include "common/elevated_launch.h"
#include "common/module_path.h"

namespace testsupport
{

ChildProcess::~ChildProcess()
{
    Kill();
    if (m_process) ::CloseHandle(m_process);
}

bool ChildProcess::Start(const std::wstring& program, const std::wstring* arguments, size_t count)
{
    const bool bare = program.find_first_of(L"\\/") == std::wstring::npos;
    const std::wstring path = bare ? common::HostRelativePath((L"..\\" + program).c_str()).GetString() : program;
    std::wstring command = common::QuoteArg(path.c_str()).GetString();
    for (size_t i = 0; i < count; ++i) command += L" " + std::wstring(common::QuoteArg(arguments[i].c_str()).GetString());
    STARTUPINFOW si = {};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi = {};
    if (!::CreateProcessW(path.c_str(), &command[0], nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr,
                          &si, &pi))
        return false;
    ::CloseHandle(pi.hThread);
    m_process = pi.hProcess;
    m_id = pi.dwProcessId;
    return true;
}

bool ChildProcess::Wait(DWORD timeoutMs)
{
    return m_process && ::WaitForSingleObject(m_process, timeoutMs) == WAIT_OBJECT_0;
}

bool ChildProcess::Running() const
{
    return m_process && ::WaitForSingleObject(m_process, 0) == WAIT_TIMEOUT;
}

DWORD ChildProcess::ExitCode() const
{
    DWORD code = STILL_ACTIVE;
    if (m_process) ::GetExitCodeProcess(m_process, &code);
    return code;
}

void ChildProcess::Kill()
{
    if (!Running()) return;
    ::TerminateProcess(m_process, 1);
    ::WaitForSingleObject(m_process, 5000);
}

} // namespace testsupport
