#include "testsupport/TreeRemoval.h"

#include "common/handles.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace
{

std::wstring NewRoot(const wchar_t* name)
{
    wchar_t temp[MAX_PATH] = {};
    ::GetTempPathW(MAX_PATH, temp);
    const std::wstring root = std::wstring(temp) + L"treeremoval-" + name + L"-" + std::to_wstring(::GetCurrentProcessId());
    EXPECT_TRUE(::CreateDirectoryW(root.c_str(), nullptr) || ::GetLastError() == ERROR_ALREADY_EXISTS);
    return root;
}

bool Exists(const std::wstring& path)
{
    return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

void MakeFile(const std::wstring& path, DWORD attributes = FILE_ATTRIBUTE_NORMAL)
{
    common::unique_hfile file(
        ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, attributes, nullptr));
    ASSERT_TRUE(file);
    DWORD written = 0;
    ::WriteFile(file.get(), "bytes", 5, &written, nullptr);
}

// Nested folders, read-only files and a read-only folder all go, with or
// without a trailing separator; a folder that is not there counts as gone, and
// a path that names a read-only file removes that file.
TEST(RemoveTree, NestedAndReadOnlyEntriesGo)
{
    const std::wstring single = NewRoot(L"single");
    MakeFile(single + L"\\one.lnk", FILE_ATTRIBUTE_READONLY);
    EXPECT_TRUE(testsupport::RemoveTree(single + L"\\one.lnk"));
    EXPECT_FALSE(Exists(single + L"\\one.lnk"));
    EXPECT_TRUE(testsupport::RemoveTree(single));

    for (const bool trailing : {false, true})
    {
        const std::wstring root = NewRoot(trailing ? L"trailing" : L"plain");
        ASSERT_TRUE(::CreateDirectoryW((root + L"\\Program").c_str(), nullptr));
        ASSERT_TRUE(::CreateDirectoryW((root + L"\\Program\\deep").c_str(), nullptr));
        MakeFile(root + L"\\top.txt");
        MakeFile(root + L"\\Program\\locked.ini", FILE_ATTRIBUTE_READONLY);
        MakeFile(root + L"\\Program\\deep\\inner.bin");
        ASSERT_TRUE(::SetFileAttributesW((root + L"\\Program\\deep").c_str(), FILE_ATTRIBUTE_READONLY));

        EXPECT_TRUE(testsupport::RemoveTree(trailing ? root + L"\\" : root)) << trailing;
        EXPECT_FALSE(Exists(root)) << trailing;
        EXPECT_TRUE(testsupport::RemoveTree(root)) << trailing;
    }
}

// A file that a just-ended program still holds: the tree goes once it is let
// go, whether its deletion was refused meanwhile (no delete sharing) or left
// pending, listed yet about to vanish (delete sharing).
TEST(RemoveTree, AFileHeldForAMomentGoesOnceLetGo)
{
    const struct
    {
        const wchar_t* name;
        DWORD share;
    } cases[] = {
        {L"refused", FILE_SHARE_READ | FILE_SHARE_WRITE},
        {L"pending", FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE},
    };
    for (const auto& c : cases)
    {
        const std::wstring root = NewRoot(c.name);
        ASSERT_TRUE(::CreateDirectoryW((root + L"\\Program").c_str(), nullptr));
        MakeFile(root + L"\\Program\\before.txt");
        const std::wstring held = root + L"\\Program\\zovud.marker";
        common::unique_hfile file(
            ::CreateFileW(held.c_str(), GENERIC_WRITE, c.share, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        ASSERT_TRUE(file);
        MakeFile(root + L"\\Program\\after.txt");

        const DWORD start = ::GetTickCount();
        std::thread holder([&] {
            ::Sleep(400);
            file.reset();
        });
        const bool removed = testsupport::RemoveTree(root);
        const DWORD elapsed = ::GetTickCount() - start;
        holder.join();
        EXPECT_TRUE(removed) << c.name;
        EXPECT_FALSE(Exists(root)) << c.name;
        EXPECT_GE(elapsed, 300u) << c.name << ": gone only after the holder let go";
        EXPECT_LT(elapsed, testsupport::kRemoveTreeMs) << c.name;
    }
}

// A holder that never lets go: the removal ends at its bound, false, with the
// held file left; once it is let go the tree goes.
TEST(RemoveTree, AHolderThatStaysEndsTheRemovalAtItsBound)
{
    const std::wstring root = NewRoot(L"stays");
    const std::wstring held = root + L"\\held.txt";
    common::unique_hfile file(
        ::CreateFileW(held.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(file);
    MakeFile(root + L"\\free.txt");

    const DWORD start = ::GetTickCount();
    EXPECT_FALSE(testsupport::RemoveTree(root, 300));
    const DWORD elapsed = ::GetTickCount() - start;
    EXPECT_GE(elapsed, 300u);
    EXPECT_LT(elapsed, 3000u);
    EXPECT_TRUE(Exists(held));
    EXPECT_FALSE(Exists(root + L"\\free.txt"));

    file.reset();
    EXPECT_TRUE(testsupport::RemoveTree(root));
    EXPECT_FALSE(Exists(root));
}

} // namespace
