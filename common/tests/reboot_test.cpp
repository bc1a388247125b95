// Restarting Windows through its two seams: the token is asked for as the
// privilege step needs it and closed, and a token that cannot be opened stops
// everything. No test here may reach the real ExitWindowsEx: under Wine it
// would end the whole environment.
#include "common/reboot.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{

struct Seen
{
    bool failToken = false;
    std::vector<DWORD> tokenAccess;
    HANDLE token = nullptr;
    std::vector<std::pair<UINT, DWORD>> exits;
} g_seen;

BOOL WINAPI FakeOpenProcessToken(HANDLE process, DWORD access, HANDLE* token)
{
    g_seen.tokenAccess.push_back(access);
    if (g_seen.failToken)
    {
        ::SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    const BOOL opened = ::OpenProcessToken(process, access, token);
    g_seen.token = opened ? *token : nullptr;
    return opened;
}

BOOL WINAPI FakeExitWindowsEx(UINT flags, DWORD reason)
{
    g_seen.exits.emplace_back(flags, reason);
    return TRUE;
}

class Reboot : public ::testing::Test
{
protected:
    void SetUp() override
    {
        g_seen = Seen();
        common::SetOpenProcessTokenForTest(&FakeOpenProcessToken);
        common::SetExitWindowsExForTest(&FakeExitWindowsEx);
    }
    void TearDown() override
    {
        common::SetOpenProcessTokenForTest(nullptr);
        // The real ExitWindowsEx stays out of this process: a recorder stays put.
        common::SetExitWindowsExForTest(&FakeExitWindowsEx);
    }
};

TEST_F(Reboot, AsksForARestartWithTheTokenClosedFirst)
{
    EXPECT_TRUE(common::RestartWindows());
    ASSERT_EQ(g_seen.tokenAccess.size(), 1u);
    EXPECT_EQ(g_seen.tokenAccess[0], static_cast<DWORD>(TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY));
    ASSERT_NE(g_seen.token, nullptr);
    DWORD flags = 0;
    EXPECT_FALSE(::GetHandleInformation(g_seen.token, &flags)) << "the token was left open";
    ASSERT_EQ(g_seen.exits.size(), 1u);
    EXPECT_EQ(g_seen.exits[0].first, static_cast<UINT>(EWX_REBOOT));
    EXPECT_EQ(g_seen.exits[0].second, 0u);
}

TEST_F(Reboot, ATokenThatCannotBeOpenedAsksForNothing)
{
    g_seen.failToken = true;
    EXPECT_FALSE(common::RestartWindows());
    EXPECT_EQ(g_seen.tokenAccess.size(), 1u);
    EXPECT_TRUE(g_seen.exits.empty());
}

} // namespace
