#include "common/handles.h"

#include <gtest/gtest.h>

TEST(UniqueHandle, ClosesOnceAndTransfersOwnership)
{
    HANDLE raw = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    {
        common::unique_handle a(raw);
        EXPECT_TRUE(a);
        common::unique_handle b(std::move(a));
        EXPECT_FALSE(a);
        EXPECT_EQ(b.get(), raw);
        DWORD flags = 0;
        EXPECT_TRUE(::GetHandleInformation(raw, &flags));
    }
    DWORD flags = 0;
    EXPECT_FALSE(::GetHandleInformation(raw, &flags)); // closed by b
}

TEST(UniqueHandle, EachConventionKnowsItsFailureValue)
{
    common::unique_hfile missing(::CreateFileW(L"C:\\no\\such\\file.bin", GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                               FILE_ATTRIBUTE_NORMAL, nullptr));
    EXPECT_FALSE(missing);
    EXPECT_EQ(missing.get(), INVALID_HANDLE_VALUE);

    common::unique_handle noProcess(::OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, 0xFFFFFFF0u));
    EXPECT_FALSE(noProcess);
    EXPECT_EQ(noProcess.get(), nullptr);

    common::unique_hfile snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    EXPECT_TRUE(snapshot);

    common::unique_hkey key;
    EXPECT_EQ(::RegOpenKeyExW(HKEY_CURRENT_USER, L"Software", 0, KEY_READ, key.put()), ERROR_SUCCESS);
    EXPECT_TRUE(key);
}

TEST(ScopeExit, RunsUnlessReleased)
{
    int runs = 0;
    {
        auto guard = common::scope_exit([&] { ++runs; });
    }
    EXPECT_EQ(runs, 1);
    {
        auto guard = common::scope_exit([&] { ++runs; });
        guard.release();
    }
    EXPECT_EQ(runs, 1);
}
