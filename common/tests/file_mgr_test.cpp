// The two tree deletions, CreateDir, IsEndWithSlash and GetIniString.
#include "common/file_mgr.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "common/handles.h"
#include "test_util.h"

namespace
{

using testutil::TempFolder;

// Makes the entries below `base`: names ending in "\\" are folders, others files.
void Build(const std::wstring& base, const std::vector<std::wstring>& entries)
{
    for (const std::wstring& e : entries)
    {
        if (!e.empty() && e.back() == L'\\')
            testutil::MakeDir(base + e);
        else
            testutil::WriteFile(base + e, "x");
    }
}

// Every entry below `base`, relative, folders ending in "\\".
void ListInto(const std::wstring& base, const std::wstring& relative, std::set<std::wstring>& out)
{
    WIN32_FIND_DATAW data = {};
    HANDLE find = ::FindFirstFileW((base + relative + L"*").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) return;
    do
    {
        const std::wstring name = data.cFileName;
        if (name == L"." || name == L"..") continue;
        if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        {
            out.insert(relative + name + L"\\");
            ListInto(base, relative + name + L"\\", out);
        }
        else
        {
            out.insert(relative + name);
        }
    } while (::FindNextFileW(find, &data));
    ::FindClose(find);
}

std::set<std::wstring> Survivors(const std::wstring& base)
{
    std::set<std::wstring> out;
    ListInto(base, L"", out);
    return out;
}

// The tree both deletion tables start from, below <temp>\T.
const std::vector<std::wstring> kTree = {
    L"T\\",          L"T\\file.txt",         L"T\\keep\\",         L"T\\keep\\k.txt",
    L"T\\OldData\\", L"T\\OldData\\o.txt",   L"T\\Data\\",         L"T\\Data\\d.txt",
    L"T\\x\\",       L"T\\x\\Data\\",        L"T\\x\\Data\\n.txt", L"T\\x\\keep\\",
    L"T\\x\\keep\\n.txt"};

struct DeleteDirectoryCase
{
    const char* what;
    const wchar_t* folder; // relative to the temp folder; nullptr = null pointer
    const wchar_t* skip;   // relative to the temp folder; nullptr = no skip path
    BOOL result;
    std::set<std::wstring> survivors;
};

TEST(DeleteDirectory, Table)
{
    const std::set<std::wstring> all(kTree.begin(), kTree.end());
    const DeleteDirectoryCase cases[] = {
        {"no skip path removes everything", L"T", nullptr, TRUE, {}},
        {"skip path kept with its content; top stays", L"T", L"T\\keep", TRUE,
         {L"T\\", L"T\\keep\\", L"T\\keep\\k.txt"}},
        {"skip path compared without case", L"T", L"T\\KEEP", TRUE, {L"T\\", L"T\\keep\\", L"T\\keep\\k.txt"}},
        {"skip path matched as a whole, not as a prefix", L"T", L"T\\kee", TRUE, {}},
        {"skip path found at any depth", L"T", L"T\\x\\keep", TRUE,
         {L"T\\", L"T\\x\\", L"T\\x\\keep\\", L"T\\x\\keep\\n.txt"}},
        {"trailing separator on the folder", L"T\\", L"T\\keep", TRUE, {L"T\\", L"T\\keep\\", L"T\\keep\\k.txt"}},
        {"trailing forward slash on the folder", L"T/", nullptr, TRUE, {}},
        {"empty skip path is no skip path", L"T", L"", TRUE, {}},
        {"empty path touches nothing", L"", nullptr, FALSE, all},
        {"null path touches nothing", nullptr, nullptr, FALSE, all},
        {"missing folder", L"Missing", nullptr, FALSE, all},
    };
    for (const DeleteDirectoryCase& c : cases)
    {
        SCOPED_TRACE(c.what);
        TempFolder temp;
        Build(temp.path(), kTree);
        const std::wstring folder = c.folder && *c.folder ? temp / c.folder : std::wstring();
        const std::wstring skip = c.skip && *c.skip ? temp / c.skip : std::wstring();
        EXPECT_EQ(::DeleteDirectory(c.folder ? folder.c_str() : nullptr, c.skip ? skip.c_str() : nullptr), c.result);
        EXPECT_EQ(Survivors(temp.path()), c.survivors);
    }
}

struct DeleteDirCase
{
    const char* what;
    const wchar_t* base;   // folder of the tree, relative to the temp folder
    const wchar_t* folder; // argument, relative to the temp folder
    const wchar_t* keep;
    bool result;
    std::set<std::wstring> survivors; // relative to the base
};

TEST(CFileMgrDeleteDir, Table)
{
    const std::set<std::wstring> all(kTree.begin(), kTree.end());
    const std::set<std::wstring> keptData = {L"T\\", L"T\\Data\\", L"T\\Data\\d.txt", L"T\\OldData\\",
                                             L"T\\OldData\\o.txt"};
    const DeleteDirCase cases[] = {
        {"keep text kept on names one level down; top stays", L"", L"T", L"Data", true, keptData},
        {"keep text is case-sensitive", L"", L"T", L"data", true, {L"T\\"}},
        {"a base that contains the keep text keeps nothing else", L"AppData\\", L"AppData\\T", L"Data", true,
         keptData},
        {"no keep text removes the folder", L"", L"T", nullptr, true, {}},
        {"no keep text, trailing separator", L"", L"T\\", nullptr, true, {}},
        {"empty path touches nothing", L"", L"", nullptr, false, all},
        {"missing folder", L"", L"Missing", L"Data", false, all},
    };
    for (const DeleteDirCase& c : cases)
    {
        SCOPED_TRACE(c.what);
        TempFolder temp;
        if (*c.base) testutil::MakeDir(temp / c.base);
        Build(temp / c.base, kTree);
        const std::wstring folder = *c.folder ? temp / c.folder : std::wstring();
        EXPECT_EQ(CFileMgr::DeleteDir(folder, c.keep), c.result);
        EXPECT_EQ(Survivors(temp / c.base), c.survivors);
    }
}

// The system listing, except that one path is reported as a directory link.
class LinkMarkingFinder : public common::CFindFiles
{
public:
    explicit LinkMarkingFinder(std::wstring link) : m_link(std::move(link)) {}

    HANDLE FindFirst(const wchar_t* pattern, WIN32_FIND_DATAW* data) override
    {
        std::wstring dir(pattern);
        dir.resize(dir.find_last_of(L"\\/") + 1);
        HANDLE find = CFindFiles::FindFirst(pattern, data);
        if (find != INVALID_HANDLE_VALUE)
        {
            m_dirs[find] = dir;
            Mark(dir, data);
        }
        return find;
    }
    BOOL FindNext(HANDLE find, WIN32_FIND_DATAW* data) override
    {
        const BOOL more = CFindFiles::FindNext(find, data);
        if (more) Mark(m_dirs[find], data);
        return more;
    }
    int marked = 0;

private:
    void Mark(const std::wstring& dir, WIN32_FIND_DATAW* data)
    {
        if (::_wcsicmp((dir + data->cFileName).c_str(), m_link.c_str()) != 0) return;
        data->dwFileAttributes |= FILE_ATTRIBUTE_REPARSE_POINT;
        ++marked;
    }

    std::wstring m_link;
    std::map<HANDLE, std::wstring> m_dirs;
};

struct LinkCase
{
    const char* what;
    const wchar_t* link;   // the entry reported as a link, relative to the temp folder
    const wchar_t* folder; // the folder to delete
    int operation;         // 0 DeleteDirectory, 1 CFileMgr::DeleteDir, 2 the same with a keep text
    std::set<std::wstring> survivors;
};

// A link is removed as a link and never listed: what lies behind it (here a
// real folder that the seam reports as a link) keeps its content.
TEST(TreeDeletion, NeverListsBehindALinkSeam)
{
    const std::vector<std::wstring> tree = {L"T\\", L"T\\file.txt", L"T\\sub\\", L"T\\sub\\link\\",
                                            L"T\\sub\\link\\precious.txt", L"T\\link\\", L"T\\link\\precious.txt"};
    const std::set<std::wstring> all(tree.begin(), tree.end());
    const std::set<std::wstring> behindSubLink = {L"T\\", L"T\\sub\\", L"T\\sub\\link\\",
                                                  L"T\\sub\\link\\precious.txt"};
    const std::set<std::wstring> behindTopLevelLink = {L"T\\", L"T\\link\\", L"T\\link\\precious.txt"};
    const LinkCase cases[] = {
        {"DeleteDirectory, link inside", L"T\\sub\\link", L"T", 0, behindSubLink},
        {"DeleteDirectory, top folder is a link", L"T", L"T", 0, all},
        {"DeleteDirectory, top folder is a link, trailing separator", L"T", L"T\\", 0, all},
        {"DeleteDir, link inside", L"T\\sub\\link", L"T", 1, behindSubLink},
        {"DeleteDir with keep text, link on the top level", L"T\\link", L"T", 2, behindTopLevelLink},
        {"DeleteDir, top folder is a link", L"T", L"T", 1, all},
        {"DeleteDir with keep text, top folder is a link", L"T", L"T", 2, all},
    };
    for (const LinkCase& c : cases)
    {
        SCOPED_TRACE(c.what);
        TempFolder temp;
        Build(temp.path(), tree);
        LinkMarkingFinder finder(temp / c.link);
        const std::wstring folder = temp / c.folder;
        if (c.operation == 0)
            EXPECT_EQ(common::DeleteDirectoryWith(finder, folder.c_str(), nullptr), TRUE);
        else
            EXPECT_TRUE(common::DeleteDirWith(finder, folder, c.operation == 2 ? L"zzz" : nullptr));
        EXPECT_GE(finder.marked, 1) << "the seam never saw the link";
        // The seam's "link" is a real folder, so removing it as a link fails
        // and it stays with everything in it.
        EXPECT_EQ(Survivors(temp.path()), c.survivors);
    }
}

// The same with real symbolic links, made from the host side by the test
// fixture (Wine lists them as directory reparse points). Under Wine,
// RemoveDirectoryW on a link may act on its target, so only the target's
// content is checked, not whether the link itself is gone.
TEST(TreeDeletion, NeverFollowsARealLink)
{
    const char* root = std::getenv("DESKSHELL_LINK_TREE");
    if (!root) GTEST_SKIP() << "run through ctest: its fixture makes the link tree";
    const std::wstring base = std::wstring(ATL::CStringW(root)) + L"\\";
    ASSERT_TRUE(testutil::Exists(base + L"outside_a\\keep.txt")) << "the fixture did not make the tree";

    WIN32_FIND_DATAW data = {};
    HANDLE find = ::FindFirstFileW((base + L"toplink_a").c_str(), &data);
    ASSERT_NE(find, INVALID_HANDLE_VALUE);
    ::FindClose(find);
    EXPECT_EQ(data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT),
              static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT));

    EXPECT_EQ(::DeleteDirectory((base + L"tree_a").c_str(), nullptr), TRUE);
    EXPECT_EQ(::DeleteDirectory((base + L"toplink_a").c_str(), nullptr), TRUE);
    EXPECT_TRUE(CFileMgr::DeleteDir(base + L"tree_b", nullptr));
    EXPECT_TRUE(CFileMgr::DeleteDir(base + L"toplink_b", nullptr));

    for (const wchar_t* x : {L"a", L"b"})
    {
        SCOPED_TRACE(ATL::CStringA(x).GetString());
        EXPECT_TRUE(testutil::Exists(base + L"outside_" + x + L"\\keep.txt"));
        EXPECT_FALSE(testutil::Exists(base + L"tree_" + x + L"\\file.txt"));
        EXPECT_FALSE(testutil::Exists(base + L"tree_" + x + L"\\sub\\inner"));
    }
}

TEST(CFileMgr, CreateDirMakesExactlyOneFolder)
{
    TempFolder temp;
    EXPECT_FALSE(CFileMgr::CreateDir(temp / L"A\\B"));
    EXPECT_FALSE(testutil::Exists(temp / L"A"));
    EXPECT_TRUE(CFileMgr::CreateDir(temp / L"A"));
    EXPECT_FALSE(CFileMgr::CreateDir(temp / L"A")); // exists
    EXPECT_TRUE(CFileMgr::CreateDir(temp / L"A\\B"));
}

TEST(CFileMgr, IsEndWithSlash)
{
    const std::pair<const wchar_t*, bool> cases[] = {
        {L"", false}, {L"C:\\T", false}, {L"C:\\T\\", true}, {L"C:/T/", true}, {L"\\", true}, {L"a\\b", false}};
    for (const auto& c : cases) EXPECT_EQ(CFileMgr::IsEndWithSlash(c.first), c.second) << c.first;
}

TEST(CFileMgr, GetIniStringReadsAtMost259Characters)
{
    TempFolder temp;
    const std::wstring ini = temp / L"t.ini";
    testutil::WriteFile(ini, "[S]\r\nlong=" + std::string(300, 'v') + "\r\nshort=abc\r\n");
    EXPECT_EQ(CFileMgr::GetIniString(L"S", L"long", ini.c_str()), ATL::CStringW(L'v', 259));
    EXPECT_EQ(CFileMgr::GetIniString(L"S", L"short", ini.c_str()), L"abc");
    EXPECT_EQ(CFileMgr::GetIniString(L"S", L"missing", ini.c_str()), L"");
    EXPECT_EQ(CFileMgr::GetIniString(L"S", L"short", (temp / L"none.ini").c_str()), L"");
    EXPECT_EQ(CFileMgr::GetIniString(L"S", L"short", L""), L"");
}

} // namespace

namespace
{

// Makes `folder` and the entries below it.
void BuildIn(const std::wstring& folder, const std::vector<std::wstring>& entries)
{
    testutil::MakeDir(folder);
    Build(folder, entries);
}

TEST(CreateFolderPath, MakesEveryMissingFolderOnWidePaths)
{
    TempFolder temp;
    // Names outside any ANSI code page stay themselves.
    const std::wstring deep = temp / L"\u6e38\u620f\\\u0444\u0430\u0439\u043b\\x\\";
    EXPECT_TRUE(common::CreateFolderPath(deep.c_str()));
    EXPECT_TRUE(testutil::Exists(temp / L"\u6e38\u620f\\\u0444\u0430\u0439\u043b\\x"));
    // Existing folders count as success, with or without the trailing backslash.
    EXPECT_TRUE(common::CreateFolderPath(deep.c_str()));
    EXPECT_TRUE(common::CreateFolderPath(temp.path().c_str()));
    EXPECT_TRUE(common::CreateFolderPath(L"C:\\"));
    // A file in the way, a relative and an empty path fail.
    testutil::WriteFile(temp / L"file", "x");
    EXPECT_FALSE(common::CreateFolderPath((temp / L"file").c_str()));
    EXPECT_FALSE(common::CreateFolderPath((temp / L"file\\below").c_str()));
    EXPECT_FALSE(common::CreateFolderPath(L"relative\\folder"));
    EXPECT_FALSE(common::CreateFolderPath(L""));
}

TEST(MoveFolderTree, ReplacesFilesMergesFoldersAndRemovesTheEmptiedSource)
{
    TempFolder temp;
    BuildIn(temp / L"src\\", {L"a.txt", L"sub\\", L"sub\\b.txt", L"sub\\deeper\\", L"sub\\deeper\\c.txt", L"empty\\"});
    BuildIn(temp / L"dst\\", {L"a.txt", L"sub\\", L"sub\\other.txt"});
    testutil::WriteFile(temp / L"src\\a.txt", "new");
    testutil::WriteFile(temp / L"dst\\a.txt", "old");

    EXPECT_EQ(MoveFolderTree((temp / L"src").c_str(), (temp / L"dst\\").c_str()), TRUE);
    EXPECT_FALSE(testutil::Exists(temp / L"src"));
    EXPECT_EQ(Survivors(temp / L"dst\\"),
              (std::set<std::wstring>{L"a.txt", L"empty\\", L"sub\\", L"sub\\b.txt", L"sub\\deeper\\",
                                      L"sub\\deeper\\c.txt", L"sub\\other.txt"}));
    EXPECT_EQ(testutil::ReadFile(temp / L"dst\\a.txt"), "new");

    // The destination path is made, however deep.
    BuildIn(temp / L"src2\\", {L"f.txt"});
    EXPECT_EQ(MoveFolderTree((temp / L"src2\\").c_str(), (temp / L"new\\deeper").c_str()), TRUE);
    EXPECT_EQ(Survivors(temp / L"new\\deeper\\"), std::set<std::wstring>{L"f.txt"});

    // A missing source, or a file, gives 0 and makes nothing.
    EXPECT_EQ(MoveFolderTree((temp / L"missing").c_str(), (temp / L"made").c_str()), FALSE);
    EXPECT_EQ(MoveFolderTree((temp / L"dst\\a.txt").c_str(), (temp / L"made").c_str()), FALSE);
    EXPECT_FALSE(testutil::Exists(temp / L"made"));
}

TEST(MoveFolderTree, AFileThatCannotBeReplacedStaysInTheSource)
{
    TempFolder temp;
    BuildIn(temp / L"src\\", {L"inuse.txt", L"free.txt"});
    BuildIn(temp / L"dst\\", {L"inuse.txt"});
    testutil::WriteFile(temp / L"src\\inuse.txt", "new");
    testutil::WriteFile(temp / L"dst\\inuse.txt", "old");
    {
        // A program that runs from the destination holds its file.
        common::unique_hfile inUse(::CreateFileW((temp / L"dst\\inuse.txt").c_str(), GENERIC_READ, 0, nullptr,
                                                 OPEN_EXISTING, 0, nullptr));
        ASSERT_TRUE(inUse);
        EXPECT_EQ(MoveFolderTree((temp / L"src").c_str(), (temp / L"dst").c_str()), TRUE);
    }
    EXPECT_EQ(testutil::ReadFile(temp / L"dst\\inuse.txt"), "old");
    EXPECT_EQ(Survivors(temp / L"src\\"), std::set<std::wstring>{L"inuse.txt"});
    EXPECT_EQ(testutil::ReadFile(temp / L"src\\inuse.txt"), "new");
    EXPECT_TRUE(testutil::Exists(temp / L"dst\\free.txt"));
}

TEST(CountFolderEntries, FlatAndRecursive)
{
    TempFolder temp;
    BuildIn(temp / L"t\\", {L"a", L"b", L"sub\\", L"sub\\c", L"sub\\d", L"sub\\deeper\\", L"sub\\deeper\\e",
                          L"empty\\"});
    // Flat: two files and two folders.
    EXPECT_EQ(CountFolderEntries((temp / L"t").c_str(), false), 4);
    EXPECT_EQ(CountFolderEntries((temp / L"t\\").c_str(), false), 4);
    // Recursive: the files below, an empty folder counting nothing.
    EXPECT_EQ(CountFolderEntries((temp / L"t").c_str(), true), 5);
    EXPECT_EQ(CountFolderEntries((temp / L"t\\empty").c_str(), true), 0);
    EXPECT_EQ(CountFolderEntries((temp / L"missing").c_str(), true), 0);
}

// Every report of EnumFiles below `base`, relative, as "<kind>:<path>".
std::vector<std::wstring> Walk(const std::wstring& folder, const std::wstring& base, int* answer = nullptr)
{
    std::vector<std::wstring> seen;
    const int result = CFileMgr::EnumFiles(folder.c_str(), [&](const ATL::CStringW& path, int kind) {
        seen.push_back(std::to_wstring(kind) + L":" + std::wstring(path.GetString()).substr(base.size()));
    });
    if (answer) *answer = result;
    return seen;
}

TEST(EnumFiles, ReportsAFolderBeforeWalkingIt)
{
    TempFolder temp;
    BuildIn(temp / L"t\\", {L"sub\\", L"sub\\inner\\", L"sub\\inner\\f.txt", L"top.txt"});
    int answer = 0;
    std::vector<std::wstring> seen = Walk(temp / L"t", temp.path(), &answer);
    EXPECT_EQ(answer, 1);
    std::set<std::wstring> kinds(seen.begin(), seen.end());
    EXPECT_EQ(kinds, (std::set<std::wstring>{L"2:t\\sub", L"2:t\\sub\\inner", L"1:t\\sub\\inner\\f.txt",
                                             L"1:t\\top.txt"}));
    // Depth first: each folder comes before what it holds.
    auto at = [&](const wchar_t* entry) { return std::find(seen.begin(), seen.end(), entry) - seen.begin(); };
    EXPECT_LT(at(L"2:t\\sub"), at(L"2:t\\sub\\inner"));
    EXPECT_LT(at(L"2:t\\sub\\inner"), at(L"1:t\\sub\\inner\\f.txt"));

    const std::vector<std::wstring> withBackslash = Walk(temp / L"t\\", temp.path());
    EXPECT_EQ(std::set<std::wstring>(withBackslash.begin(), withBackslash.end()), kinds);
    EXPECT_TRUE(Walk(temp / L"missing", temp.path(), &answer).empty());
    EXPECT_EQ(answer, 0);
    EXPECT_TRUE(Walk(temp / L"t\\top.txt", temp.path(), &answer).empty());
    EXPECT_EQ(answer, 0);
}

// The walk and the move pass a real link over: nothing behind it is reported,
// moved or deleted.
TEST(TreeWalks, NeverEnterARealLink)
{
    const char* root = std::getenv("DESKSHELL_LINK_TREE");
    if (!root) GTEST_SKIP() << "run through ctest: its fixture makes the link tree";
    const std::wstring base = std::wstring(ATL::CStringW(root)) + L"\\";
    ASSERT_TRUE(testutil::Exists(base + L"outside_c\\keep.txt")) << "the fixture did not make the tree";

    const std::vector<std::wstring> seen = Walk(base + L"tree_c", base);
    EXPECT_EQ(std::set<std::wstring>(seen.begin(), seen.end()),
              (std::set<std::wstring>{L"1:tree_c\\file.txt", L"2:tree_c\\sub", L"2:tree_c\\sub\\inner",
                                      L"1:tree_c\\sub\\inner\\file.txt"}));
    EXPECT_TRUE(Walk(base + L"toplink_c", base).empty());
    EXPECT_EQ(CountFolderEntries((base + L"tree_c").c_str(), true), 3); // two files and the link

    EXPECT_EQ(MoveFolderTree((base + L"tree_d").c_str(), (base + L"moved_d").c_str()), TRUE);
    EXPECT_EQ(Survivors(base + L"moved_d\\"),
              (std::set<std::wstring>{L"file.txt", L"sub\\", L"sub\\inner\\", L"sub\\inner\\file.txt"}));
    EXPECT_TRUE(testutil::Exists(base + L"outside_d\\keep.txt"));
    // The link stays where it was, so its folder is not removed.
    EXPECT_TRUE(testutil::Exists(base + L"tree_d\\sub"));
    EXPECT_EQ(MoveFolderTree((base + L"toplink_d").c_str(), (base + L"moved_top_d").c_str()), TRUE);
    EXPECT_FALSE(testutil::Exists(base + L"moved_top_d"));
    EXPECT_TRUE(testutil::Exists(base + L"outside_d\\keep.txt"));
}

} // namespace

TEST(DeleteRegularLinkFile, OnlyAnExistingRegularLnkFileGoes)
{
    TempFolder folder;
    testutil::WriteFile(folder / L"game.lnk", "link");
    testutil::WriteFile(folder / L"GAME2.LNK", "link");
    testutil::WriteFile(folder / L"letter.txt", "text");
    ASSERT_TRUE(::CreateDirectoryW((folder / L"folder.lnk").c_str(), nullptr));
    const struct
    {
        std::wstring path;
        bool deleted;
    } cases[] = {
        {folder / L"game.lnk", true},     {folder / L"GAME2.LNK", true},  {folder / L"letter.txt", false},
        {folder / L"folder.lnk", false},  {folder / L"missing.lnk", false}, {L"", false},
    };
    for (const auto& c : cases)
    {
        const wchar_t* why = nullptr;
        EXPECT_EQ(common::DeleteRegularLinkFile(c.path.c_str(), &why), c.deleted) << c.path.c_str();
        EXPECT_EQ(why == nullptr, c.deleted) << c.path.c_str();
        EXPECT_EQ(::GetFileAttributesW(c.path.c_str()) == INVALID_FILE_ATTRIBUTES, c.deleted || c.path.find(L"missing") != std::wstring::npos || c.path.empty()) << c.path.c_str();
    }
    EXPECT_FALSE(common::DeleteRegularLinkFile(nullptr));
}
