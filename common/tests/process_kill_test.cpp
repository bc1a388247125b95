// Finding and ending processes by name and by path, with copies of the
// sleeper under the names of the programs that the product ends. Under Wine
// only the prefix's own processes are listed; the tests run one at a time
// with every other test that starts such programs (ctest resource lock).
#include "common/process_mgr.h"
#include "common/process_walk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cwchar>
#include <string>
#include <vector>

#include "common/tests/process_test_util.h"
#include "common/tests/test_util.h"

namespace
{
const wchar_t* const kEndedByName[] = {L"Gamepane.exe",    L"VBoxHeadless.exe", L"VBoxNetDHCP.exe",
                                       L"VBoxSVC.exe",     L"VBoxManage.exe",   L"adb.exe"};

constexpr DWORD kEndWaitMs = 10000;

bool IsRunning(HANDLE process)
{
    return ::WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
}

class ProcessKill : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Leftovers of an interrupted run would be found first.
        common::ProcessSnapshot().ForEach([](const PROCESSENTRY32W& entry) {
            for (const wchar_t* name : kEndedByName)
            {
                if (::_wcsicmp(entry.szExeFile, name) != 0) continue;
                HANDLE h = ::OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, entry.th32ProcessID);
                if (!h) continue;
                ::TerminateProcess(h, 98);
                ::WaitForSingleObject(h, 5000);
                ::CloseHandle(h);
            }
            return true;
        });
    }

    // Starts a copy of the sleeper as `folder`\`name`.
    HANDLE StartCopy(const std::wstring& folder, const std::wstring& name)
    {
        const std::wstring dir = m_folder / folder;
        ::CreateDirectoryW(dir.c_str(), nullptr);
        const std::wstring path = dir + L"\\" + name;
        if (!testutil::Exists(path))
        {
            EXPECT_TRUE(::CopyFileW(proctest::SleeperPath().c_str(), path.c_str(), TRUE)) << "cannot copy the sleeper";
        }
        return m_processes.Start(L"\"" + path + L"\" 120000");
    }

    std::wstring Path(const std::wstring& folder, const std::wstring& name) const
    {
        return m_folder / (folder + L"\\" + name);
    }

    testutil::TempFolder m_folder;
    proctest::ProcessList m_processes;
};

TEST_F(ProcessKill, FindProcessIdComparesBytePrefixes)
{
    HANDLE manage = StartCopy(L"a", L"VBoxManage.exe");
    const DWORD pid = ::GetProcessId(manage);
    const struct
    {
        size_t bytes;
        const wchar_t* name;
        DWORD expected;
    } cases[] = {
        {28, L"VBoxManage.exe", pid},        // the whole name
        {1000, L"VBoxManage.exe", pid},      // lowered to the name's size
        {12, L"VBoxManXXXXXXX", pid},        // the first six characters only
        {28, L"vboxmanage.exe", 0},          // letter case counts
        {36, L"VBoxManage.exe.old", 0},      // longer than the executable name
        {0, L"VBoxManage.exe", 0},           // an empty prefix matches nothing
        {28, L"", 0},
        {28, nullptr, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FindProcessId(c.bytes, c.name), c.expected) << (c.name ? c.name : L"(null)") << " " << c.bytes;
}

TEST_F(ProcessKill, KillProcessByNameEndsTheFirstCopyInTheSameCase)
{
    HANDLE first = StartCopy(L"a", L"VBoxSVC.exe");
    HANDLE second = StartCopy(L"b", L"VBoxSVC.exe");
    HANDLE lower = StartCopy(L"lower", L"vboxsvc.exe");

    EXPECT_TRUE(CProcessMgr::GetInstance().KillProcessByName(L"VBoxSVC.exe"));
    const DWORD ended = ::WaitForMultipleObjects(2, std::vector<HANDLE>{first, second}.data(), FALSE, kEndWaitMs);
    ASSERT_LT(ended, static_cast<DWORD>(WAIT_OBJECT_0 + 2));
    HANDLE endedOne = ended == WAIT_OBJECT_0 ? first : second;
    HANDLE otherOne = ended == WAIT_OBJECT_0 ? second : first;
    EXPECT_EQ(proctest::ExitCodeAfter(endedOne, 0), 0u);
    ::Sleep(200);
    EXPECT_TRUE(IsRunning(otherOne)) << "only the first copy is ended";
    EXPECT_TRUE(IsRunning(lower));

    EXPECT_TRUE(CProcessMgr::GetInstance().KillProcessByName(L"VBoxSVC.exe"));
    EXPECT_EQ(proctest::ExitCodeAfter(otherOne, kEndWaitMs), 0u);
    EXPECT_FALSE(CProcessMgr::GetInstance().KillProcessByName(L"VBoxSVC.exe"));
    EXPECT_TRUE(IsRunning(lower));
}

TEST_F(ProcessKill, KillAllEndsThePlayerVirtualBoxAndEveryAdb)
{
    for (bool withPlayer : {true, false})
    {
        SCOPED_TRACE(withPlayer ? "KillAll" : "KillVBoxAndAdb");
        HANDLE player = StartCopy(L"a", L"Gamepane.exe");
        HANDLE headless = StartCopy(L"a", L"VBoxHeadless.exe");
        HANDLE dhcp = StartCopy(L"a", L"VBoxNetDHCP.exe");
        HANDLE svc1 = StartCopy(L"a", L"VBoxSVC.exe");
        HANDLE svc2 = StartCopy(L"b", L"VBoxSVC.exe");
        HANDLE manage = StartCopy(L"a", L"VBoxManage.exe");
        HANDLE adb1 = StartCopy(L"a", L"adb.exe");
        HANDLE adb2 = StartCopy(L"b", L"adb.exe");
        HANDLE lower = StartCopy(L"lower", L"vboxsvc.exe");

        if (withPlayer)
            CProcessMgr::GetInstance().KillAll();
        else
            CProcessMgr::GetInstance().KillVBoxAndAdb();

        for (HANDLE h : {headless, dhcp, manage, adb1, adb2}) EXPECT_EQ(proctest::ExitCodeAfter(h, kEndWaitMs), 0u);
        const DWORD svc1Code = proctest::ExitCodeAfter(svc1, 300);
        const DWORD svc2Code = proctest::ExitCodeAfter(svc2, 300);
        EXPECT_TRUE((svc1Code == 0) != (svc2Code == 0)) << "exactly the first VBoxSVC.exe: " << svc1Code << " " << svc2Code;
        EXPECT_EQ(std::min(svc1Code, svc2Code), 0u);
        EXPECT_EQ(std::max(svc1Code, svc2Code), static_cast<DWORD>(STILL_ACTIVE));
        if (withPlayer)
        {
            EXPECT_EQ(proctest::ExitCodeAfter(player, kEndWaitMs), 0u);
        }
        else
        {
            EXPECT_TRUE(IsRunning(player));
        }
        EXPECT_TRUE(IsRunning(lower));

        // Nothing of this round is left for the next.
        for (HANDLE h : {player, svc1, svc2, lower})
            if (IsRunning(h)) ::TerminateProcess(h, 99), ::WaitForSingleObject(h, 5000);
    }
}

TEST_F(ProcessKill, GetAdbPidsListsNamesBeginningWithAdbExe)
{
    HANDLE adb1 = StartCopy(L"a", L"adb.exe");
    HANDLE adb2 = StartCopy(L"b", L"adb.exe.old.exe");
    HANDLE upper = StartCopy(L"c", L"ADB.EXE");

    std::vector<DWORD> pids = {4242};
    EXPECT_TRUE(CProcessMgr::GetInstance().GetAdbPids(pids));
    auto listed = [&](HANDLE h) { return std::count(pids.begin(), pids.end(), ::GetProcessId(h)) == 1; };
    EXPECT_EQ(pids.front(), 4242u) << "appends";
    EXPECT_TRUE(listed(adb1));
    EXPECT_TRUE(listed(adb2));
    EXPECT_FALSE(listed(upper));
}

TEST_F(ProcessKill, ProcessPathsAreFullImagePaths)
{
    HANDLE manage = StartCopy(L"a", L"VBoxManage.exe");
    const std::wstring expected = Path(L"a", L"VBoxManage.exe");
    const DWORD pid = ::GetProcessId(manage);

    EXPECT_EQ(::lstrcmpiW(GetProcessPathById(pid), expected.c_str()), 0) << GetProcessPathById(pid).GetString();
    ATL::CStringW path(L"unchanged");
    EXPECT_TRUE(CProcessMgr::GetInstance().GetProcessPath(path, pid));
    EXPECT_EQ(::lstrcmpiW(path, expected.c_str()), 0) << path.GetString();

    // Process ids are multiples of four: 3 names no process.
    path = L"unchanged";
    EXPECT_FALSE(CProcessMgr::GetInstance().GetProcessPath(path, 3));
    EXPECT_EQ(path, L"unchanged");
    EXPECT_TRUE(GetProcessPathById(3).IsEmpty());
}

TEST_F(ProcessKill, KillProcessByPathEndsOnlyCopiesOfThatFile)
{
    HANDLE here = StartCopy(L"a", L"Removalshell.exe");
    HANDLE there = StartCopy(L"b", L"Removalshell.exe");

    // No file at the path: nothing is looked at, even though the name runs.
    EXPECT_EQ(KillProcessByPath(Path(L"c", L"Removalshell.exe").c_str()), 0);
    EXPECT_EQ(KillProcessByPath(L""), 0);
    EXPECT_EQ(KillProcessByPath(nullptr), 0);

    // A non-canonical spelling in another letter case.
    std::wstring spelled = m_folder / L"b\\..\\A\\REMOVALSHELL.EXE";
    EXPECT_EQ(KillProcessByPath(spelled.c_str()), 1);
    EXPECT_EQ(proctest::ExitCodeAfter(here, kEndWaitMs), 85u);
    ::Sleep(200);
    EXPECT_TRUE(IsRunning(there));
}

} // namespace
