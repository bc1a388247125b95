// Whole-file reads and writes, and the replacing write that never leaves a
// half-written file behind.
#include "common/file_io.h"

#include <gtest/gtest.h>

#include <string>

#include "test_util.h"

namespace
{

using testutil::TempFolder;

// The names in `folder`, "." and ".." left out.
std::vector<std::wstring> Names(const std::wstring& folder)
{
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW data = {};
    HANDLE find = ::FindFirstFileW((folder + L"*").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) return names;
    do
        if (std::wstring(data.cFileName) != L"." && std::wstring(data.cFileName) != L"..")
            names.push_back(data.cFileName);
    while (::FindNextFileW(find, &data));
    ::FindClose(find);
    return names;
}

TEST(IsFileExist, FilesOnly)
{
    TempFolder temp;
    testutil::WriteFile(temp / L"a.txt", "x");
    testutil::MakeDir(temp / L"dir");
    EXPECT_EQ(IsFileExist((temp / L"a.txt").c_str()), 1);
    EXPECT_EQ(IsFileExist((temp / L"dir").c_str()), 0);
    EXPECT_EQ(IsFileExist((temp / L"missing.txt").c_str()), 0);
    // A pattern that would match a.txt names no file.
    EXPECT_EQ(IsFileExist((temp / L"*.txt").c_str()), 0);
    EXPECT_EQ(IsFileExist((temp / L"a.tx?").c_str()), 0);
    EXPECT_EQ(IsFileExist(L""), 0);
    EXPECT_EQ(IsFileExist(nullptr), 0);
}

TEST(WholeFiles, WriteTruncatesAndReadGivesTheBytesBack)
{
    TempFolder temp;
    const std::wstring path = temp / L"\u6e38\u620f.bin";
    const std::string bytes("a\0b\r\n\xff", 6);
    EXPECT_EQ(WriteStringToFile(bytes.data(), bytes.size(), path.c_str()), 1);
    EXPECT_EQ(ReadFileToString(path.c_str()), bytes);
    // Shorter contents replace longer ones whole.
    EXPECT_EQ(WriteStringToFile("z", 1, path.c_str()), 1);
    EXPECT_EQ(ReadFileToString(path.c_str()), "z");
    EXPECT_EQ(WriteStringToFile(nullptr, 0, path.c_str()), 1);
    EXPECT_EQ(ReadFileToString(path.c_str()), "");

    const std::string large(3u << 20, 'L');
    EXPECT_EQ(WriteStringToFile(large.data(), large.size(), path.c_str()), 1);
    EXPECT_TRUE(ReadFileToString(path.c_str()) == large);

    EXPECT_EQ(ReadFileToString((temp / L"missing").c_str()), "");
    EXPECT_EQ(ReadFileToString(temp.path().c_str()), "");
    EXPECT_EQ(WriteStringToFile("x", 1, (temp / L"no\\such\\folder.txt").c_str()), 0);
}

TEST(ReplaceFileContents, ReplacesWholeOrNotAtAll)
{
    TempFolder temp;
    const std::wstring path = temp / L"UpdateFileList.xml";
    testutil::WriteFile(path, "old record");

    std::wstring why;
    const std::string bytes = std::string("new\0record", 10) + std::string(2u << 20, 'r');
    EXPECT_TRUE(common::ReplaceFileContents(path.c_str(), bytes, &why)) << why;
    EXPECT_TRUE(testutil::ReadFile(path) == bytes);
    EXPECT_EQ(Names(temp.path()), std::vector<std::wstring>{L"UpdateFileList.xml"});
    // A file that does not exist yet is made.
    EXPECT_TRUE(common::ReplaceFileContents((temp / L"fresh.txt").c_str(), "", &why)) << why;
    EXPECT_TRUE(testutil::Exists(temp / L"fresh.txt"));

    // A read-only target keeps its bytes, and no temporary file stays behind.
    ASSERT_TRUE(::SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_READONLY));
    EXPECT_FALSE(common::ReplaceFileContents(path.c_str(), "lost", &why));
    EXPECT_FALSE(why.empty());
    ::SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    EXPECT_TRUE(testutil::ReadFile(path) == bytes);
    EXPECT_EQ(Names(temp.path()).size(), 2u);

    // A target that is a folder, and a missing folder, fail the same way.
    testutil::MakeDir(temp / L"dir");
    EXPECT_FALSE(common::ReplaceFileContents((temp / L"dir").c_str(), "x"));
    EXPECT_EQ(Names(temp / L"dir\\").size(), 0u);
    EXPECT_FALSE(common::ReplaceFileContents((temp / L"missing\\x.txt").c_str(), "x"));
    EXPECT_EQ(Names(temp.path()).size(), 3u);
}

} // namespace
