// The memory check and the .NET 2.0 SP2 check, over their seams: a scripted
// memory size and NDP keys written under a test key of their own.
#include "common/runtime_check.h"

#include <sddl.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/handles.h"

namespace
{

TEST(CheckPhysicalMemory, TheBoundAndTheSizeText)
{
    const struct
    {
        DWORDLONG bytes;
        int passed;
        const wchar_t* text;
    } cases[] = {
        {0x70800000ull, 0, L"1.76G"},          // exactly 1800 MiB is too little
        {0x70800001ull, 1, L"1.76G"},          // one byte more passes
        {0x100000000ull, 1, L"4.00G"},         // high 32 bits set, low ones 0
        {0x170800000ull, 1, L"5.76G"},
        {0x40000000ull, 0, L"1024.00M"},       // 1 GiB is not above 1 GiB
        {0x40000001ull, 0, L"1.00G"},
        {0x100000ull, 0, L"1024.00K"},
        {0x180000ull, 0, L"1.50M"},
        {1024, 0, L"1024B"},
        {1025, 0, L"1.00K"},
        {0, 0, L"0B"},
    };
    for (const auto& c : cases)
    {
        common::SetPhysicalMemoryForTest(c.bytes);
        ATL::CStringW text;
        EXPECT_EQ(CheckPhysicalMemory(text), c.passed) << c.bytes;
        EXPECT_EQ(std::wstring(text.GetString()), c.text) << c.bytes;
    }
    common::SetPhysicalMemoryForTest(std::nullopt);

    // The machine's own answer.
    MEMORYSTATUSEX status = {};
    status.dwLength = sizeof(status);
    ASSERT_TRUE(::GlobalMemoryStatusEx(&status));
    ATL::CStringW text;
    EXPECT_EQ(CheckPhysicalMemory(text), status.ullTotalPhys > 0x70800000ull ? 1 : 0);
    EXPECT_FALSE(text.IsEmpty());
}

// One subkey of the NDP fixture key.
struct Version
{
    const wchar_t* name;
    DWORD type = REG_NONE;   // of "SP"; REG_NONE: no value
    DWORD servicePack = 0;
    bool unreadable = false; // the key exists but does not open for reading
};

// HKLM\SOFTWARE\DeskshellTests\NDP<pid>, filled with `versions`, removed again.
class NdpFixture
{
public:
    explicit NdpFixture(const std::vector<Version>& versions)
        : m_path(L"SOFTWARE\\DeskshellTests\\NDP" + std::to_wstring(::GetCurrentProcessId()))
    {
        ::RegDeleteTreeW(HKEY_LOCAL_MACHINE, m_path.c_str());
        common::unique_hkey ndp;
        EXPECT_EQ(::RegCreateKeyExW(HKEY_LOCAL_MACHINE, m_path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                    ndp.put(), nullptr),
                  ERROR_SUCCESS);
        for (const Version& v : versions) Add(ndp.get(), v);
        common::SetNdpKeyPathForTest(ATL::CStringW(m_path.c_str()));
    }
    ~NdpFixture()
    {
        common::SetNdpKeyPathForTest(std::nullopt);
        ::RegDeleteTreeW(HKEY_LOCAL_MACHINE, m_path.c_str());
        ::RegDeleteKeyW(HKEY_LOCAL_MACHINE, m_path.c_str());
    }

    bool unreadableHolds = true; // a key made unreadable refused a read

private:
    void Add(HKEY ndp, const Version& v)
    {
        common::unique_hkey key;
        ASSERT_EQ(::RegCreateKeyExW(ndp, v.name, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, key.put(), nullptr),
                  ERROR_SUCCESS);
        if (v.type == REG_DWORD)
            ::RegSetValueExW(key.get(), L"SP", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v.servicePack),
                             sizeof(v.servicePack));
        else if (v.type == REG_SZ)
            ::RegSetValueExW(key.get(), L"SP", 0, REG_SZ, reinterpret_cast<const BYTE*>(L"2"), 2 * sizeof(wchar_t));
        if (!v.unreadable) return;
        // Everyone may delete the key and change its access, nothing else.
        PSECURITY_DESCRIPTOR sd = nullptr;
        ASSERT_TRUE(::ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P(A;;0x50000;;;WD)", SDDL_REVISION_1,
                                                                           &sd, nullptr));
        EXPECT_EQ(::RegSetKeySecurity(key.get(), DACL_SECURITY_INFORMATION, sd), ERROR_SUCCESS);
        ::LocalFree(sd);
        common::unique_hkey probe;
        unreadableHolds = ::RegOpenKeyExW(ndp, v.name, 0, KEY_READ, probe.put()) != ERROR_SUCCESS;
    }

    std::wstring m_path;
};

TEST(IsNet20Sp2Installed, NdpTable)
{
    const struct
    {
        const char* what;
        std::vector<Version> versions;
        int installed;
    } cases[] = {
        {"no v2.0 key", {{L"v1.1.4322", REG_DWORD, 1}, {L"v3.0", REG_DWORD, 2}}, 0},
        {"SP 1", {{L"v2.0.50727", REG_DWORD, 1}}, 0},
        {"SP 2", {{L"v2.0.50727", REG_DWORD, 2}}, 1},
        {"SP 3 behind an older version", {{L"v1.1.4322", REG_DWORD, 1}, {L"v2.0.50727", REG_DWORD, 3}}, 1},
        {"SP as text", {{L"v2.0.50727", REG_SZ}}, 0},
        {"no SP", {{L"v2.0.50727"}}, 0},
        // The first key holding "v2.0" decides, even when a later one would pass.
        {"first v2.0 key without SP 2", {{L"v2.0", REG_DWORD, 1}, {L"v2.0.50727", REG_DWORD, 2}}, 0},
        {"first v2.0 key does not open", {{L"v2.0", REG_DWORD, 2, true}, {L"v2.0.50727", REG_DWORD, 2}}, 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        NdpFixture fixture(c.versions);
        if (!fixture.unreadableHolds)
        {
            ADD_FAILURE() << "the unreadable key opens for reading here";
            continue;
        }
        EXPECT_EQ(IsNet20Sp2Installed(), c.installed);
    }
    // No NDP key at all.
    common::SetNdpKeyPathForTest(ATL::CStringW(L"SOFTWARE\\DeskshellTests\\NoSuchNdp"));
    EXPECT_EQ(IsNet20Sp2Installed(), 0);
    common::SetNdpKeyPathForTest(std::nullopt);
}

} // namespace
