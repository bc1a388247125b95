// The shells' start-up pieces in process: the pending update's moves and their
// order, the pause before them, and the single-instance mutex.
#include "shells/shell_common/shell_startup.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "common/handles.h"
#include "common/tests/test_util.h"

namespace
{

using Files = std::vector<std::pair<std::wstring, std::string>>;

// Writes each file (path below `root`), making its folders.
void Make(const std::wstring& root, const Files& files)
{
    for (const auto& [path, bytes] : files)
    {
        const std::wstring full = root + path;
        ASSERT_TRUE(common::CreateFolderPath(full.substr(0, full.find_last_of(L'\\')).c_str()));
        testutil::WriteFile(full, bytes);
    }
}

ULONGLONG TimedFinish(const std::wstring& root, bool pauseFirst)
{
    const ULONGLONG start = ::GetTickCount64();
    shells::FinishPendingUpdate(root.c_str(), pauseFirst);
    return ::GetTickCount64() - start;
}

} // namespace

TEST(FinishPendingUpdate, MovesTheUpdateFoldersIntoProgramInOrder)
{
    const struct
    {
        const char* what;
        Files before;
        Files after;                      // files that hold these bytes afterwards
        std::vector<std::wstring> gone;   // paths that no longer exist
    } cases[] = {
        {"no TempUpdate: Program unchanged",
         {{L"Program\\p.txt", "old"}},
         {{L"Program\\p.txt", "old"}},
         {}},
        {"a tree moves and its source goes",
         {{L"Program\\p.txt", "old"}, {L"TempUpdate\\Program\\a\\b.txt", "new"}},
         {{L"Program\\a\\b.txt", "new"}, {L"Program\\p.txt", "old"}},
         {L"TempUpdate\\Program"}},
        {"ProgramEx moves last: its copy wins",
         {{L"TempUpdate\\Program\\x.txt", "program"}, {L"TempUpdate\\ProgramEx\\x.txt", "programex"}},
         {{L"Program\\x.txt", "programex"}},
         {L"TempUpdate\\Program", L"TempUpdate\\ProgramEx"}},
        {"Bst goes below Program",
         {{L"TempUpdate\\Bst\\y.dat", "bst"}},
         {{L"Program\\Bst\\y.dat", "bst"}},
         {L"TempUpdate\\Bst", L"Program\\y.dat"}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        testutil::TempFolder root;
        Make(root.path(), c.before);
        shells::FinishPendingUpdate(root.path().c_str(), false);
        for (const auto& [path, bytes] : c.after) EXPECT_EQ(testutil::ReadFile(root / path), bytes) << path.c_str();
        for (const std::wstring& path : c.gone) EXPECT_FALSE(testutil::Exists(root / path)) << path.c_str();
    }
}

TEST(FinishPendingUpdate, AFileInUseKeepsItsUpdateAndTheRestMoves)
{
    testutil::TempFolder root;
    Make(root.path(), {{L"Program\\z.txt", "running"},
                       {L"TempUpdate\\Program\\z.txt", "update"},
                       {L"TempUpdate\\Program\\w.txt", "update"}});
    // Root given without its trailing backslash, as a program path combined
    // with "..\\..\\" may not end in one either.
    const std::wstring rootNoSlash = root.path().substr(0, root.path().size() - 1);
    {
        common::unique_handle held(::CreateFileW((root / L"Program\\z.txt").c_str(), GENERIC_READ, 0, nullptr,
                                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        ASSERT_TRUE(held);
        shells::FinishPendingUpdate(rootNoSlash.c_str(), false);
    }
    EXPECT_EQ(testutil::ReadFile(root / L"TempUpdate\\Program\\z.txt"), "update") << "the update is kept for later";
    EXPECT_EQ(testutil::ReadFile(root / L"Program\\z.txt"), "running");
    EXPECT_EQ(testutil::ReadFile(root / L"Program\\w.txt"), "update");
    EXPECT_FALSE(testutil::Exists(root / L"TempUpdate\\Program\\w.txt"));
}

TEST(FinishPendingUpdate, PausesOnlyWhenAskedAndAProgramUpdateIsPending)
{
    testutil::TempFolder root;
    Make(root.path(), {{L"TempUpdate\\Bst\\y.dat", "bst"}});
    EXPECT_LT(TimedFinish(root.path(), true), 400u) << "no TempUpdate\\Program: no pause";

    Make(root.path(), {{L"TempUpdate\\Program\\a.txt", "new"}});
    EXPECT_LT(TimedFinish(root.path(), false), 400u) << "the starter's hand-over: no pause";

    Make(root.path(), {{L"TempUpdate\\Program\\a.txt", "new"}});
    EXPECT_GE(TimedFinish(root.path(), true), 450u);
    EXPECT_EQ(testutil::ReadFile(root / L"Program\\a.txt"), "new");
}

TEST(SingleInstance, TheSecondHolderOfTheNameSeesAnotherInstance)
{
    const std::wstring name = L"shell-startup-test-" + std::to_wstring(::GetCurrentProcessId());
    {
        const shells::SingleInstance first(name.c_str());
        EXPECT_FALSE(first.AnotherRuns());
        const shells::SingleInstance second(name.c_str());
        EXPECT_TRUE(second.AnotherRuns());
    }
    // The mutex goes with its last holder.
    const shells::SingleInstance again(name.c_str());
    EXPECT_FALSE(again.AnotherRuns());
}
