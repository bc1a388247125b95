// System information: Windows names, disk sizes, WMI rows and the real calls.
#include "common/sys_info.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "common/stat_http.h"
#include "common/stat_report.h"
#include "common/wmi_connection.h"

namespace
{

DWORD g_major = 0;
DWORD g_minor = 0;

BOOL WINAPI FakeVersion(OSVERSIONINFOW* info)
{
    info->dwMajorVersion = g_major;
    info->dwMinorVersion = g_minor;
    return TRUE;
}

struct VersionSeam
{
    VersionSeam() { common::SetGetVersionExForTest(&FakeVersion); }
    ~VersionSeam() { common::SetGetVersionExForTest(nullptr); }
};

std::vector<std::wstring> g_diskRoots;
DWORD g_geometry[4] = {}; // sectors per cluster, bytes per sector, free, total

BOOL WINAPI FakeDisk(LPCWSTR root, DWORD* sectorsPerCluster, DWORD* bytesPerSector, DWORD* freeClusters,
                     DWORD* totalClusters)
{
    g_diskRoots.push_back(root);
    *sectorsPerCluster = g_geometry[0];
    *bytesPerSector = g_geometry[1];
    *freeClusters = g_geometry[2];
    *totalClusters = g_geometry[3];
    return TRUE;
}

struct DiskSeam
{
    DiskSeam()
    {
        g_diskRoots.clear();
        common::SetGetDiskFreeSpaceForTest(&FakeDisk);
    }
    ~DiskSeam() { common::SetGetDiskFreeSpaceForTest(nullptr); }
};

bool Matches(const ATL::CStringW& text, const wchar_t* pattern)
{
    return std::regex_match(std::wstring(text.GetString()), std::wregex(pattern));
}

ATL::CComVariant Null()
{
    ATL::CComVariant v;
    v.vt = VT_NULL;
    return v;
}

} // namespace

TEST(SysInfo, WindowsNamesByVersion)
{
    VersionSeam seam;
    struct Case
    {
        DWORD major, minor;
        const wchar_t* name;
    } cases[] = {
        {4, 0, L""},
        {5, 0, L"Windows 2000"},
        {5, 1, L"Windows XP"},
        {5, 2, L"Windows 2003"},
        {5, 3, L""},
        {6, 0, L"Windows Vista"},
        {6, 1, L"Windows 7"},
        {6, 2, L"Windows 8"},
        {6, 3, L""},
        {7, 0, L"Windows 8"},
        {7, 1, L""},
        {10, 0, L"Windows 8"},
    };
    for (const Case& c : cases)
    {
        g_major = c.major;
        g_minor = c.minor;
        EXPECT_STREQ(GetOsName(), c.name) << c.major << "." << c.minor;
    }
}

TEST(SysInfo, DiskSizesIn64BitKilobytes)
{
    DiskSeam seam;
    // 8 sectors of 512 bytes per cluster (4 KB) and 2^30 + 2^29 clusters: 6 TB.
    g_geometry[0] = 8;
    g_geometry[1] = 512;
    g_geometry[2] = 0x40000000u;
    g_geometry[3] = 0x60000000u;
    EXPECT_EQ(GetDiskFreeSize(L"C", TRUE), 0x40000000ull / 1024 * 512 * 8);
    EXPECT_EQ(GetDiskFreeSize(L"C", FALSE), 6ull * 1024 * 1024 * 1024);
    ASSERT_FALSE(g_diskRoots.empty());
    EXPECT_EQ(g_diskRoots.back(), L"C:\\");

    // Index 2 is drive C.
    g_diskRoots.clear();
    EXPECT_GT(GetDriveFreeSize(2, TRUE), 0u);
    ASSERT_EQ(g_diskRoots.size(), 1u);
    EXPECT_EQ(g_diskRoots[0], L"C:\\");

    // A letter without a drive (only C: exists here): 0, and nothing is asked.
    g_diskRoots.clear();
    EXPECT_EQ(GetDiskFreeSize(L"Q", TRUE), 0u);
    EXPECT_EQ(GetDriveFreeSize(16, FALSE), 0u);
    EXPECT_EQ(GetDriveFreeSize(-1, FALSE), 0u);
    EXPECT_EQ(GetDriveFreeSize(26, FALSE), 0u);
    EXPECT_TRUE(g_diskRoots.empty());
}

TEST(SysInfo, RealDiskC)
{
    const ULONGLONG freeKb = GetDiskFreeSize(L"C", TRUE);
    const ULONGLONG totalKb = GetDiskFreeSize(L"C", FALSE);
    EXPECT_GT(freeKb, 0u);
    EXPECT_GE(totalKb, freeKb);
    EXPECT_EQ(GetDriveFreeSize(2, FALSE), totalKb);
}

TEST(SysInfo, WmiValueRows)
{
    ATL::CComVariant maker(L"Maker A"), other(L"Maker B"), number(42), filled(L"To be filled by O.E.M.");
    ATL::CComVariant real(3.5), empty;
    struct Case
    {
        const char* what;
        std::vector<ATL::CComVariant> rows;
        bool baseBoard;
        const wchar_t* expected;
    } cases[] = {
        {"no rows", {}, false, L""},
        {"the last row wins", {maker, other}, false, L"Maker B"},
        {"VT_I4 as decimal", {number}, false, L"42"},
        {"a null after a value ends empty", {maker, Null()}, false, L""},
        {"an empty after a value ends empty", {maker, empty}, false, L""},
        {"a null before a value still ends empty", {Null(), maker}, false, L""},
        {"other types keep the value", {maker, real}, false, L"Maker A"},
        {"board placeholder", {filled}, true, L"O.E.M"},
        {"BIOS keeps the placeholder", {filled}, false, L"To be filled by O.E.M."},
    };
    for (const Case& c : cases) EXPECT_STREQ(common::FoldValueRows(c.rows, c.baseBoard), c.expected) << c.what;
}

TEST(SysInfo, WmiDisplayRows)
{
    using Row = std::pair<ATL::CComVariant, ATL::CComVariant>;
    EXPECT_STREQ(common::FoldDisplayRows({}), L"");
    EXPECT_STREQ(common::FoldDisplayRows({Row(L"Card A", L"1.0"), Row(L"Card B", L"2.0")}), L"Card B[2.0]");
    EXPECT_STREQ(common::FoldDisplayRows({Row(L"Card", Null())}), L"Card[]");
    EXPECT_STREQ(common::FoldDisplayRows({Row(ATL::CComVariant(), L"9")}), L"[9]");
}

// The real calls return under Wine; only their forms are checked.
TEST(SysInfo, RealCallsReturnTheirForms)
{
    EXPECT_TRUE(Matches(GetScreenResolution(), L"\\d+\\*\\d+")) << GetScreenResolution().GetString();
    EXPECT_TRUE(Matches(GetMacAddress(), L"([0-9a-f]{2}-){5}[0-9a-f]{2}|GetAdaptersInfo Return failed!.*"))
        << GetMacAddress().GetString();
    (void)GetCpuName();
    (void)GetDisplayCardInfo();
    (void)GetBaseBoardInfo(L"Manufacturer");
    (void)GetBiosInfo(L"Manufacturer");
    common::CWmiConnection connection;
    (void)common::QueryBiosValue(connection, L"SerialNumber");

    const common::StatMachineInfo info = common::GatherStatMachineInfo();
    EXPECT_TRUE(Matches(info.memory, L"\\d+\\.\\d\\dG")) << info.memory.GetString();
    EXPECT_TRUE(Matches(info.os, L".*\\((32|64)\\)")) << info.os.GetString();
    EXPECT_STREQ(info.os.Right(4), L"(64)") << "a 64-bit process runs on 64-bit Windows";
}

TEST(SysInfo, WmiOnAThreadInAnotherApartment)
{
    // COM already entered as MTA: the connection works in it and leaves it.
    ASSERT_TRUE(SUCCEEDED(::CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    {
        common::CWmiConnection connection;
        (void)common::QueryBaseBoardValue(connection, L"Manufacturer");
    }
    // Still in the MTA: entering it again answers S_FALSE.
    EXPECT_EQ(::CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_FALSE);
    ::CoUninitialize();
    ::CoUninitialize();
}
