// The crash context in the test's own process: which fault bytes can be read,
// and the names a fault outside every module and inside one are given.
#include <windows.h>

#include <gtest/gtest.h>

#include <atlconv.h>

#include <cstdio>
#include <string>

#include "crashcatch/crash_context.h"
#include "testsupport/FixtureTree.h"

namespace
{

std::string Narrow(const ATL::CStringW& text)
{
    return std::string(CW2A(text.GetString(), CP_UTF8));
}

size_t PageSize()
{
    SYSTEM_INFO info = {};
    ::GetSystemInfo(&info);
    return info.dwPageSize;
}

// Two pages reserved together: the first readable and filled with its offsets'
// low bytes, the second as the case sets it (0: reserved only).
class TwoPages
{
public:
    explicit TwoPages(DWORD secondProtection)
    {
        const size_t page = PageSize();
        m_base = static_cast<unsigned char*>(::VirtualAlloc(nullptr, 2 * page, MEM_RESERVE, PAGE_NOACCESS));
        if (!m_base) return;
        ::VirtualAlloc(m_base, page, MEM_COMMIT, PAGE_READWRITE);
        for (size_t i = 0; i < page; ++i) m_base[i] = static_cast<unsigned char>(i);
        if (secondProtection) ::VirtualAlloc(m_base + page, page, MEM_COMMIT, secondProtection);
    }
    ~TwoPages()
    {
        if (m_base) ::VirtualFree(m_base, 0, MEM_RELEASE);
    }
    TwoPages(const TwoPages&) = delete;
    TwoPages& operator=(const TwoPages&) = delete;

    unsigned char* Base() const { return m_base; }

private:
    unsigned char* m_base = nullptr;
};

} // namespace

TEST(FaultBytes, AreReadOnlyWhenAllHundredCanBe)
{
    const size_t page = PageSize();
    struct Case
    {
        const char* name;
        DWORD second;     // the second page's protection (0: reserved only)
        size_t fault;     // the fault's offset from the first page
        bool read;
    };
    const Case cases[] = {
        {"inside the first page", 0, 200, true},
        {"across into a read-only page", PAGE_READONLY, page - 20, true},
        {"across into a no-access page", PAGE_NOACCESS, page - 20, false},
        {"across into a guard page", PAGE_READWRITE | PAGE_GUARD, page - 20, false},
        {"across into reserved memory", 0, page - 20, false},
        {"the last byte just before a no-access page", PAGE_NOACCESS, page - 50, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const TwoPages pages(c.second);
        ASSERT_NE(pages.Base(), nullptr);
        const crashcatch::FaultBytes bytes = crashcatch::ReadFaultBytes(pages.Base() + c.fault);
        EXPECT_EQ(bytes.read, c.read);
        const ATL::CStringW text = crashcatch::FormatFaultBytes(bytes);
        if (!c.read)
        {
            EXPECT_TRUE(text.IsEmpty()) << Narrow(text);
            continue;
        }
        // 50 bytes before the fault, the fault's own byte, and 49 after.
        EXPECT_EQ(text.GetLength(), 100 * 3 - 1);
        char first[3] = {}, fault[3] = {};
        std::snprintf(first, sizeof(first), "%02X", static_cast<unsigned>((c.fault - 50) & 0xFF));
        std::snprintf(fault, sizeof(fault), "%02X", static_cast<unsigned>(c.fault & 0xFF));
        EXPECT_EQ(Narrow(text.Left(2)), first);
        EXPECT_EQ(Narrow(text.Mid(50 * 3, 2)), fault);
    }

    // Never read by touching: the guard is still armed.
    const TwoPages guarded(PAGE_READWRITE | PAGE_GUARD);
    ASSERT_NE(guarded.Base(), nullptr);
    crashcatch::ReadFaultBytes(guarded.Base() + page + 10);
    MEMORY_BASIC_INFORMATION region = {};
    ASSERT_EQ(::VirtualQuery(guarded.Base() + page, &region, sizeof(region)), sizeof(region));
    EXPECT_TRUE(region.Protect & PAGE_GUARD);
}

TEST(FaultBytes, ReleasedMemoryAndLowAddressesGiveNone)
{
    auto* released = static_cast<unsigned char*>(::VirtualAlloc(nullptr, 0x10000, MEM_COMMIT, PAGE_READWRITE));
    ASSERT_NE(released, nullptr);
    ::VirtualFree(released, 0, MEM_RELEASE);
    for (const void* address : {static_cast<const void*>(released + 0x8000), static_cast<const void*>(nullptr),
                                reinterpret_cast<const void*>(static_cast<uintptr_t>(49))})
    {
        const crashcatch::FaultBytes bytes = crashcatch::ReadFaultBytes(address);
        EXPECT_FALSE(bytes.read);
        EXPECT_TRUE(crashcatch::FormatFaultBytes(bytes).IsEmpty());
    }
}

TEST(CrashContext, NamesAFaultOutsideEveryModuleAndInsideOne)
{
    const testsupport::FixtureTree tree(L"crashctx");
    const crashcatch::FaultBytes none;

    const TwoPages pages(0);
    ASSERT_NE(pages.Base(), nullptr);
    const uintptr_t wild = reinterpret_cast<uintptr_t>(pages.Base()) + 0x123;
    const crashcatch::CrashContext outside =
        crashcatch::MakeCrashContext(pages.Base() + 0x123, none, tree.Program().c_str(), L"C:\\dumps\\");
    ATL::CStringW module;
    module.Format(L"NULL_VA_0x%I64X", static_cast<unsigned long long>(wild));
    EXPECT_EQ(Narrow(outside.moduleName), Narrow(module));
    EXPECT_EQ(outside.offset, wild);
    EXPECT_EQ(Narrow(outside.offsetText), Narrow(crashcatch::HexText(wild)));
    EXPECT_EQ(Narrow(outside.version), "0.0.0.0");
    EXPECT_TRUE(outside.faultBytes.IsEmpty());
    EXPECT_EQ(Narrow(outside.dumpName),
              Narrow(L"0.0.0.0-" + outside.time + L"-crashcatch_tests.exe-" + module + L"-" + outside.offsetText +
                     L".dmp"));
    EXPECT_EQ(Narrow(outside.dumpPath), Narrow(L"C:\\dumps\\" + outside.dumpName));
    EXPECT_EQ(Narrow(outside.faultText), Narrow(L"crashcatch_tests.exe." + module + L"." + outside.offsetText));

    // Inside this program; an empty version is no version, and a folder
    // without its backslash names the same dump.
    tree.Write(L"ZynConfig.ini", "[Setting]\r\nProVersion=\r\n");
    const auto* code = reinterpret_cast<const unsigned char*>(&PageSize) + 3;
    const crashcatch::CrashContext inside =
        crashcatch::MakeCrashContext(code, none, tree.Program().c_str(), L"C:\\dumps");
    EXPECT_EQ(Narrow(inside.moduleName), "crashcatch_tests.exe");
    EXPECT_EQ(inside.offset, reinterpret_cast<uintptr_t>(code) - reinterpret_cast<uintptr_t>(::GetModuleHandleW(nullptr)));
    EXPECT_EQ(Narrow(inside.version), "0.0.0.0");
    EXPECT_EQ(Narrow(inside.dumpPath), Narrow(L"C:\\dumps\\" + inside.dumpName));
}
