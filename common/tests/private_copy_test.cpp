// A program started from a private copy of itself: where the copy goes, how it
// is started, and what a failed start leaves behind.
#include "common/private_copy.h"

#include <gtest/gtest.h>

#include <shellapi.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/elevated_launch.h"
#include "common/tests/test_util.h"
#include "testsupport/ProcessTempFolder.h"

namespace
{

struct Start
{
    std::wstring file, parameters, verb, directory;
    int show;
    ULONG mask;
};
std::vector<Start> g_starts;
BOOL g_startResult = TRUE;

BOOL WINAPI FakeShellExecuteEx(SHELLEXECUTEINFOW* info)
{
    auto text = [](const wchar_t* s) { return s ? std::wstring(s) : std::wstring(L"(null)"); };
    g_starts.push_back({text(info->lpFile), text(info->lpParameters), text(info->lpVerb), text(info->lpDirectory),
                        info->nShow, info->fMask});
    info->hProcess = nullptr;
    if (!g_startResult) ::SetLastError(ERROR_CANCELLED);
    return g_startResult;
}

class PrivateCopy : public ::testing::Test
{
protected:
    void SetUp() override
    {
        g_starts.clear();
        g_startResult = TRUE;
        common::SetShellExecuteExForTest(&FakeShellExecuteEx);
        testutil::WriteFile(program, "the program");
    }
    void TearDown() override { common::SetShellExecuteExForTest(nullptr); }

    // The folders directly in the temporary folder.
    std::vector<std::wstring> TempFolders() const
    {
        std::vector<std::wstring> folders;
        for (const auto& entry : std::filesystem::directory_iterator(temp.Path()))
            if (entry.is_directory()) folders.push_back(entry.path().wstring());
        return folders;
    }

    testutil::TempFolder source;
    const std::wstring program = source / L"Removalshell.exe";
    testsupport::ProcessTempFolder temp{L"privcopy"};
};

TEST_F(PrivateCopy, EachStartGetsAFolderOfItsOwnInTheTemporaryFolder)
{
    const size_t before = TempFolders().size();
    ATL::CStringW first, second;
    ASSERT_TRUE(common::StartPrivateCopy(program.c_str(), L"-u \"C:\\x\\\\\" 12", L"runas", &first));
    ASSERT_TRUE(common::StartPrivateCopy(program.c_str(), L"-v", nullptr, &second));
    EXPECT_EQ(TempFolders().size(), before + 2);
    ASSERT_EQ(g_starts.size(), 2u);
    const std::wstring copies[] = {first.GetString(), second.GetString()};
    for (size_t i = 0; i < 2; ++i)
    {
        const std::filesystem::path copy(copies[i]);
        EXPECT_EQ(copy.filename(), L"Removalshell.exe");
        EXPECT_EQ(copy.parent_path().parent_path().wstring() + L"\\", temp.Path());
        EXPECT_EQ(testutil::ReadFile(copies[i]), "the program");
        EXPECT_EQ(g_starts[i].file, copies[i]);
        EXPECT_EQ(g_starts[i].directory, copy.parent_path().wstring());
        EXPECT_EQ(g_starts[i].show, SW_HIDE);
        // Nobody waits for it: no process handle is asked for.
        EXPECT_EQ(g_starts[i].mask & SEE_MASK_NOCLOSEPROCESS, 0u);
    }
    EXPECT_NE(copies[0], copies[1]);
    EXPECT_EQ(g_starts[0].parameters, L"-u \"C:\\x\\\\\" 12");
    EXPECT_EQ(g_starts[0].verb, L"runas");
    EXPECT_EQ(g_starts[1].verb, L"(null)");
}

TEST_F(PrivateCopy, AFailedStartOrAMissingProgramLeavesNothing)
{
    const size_t before = TempFolders().size();
    g_startResult = FALSE;
    ATL::CStringW copy = L"stale";
    EXPECT_FALSE(common::StartPrivateCopy(program.c_str(), L"", L"runas", &copy));
    EXPECT_TRUE(copy.IsEmpty());
    EXPECT_EQ(g_starts.size(), 1u);
    EXPECT_EQ(TempFolders().size(), before);

    g_startResult = TRUE;
    EXPECT_FALSE(common::StartPrivateCopy((source / L"missing.exe").c_str(), L"", nullptr, &copy));
    EXPECT_FALSE(common::StartPrivateCopy(L"", L"", nullptr, &copy));
    EXPECT_EQ(g_starts.size(), 1u);
    EXPECT_EQ(TempFolders().size(), before);
}

} // namespace
