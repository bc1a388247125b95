// The configuration's plain pieces: version order, the addresses the UI may
// open, and the file names a reply may name.
#include "maindesk/url_config.h"
#include "common/config_service.h"

#include <gtest/gtest.h>

#include <atlconv.h>

TEST(UrlConfig, NewerVersionsPieceByPiece)
{
    const struct
    {
        const wchar_t* newer;
        const wchar_t* older;
        bool answer;
    } cases[] = {
        {L"1.2.4", L"1.2.3", true},
        {L"1.10", L"1.9", true},
        {L"1.2.3", L"1.2.4", false},
        {L"1.2", L"1.2", false},
        {L"1.2", L"1.2.5", false},  // only the common pieces count
        {L"1.2.5", L"1.2", false},
        {L"2", L"1.9.9", true},
        {L"", L"", false},
        {L"1", L"", true},          // "" is one piece, read as 0
        {L"0.0.0.1", L"0.0.0.0", true},
        {L"a.1", L"0.0", true},     // "a" reads as 0: equal, then 1 > 0
        {L"0.1", L"a.0", true},
        {L"99999999999", L"2147483647", false}, // clamped: both the largest long
        {L"2147483647", L"99999999999", false},
        {L"-99999999999", L"0", false},
        {L"0", L"-99999999999", true},
        {L" 3", L"2", true},        // leading blanks as _wtol skips them
        {L"3x", L"2", true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(static_cast<LPSTR>(ATL::CW2A(c.newer)) + std::string(" vs ") + static_cast<LPSTR>(ATL::CW2A(c.older)));
        EXPECT_EQ(maindesk::IsNewerVersion(c.newer, c.older), c.answer);
    }
}

TEST(UrlConfig, AddressesTheUiMayOpen)
{
    const struct
    {
        const wchar_t* url;
        bool accepted;
    } cases[] = {
        {L"http://hot.example/list", true},
        {L"HTTPS://Hot.example/?a=1&b=2", true},
        {L"javascript:alert(1)", false},
        {L"file:///C:/Windows/win.ini", false},
        {L"ftp://files.example/", false},
        {L"http://a.example/\r\n[url]\r\nx=1", false},
        {L"http://a.example/\tx", false},
        {L"", false},
        {L"http:", false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(static_cast<LPSTR>(ATL::CW2A(c.url)));
        EXPECT_EQ(common::IsAcceptableUrl(c.url), c.accepted);
    }
}

TEST(UrlConfig, FileNamesFromTheReplyStayInTheModuleFolder)
{
    const ATL::CStringW folder = L"C:\\P\\Program\\";
    const struct
    {
        const wchar_t* actType;
        const wchar_t* picture; // null: refused
    } tabs[] = {
        {L"hot", L"C:\\P\\Program\\hot.png"},
        {L"..\\..\\x", nullptr},
        {L"a/b", nullptr},
        {L"a\\b", nullptr},
        {L"CON", nullptr},
        {L"x:y", nullptr},
        {L"", nullptr},
        {L"dot.", nullptr},
    };
    for (const auto& t : tabs)
    {
        SCOPED_TRACE(static_cast<LPSTR>(ATL::CW2A(t.actType)));
        ATL::CStringW path = L"old";
        EXPECT_EQ(maindesk::TabPicturePath(folder, t.actType, path), t.picture != nullptr);
        EXPECT_EQ(path, t.picture ? t.picture : L"");
    }
    ATL::CStringW longName;
    for (int i = 0; i < 260 - folder.GetLength() - 4; ++i) longName += L'n'; // with ".png": 260 characters
    ATL::CStringW path;
    EXPECT_FALSE(maindesk::TabPicturePath(folder, longName, path));
    EXPECT_TRUE(maindesk::TabPicturePath(folder, longName.Left(longName.GetLength() - 1), path));

    const struct
    {
        const wchar_t* url;
        const wchar_t* target; // null: no request
    } pages[] = {
        {L"http://cdn.example/load/page.zip", L"C:\\P\\Program\\page.zip"},
        {L"http://cdn.example/load/page.zip?v=2#top", L"C:\\P\\Program\\page.zip"},
        {L"http://cdn.example/load\\page.zip", L"C:\\P\\Program\\page.zip"},
        {L"http://cdn.example/load/..", nullptr},
        {L"http://cdn.example/load/../", nullptr},
        {L"http://cdn.example/con", nullptr},
        {L"http://cdn.example/", nullptr},
    };
    for (const auto& p : pages)
    {
        SCOPED_TRACE(static_cast<LPSTR>(ATL::CW2A(p.url)));
        ATL::CStringW target = L"old";
        EXPECT_EQ(maindesk::LoadingPageTarget(folder, p.url, target), p.target != nullptr);
        EXPECT_EQ(target, p.target ? p.target : L"");
    }
}
