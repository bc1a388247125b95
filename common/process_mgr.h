// Finding and ending processes of the product and of its guest-machine
// engines by executable name or image path, and reading image paths.
#pragma once

#include <windows.h>

#include <atlstr.h>

#include <cstddef>
#include <vector>

// The id of the first process (in the system's snapshot order) whose
// executable file name begins with the first `bytes` bytes of `name`, compared
// byte by byte, so in the same letter case. `bytes` is lowered to the name's
// own size and to the size of the snapshot's name field. 0 when none matches,
// the name is empty or the snapshot cannot be taken.
DWORD FindProcessId(size_t bytes, const wchar_t* name);

// The full image path of process `pid`; empty when it cannot be opened or read.
ATL::CStringW GetProcessPathById(DWORD pid);

// Ends, with exit code 85, every running process whose image is the file
// `path` (both paths canonical, compared without case). Answers how many
// processes matched, including those that could not be ended (each is
// logged); 0 when no file exists at `path`.
int KillProcessByPath(const wchar_t* path);

// Process utilities of the product. Stateless; one instance per process.
class CProcessMgr
{
public:
    static CProcessMgr& GetInstance();

    CProcessMgr(const CProcessMgr&) = delete;
    CProcessMgr& operator=(const CProcessMgr&) = delete;

    // Appends the id of every process whose executable name begins with
    // "adb.exe" (same letter case); answers whether `pids` is not empty.
    bool GetAdbPids(std::vector<DWORD>& pids);

    // The image path of process `pid` into `path`: TRUE, or FALSE with `path`
    // unchanged when the process cannot be opened or read.
    BOOL GetProcessPath(ATL::CStringW& path, DWORD pid);

    // Ends, with exit code 0, the first process whose executable name begins
    // with the whole of `name` in the same letter case. Answers the result of
    // the termination; FALSE when none was found or it cannot be opened.
    BOOL KillProcessByName(const wchar_t* name);

    // Ends the player, the first process of each VirtualBox program and every
    // adb process.
    void KillAll();

    // KillAll without the player.
    void KillVBoxAndAdb();

private:
    CProcessMgr() = default;
};
