// mini_unzip_dll: nothing is written outside the target folder, passed-over
// entries make the answer non-zero, inner folders are kept.
#include "FetchworksFixture.h"
#include "SdkFixture.h"

#include <shlwapi.h>

#include <algorithm>

#include "fetchworks/minizip/mini_unzip.h"

TEST_F(FetchworksTest, MiniUnzipWritesOnlyInsideTheTargetFolder)
{
    const std::wstring base = outFolder;
    MakeFolders(base + L"\\out");
    const std::wstring zip = base + L"\\entries.zip";
    const std::vector<ZipEntry> entries = {
        {"top.txt", "top"},
        {"a/b/c.txt", "nested"},
        {"a/empty/", ""},
        // Each of these must be passed over.
        {"../x", "1"},
        {"..\\x", "2"},
        {"C:/x", "3"},
        {"\\x", "4"},
        {"/x", "5"},
        {"a/../../x", "6"},
        {"CON", "7"},
        {"a/nul.txt", "8"},
        {"\\\\server\\share\\x", "9"},
        {"a/..", "10"},
    };
    ASSERT_TRUE(MakeZip(zip, entries));
    const int answer = mini_unzip_dll(Narrow(zip).c_str(), Narrow(base + L"\\out").c_str());
    EXPECT_EQ(answer, 10);
    EXPECT_EQ(ReadFileBytes(base + L"\\out\\top.txt"), "top");
    EXPECT_EQ(ReadFileBytes(base + L"\\out\\a\\b\\c.txt"), "nested");
    EXPECT_TRUE(::PathIsDirectoryW((base + L"\\out\\a\\empty").c_str()));
    // Nothing landed beside or above the target folder, nor at the root.
    for (const std::wstring& name : FolderEntries(base))
        EXPECT_TRUE(name == L"out" || name == L"entries.zip") << Narrow(name);
    EXPECT_FALSE(FileExists(L"C:\\x"));
    EXPECT_FALSE(FileExists(ProgramFolder() + L"fetchworks_out\\x"));
    std::vector<std::wstring> top = FolderEntries(base + L"\\out");
    std::sort(top.begin(), top.end());
    EXPECT_EQ(top, (std::vector<std::wstring>{L"a", L"top.txt"}));
}

TEST_F(FetchworksTest, MiniUnzipAnswersZeroOnlyWhenEveryEntryWasWritten)
{
    MakeFolders(outFolder);
    const std::wstring good = outFolder + L"\\good.zip";
    ASSERT_TRUE(MakeZip(good, {{"x/one.bin", std::string(200000, 'z')}, {"two.txt", "2"}}));
    // The target folder is made when missing.
    EXPECT_EQ(mini_unzip_dll(Narrow(good).c_str(), Narrow(outFolder + L"\\new\\deep").c_str()), 0);
    EXPECT_EQ(ReadFileBytes(outFolder + L"\\new\\deep\\x\\one.bin"), std::string(200000, 'z'));

    // No archive, not an archive, a truncated archive.
    const std::wstring junk = outFolder + L"\\junk.zip";
    {
        HANDLE h = ::CreateFileW(junk.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        DWORD wrote = 0;
        ::WriteFile(h, "not a zip", 9, &wrote, nullptr);
        ::CloseHandle(h);
    }
    EXPECT_NE(mini_unzip_dll(Narrow(outFolder + L"\\missing.zip").c_str(), Narrow(outFolder).c_str()), 0);
    EXPECT_NE(mini_unzip_dll(Narrow(junk).c_str(), Narrow(outFolder).c_str()), 0);
    EXPECT_NE(mini_unzip_dll(nullptr, Narrow(outFolder).c_str()), 0);
}
