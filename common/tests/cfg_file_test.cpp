// The Windows side of the text-config parser: files and wide text.
#include "common/core/cfg_parser.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "common/handles.h"
#include "test_util.h"

namespace
{
using testutil::TempFolder;

// Owns a malloc'd wide string.
struct FreeDeleter
{
    void operator()(wchar_t* p) const { std::free(p); }
};
typedef std::unique_ptr<wchar_t, FreeDeleter> MallocText;
} // namespace

TEST(CfgFile, LoadFileParsesWithTheGivenGrammar)
{
    TempFolder temp;
    testutil::WriteFile(temp / L"env.ini", "[Probe]\r\nurl=http://h/x?a=1\r\n");
    testutil::WriteFile(temp / L"cfg.js", "{\r\n\"url\": \"http://h/y\"\r\n}");
    CCfgNode ini;
    ini.LoadFile((temp / L"env.ini").c_str(), kCfgIniLike);
    EXPECT_EQ(CCfgNode::GetText(ini.GetChild("Probe")->GetChild("url")), "http://h/x?a=1");
    CCfgNode json;
    json.LoadFile((temp / L"cfg.js").c_str());
    EXPECT_EQ(CCfgNode::GetText(json.GetChildAt(0)->GetChild("url")), "http://h/y");
}

TEST(CfgFile, TheTextEndsAtAZeroByte)
{
    TempFolder temp;
    testutil::WriteFile(temp / L"zero.js", std::string("a: 1\r\nb: 2\0\r\nc: 3", 18));
    CCfgNode root;
    root.LoadFile((temp / L"zero.js").c_str());
    EXPECT_EQ(CCfgNode::GetText(root.GetChild("b")), "2");
    EXPECT_EQ(root.GetChild("c"), CCfgNode::Missing());
}

TEST(CfgFile, UnreadableOrOversizedFilesGiveAnEmptyTree)
{
    TempFolder temp;
    // Sparse: one byte over the cap without writing 16 MB.
    const std::wstring big = temp / L"big.js";
    {
        common::unique_hfile file(::CreateFileW(big.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
        ASSERT_TRUE(file);
        LARGE_INTEGER size;
        size.QuadPart = static_cast<LONGLONG>(CCfgNode::kMaxFileBytes) + 1;
        ASSERT_TRUE(::SetFilePointerEx(file.get(), size, nullptr, FILE_BEGIN));
        ASSERT_TRUE(::SetEndOfFile(file.get()));
    }
    for (const std::wstring& path : {temp / L"missing.js", big, temp.path()})
    {
        CCfgNode root("old: tree");
        root.LoadFile(path.c_str());
        EXPECT_EQ(root.GetChildCount(), 0);
        EXPECT_EQ(root.GetChildAt(0), CCfgNode::Missing());
    }
    CCfgNode root("old: tree");
    root.LoadFile(nullptr);
    EXPECT_EQ(root.GetChildCount(), 0);

    // Loading into the missing node does nothing.
    testutil::WriteFile(temp / L"ok.js", "k: v");
    CCfgNode::Missing()->LoadFile((temp / L"ok.js").c_str());
    EXPECT_EQ(CCfgNode::Missing()->GetChildCount(), 0);
}

TEST(CfgFile, WideTextIsMallocdAndConvertedWithTheThreadCodePage)
{
    CCfgNode root("{\r\n\"key\": \"value\"\r\n}");
    CCfgNode* key = root.GetChildAt(0)->GetChild("key");
    MallocText text(key->GetTextW());
    MallocText own(key->GetStringW());
    ASSERT_TRUE(text && own);
    EXPECT_STREQ(text.get(), L"value"); // the value
    EXPECT_STREQ(own.get(), L"key");    // the node's own text

    // The missing node: empty strings, allocated all the same.
    MallocText missingText(CCfgNode::Missing()->GetTextW());
    MallocText missingOwn(root.GetChild("none")->GetChild("deeper")->GetStringW());
    ASSERT_TRUE(missingText && missingOwn);
    EXPECT_STREQ(missingText.get(), L"");
    EXPECT_STREQ(missingOwn.get(), L"");

    // Bytes above 0x7F convert like MultiByteToWideChar with CP_THREAD_ACP.
    const char bytes[] = "k: caf\xE9";
    wchar_t expected[16] = {};
    ::MultiByteToWideChar(CP_THREAD_ACP, 0, "caf\xE9", -1, expected, 16);
    CCfgNode ansi(bytes);
    MallocText converted(ansi.GetChild("k")->GetTextW());
    ASSERT_TRUE(converted);
    EXPECT_STREQ(converted.get(), expected);
}
