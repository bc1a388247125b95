#include "common/process_mgr.h"

#include <shlwapi.h>

#include <cwchar>

#include "common/handles.h"
#include "common/logging.h"
#include "common/process_walk.h"
#include "common/shared_names.h"

namespace
{
class CProcessEnd
{
public:
    DECLARE_CLASS_LOGGER(CProcessEnd)

    // Opens the process with the one right it needs (more rights make the
    // open fail more often, and the process would survive) and ends it.
    static BOOL Terminate(DWORD pid, UINT exitCode)
    {
        common::unique_handle process(::OpenProcess(PROCESS_TERMINATE, FALSE, pid));
        if (!process)
        {
            LOG_WARN(L"cannot open process " << pid << L" to end it, error " << ::GetLastError());
            return FALSE;
        }
        if (!::TerminateProcess(process.get(), exitCode))
        {
            LOG_WARN(L"cannot end process " << pid << L", error " << ::GetLastError());
            return FALSE;
        }
        return TRUE;
    }
};

// `path` made canonical; empty when it does not fit.
ATL::CStringW Canonical(const wchar_t* path)
{
    wchar_t canonical[MAX_PATH] = {};
    if (!path || !::PathCanonicalizeW(canonical, path)) return ATL::CStringW();
    return ATL::CStringW(canonical);
}

bool SamePath(const wchar_t* a, const wchar_t* b) noexcept
{
    return ::lstrcmpiW(a, b) == 0;
}
} // namespace

DWORD FindProcessId(size_t bytes, const wchar_t* name)
{
    return common::ProcessSnapshot().FindFirst(
        [&](const PROCESSENTRY32W& entry) { return common::ExeNameStartsWithBytes(entry, name, bytes); });
}

ATL::CStringW GetProcessPathById(DWORD pid)
{
    ATL::CStringW path;
    common::QueryProcessImagePath(pid, path);
    return path;
}

int KillProcessByPath(const wchar_t* path)
{
    const ATL::CStringW target = Canonical(path);
    if (target.IsEmpty() || !::PathFileExistsW(target)) return 0;

    const common::ProcessSnapshot snapshot;
    const wchar_t* fileName = ::PathFindFileNameW(target);
    int count = 0;
    snapshot.ForEach([&](const PROCESSENTRY32W& entry) {
        if (!SamePath(entry.szExeFile, fileName)) return true;
        const ATL::CStringW image = Canonical(GetProcessPathById(entry.th32ProcessID));
        if (image.IsEmpty() || !SamePath(image, target)) return true;
        CProcessEnd::Terminate(entry.th32ProcessID, names::kExitCodeEndedByPath);
        ++count;
        return true;
    });
    return count;
}

CProcessMgr& CProcessMgr::GetInstance()
{
    static CProcessMgr instance;
    return instance;
}

bool CProcessMgr::GetAdbPids(std::vector<DWORD>& pids)
{
    common::ProcessSnapshot().ForEach([&](const PROCESSENTRY32W& entry) {
        if (common::ExeNameStartsWithBytes(entry, names::kAdbExe, sizeof(names::kAdbExe) - sizeof(wchar_t)))
            pids.push_back(entry.th32ProcessID);
        return true;
    });
    return !pids.empty();
}

BOOL CProcessMgr::GetProcessPath(ATL::CStringW& path, DWORD pid)
{
    return common::QueryProcessImagePath(pid, path) ? TRUE : FALSE;
}

BOOL CProcessMgr::KillProcessByName(const wchar_t* name)
{
    const DWORD pid = FindProcessId(name ? std::wcslen(name) * sizeof(wchar_t) : 0, name);
    if (pid == 0) return FALSE;
    return CProcessEnd::Terminate(pid, names::kExitCodeEndedByName);
}

// Ends these programs by executable name, including VirtualBox and adb
// processes that the product did not start itself: the product owns the
// guest-machine engine on this PC and shuts all of it down on quit.
void CProcessMgr::KillAll()
{
    KillProcessByName(names::kPlayerExe);
    KillVBoxAndAdb();
}

void CProcessMgr::KillVBoxAndAdb()
{
    for (const wchar_t* name : {names::kVBoxHeadlessExe, names::kVBoxNetDhcpExe, vboxcom::kServiceProgram,
                                names::kVBoxManageExe})
        KillProcessByName(name);
    std::vector<DWORD> adb;
    GetAdbPids(adb);
    for (DWORD pid : adb) CProcessEnd::Terminate(pid, names::kExitCodeEndedByName);
}
