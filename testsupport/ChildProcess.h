// A child process for tests that talk to it while it runs: started from the
// test program's folder, waited for with a bound, ended if still running when
// the test is done.
#pragma once

#include <windows.h>

#include <string>

namespace testsupport
{

class ChildProcess
{
public:
    ChildProcess() = default;
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Starts `program` (a file name beside the running program, or a full path)
    // with the given arguments, each quoted. False when it cannot start.
    bool Start(const std::wstring& program, const std::wstring* arguments, size_t count);
    template <size_t N>
    bool Start(const std::wstring& program, const std::wstring (&arguments)[N])
    {
        return Start(program, arguments, N);
    }

    // Waits at most `timeoutMs`: true once it has ended.
    bool Wait(DWORD timeoutMs);
    bool Running() const;
    // Its exit code once ended (STILL_ACTIVE before).
    DWORD ExitCode() const;
    // Ends it (exit code 1) when it still runs.
    void Kill();
    HANDLE Handle() const { return m_process; }
    DWORD Id() const { return m_id; }

private:
    HANDLE m_process = nullptr;
    DWORD m_id = 0;
};

} // namespace testsupport
