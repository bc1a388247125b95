// The update list's rules on byte strings: how a reply is judged, which items
// are fetched, what the settings read, the request's target and the list
// written back.
#include "refreshdesk/update_list.h"
#include "refreshdesk_test_util.h"

#include <tinyxml.h>

#include <gtest/gtest.h>

using namespace refreshdesk;
using refreshdesk_test::ListItem;
using refreshdesk_test::ListSetting;
using refreshdesk_test::MakeList;

namespace
{

const wchar_t kRoot[] = L"C:\\Product\\TempUpdate";
const std::string kBom = "\xEF\xBB\xBF";

// The first item of a list holding `item`.
ItemVerdict Judge(const ListItem& item, UpdateFileItem& out, std::wstring& why)
{
    TiXmlDocument doc;
    EXPECT_TRUE(ParseUpdateList(MakeList(ListSetting(), {item}), doc));
    const TiXmlElement* items = FindUpdateItems(doc);
    EXPECT_NE(items, nullptr);
    return ReadUpdateItem(*items->FirstChildElement("item"), kRoot, out, why);
}

} // namespace

TEST(UpdateReply, JudgedByItsFirstBytes)
{
    const std::string list = MakeList(ListSetting(), {});
    struct Case
    {
        std::string reply;
        int code;
    } cases[] = {
        {"", kResultEmptyReply},
        {list, 0},
        {kBom + list, 0},
        {"<?XML version=\"1.0\"?><update/>", 0},
        {" " + list, kResultNotXml},
        {"\r\n" + list, kResultNotXml},
        {kBom + " " + list, kResultNotXml},
        {kBom, kResultNotXml},
        {"<?xm", kResultNotXml},
        {"<html><body>busy</body></html>", kResultNotXml},
    };
    for (const Case& c : cases) EXPECT_EQ(ClassifyReply(c.reply), c.code) << c.reply;
}

TEST(UpdateReply, OnlyWellFormedListsWithItemsAreUsed)
{
    TiXmlDocument doc;
    EXPECT_FALSE(ParseUpdateList("<?xml version=\"1.0\"?><update><updateItems></update>", doc));
    EXPECT_FALSE(ParseUpdateList("<?xml version=\"1.0\"?>", doc));
    ASSERT_TRUE(ParseUpdateList(MakeList(ListSetting(), {}, false), doc));
    EXPECT_EQ(FindUpdateItems(doc), nullptr);
    EXPECT_NE(FindUpdateSetting(doc), nullptr);
    ASSERT_TRUE(ParseUpdateList(kBom + MakeList(ListSetting(), {ListItem()}), doc));
    EXPECT_NE(FindUpdateItems(doc), nullptr);
}

TEST(UpdateItems, FetchedSkippedOrDropped)
{
    const std::string longText(300, 'u');
    struct Case
    {
        const char* what;
        ListItem item;
        ItemVerdict verdict;
    };
    auto with = [](auto change) {
        ListItem item;
        change(item);
        return item;
    };
    const Case cases[] = {
        {"equal versions", with([](ListItem& i) { i.newVersion = i.fileVersion; i.fileName = "..\\x"; }),
         ItemVerdict::UpToDate},
        {"versions differ in case", with([](ListItem& i) { i.fileVersion = "1.0a"; i.newVersion = "1.0A"; }),
         ItemVerdict::Fetch},
        {"versions differ in leading zeros", with([](ListItem& i) { i.fileVersion = "1.0"; i.newVersion = "01.0"; }),
         ItemVerdict::Fetch},
        {"climbs out", with([](ListItem& i) { i.fileName = "..\\x"; }), ItemVerdict::Dropped},
        {"drive", with([](ListItem& i) { i.fileName = "C:\\x"; }), ItemVerdict::Dropped},
        {"UNC", with([](ListItem& i) { i.fileName = "\\\\s\\x"; }), ItemVerdict::Dropped},
        {"stream", with([](ListItem& i) { i.fileName = "a:b"; }), ItemVerdict::Dropped},
        {"device", with([](ListItem& i) { i.fileName = "CON"; }), ItemVerdict::Dropped},
        {"empty name", with([](ListItem& i) { i.fileName = ""; }), ItemVerdict::Dropped},
        {"run file climbs out", with([](ListItem& i) { i.runFile = "..\\..\\x.exe"; }), ItemVerdict::Dropped},
        {"long address", with([&](ListItem& i) { i.fileUrl = longText; }), ItemVerdict::Dropped},
        {"long type", with([&](ListItem& i) { i.fileType = longText; }), ItemVerdict::Dropped},
        {"no digest", with([](ListItem& i) { i.sha256 = "-"; }), ItemVerdict::Dropped},
        {"short digest", with([](ListItem& i) { i.sha256.pop_back(); }), ItemVerdict::Dropped},
        {"digest not hex", with([](ListItem& i) { i.sha256[10] = 'g'; }), ItemVerdict::Dropped},
        {"empty run file", ListItem(), ItemVerdict::Fetch},
    };
    for (const Case& c : cases)
    {
        UpdateFileItem out;
        std::wstring why;
        EXPECT_EQ(Judge(c.item, out, why), c.verdict) << c.what;
        EXPECT_EQ(why.empty(), c.verdict != ItemVerdict::Dropped) << c.what;
    }
}

TEST(UpdateItems, AFetchedItemGetsItsPathsAndDigest)
{
    ListItem item;
    item.fileName = "Program/Core.zip";
    item.runFile = "Setup\\run.exe";
    item.fileType = ".exe";
    UpdateFileItem out;
    std::wstring why;
    ASSERT_EQ(Judge(item, out, why), ItemVerdict::Fetch);
    EXPECT_STREQ(out.szLocalPath, "C:\\Product\\TempUpdate\\Program\\Core.zip");
    EXPECT_STREQ(out.szRunPath, "C:\\Product\\TempUpdate\\Setup\\run.exe");
    EXPECT_STREQ(out.szUrl, "http://files.example/Program.zip");
    EXPECT_STREQ(out.szFileType, ".exe");
    EXPECT_STREQ(out.szSha256, "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef");

    ASSERT_EQ(Judge(ListItem(), out, why), ItemVerdict::Fetch);
    EXPECT_STREQ(out.szRunPath, ""); // nothing to run

    // A name that fits the list only without the folder does not fit.
    item.fileName = std::string(250, 'n');
    EXPECT_EQ(Judge(item, out, why), ItemVerdict::Dropped);
}

TEST(UpdateSettings, ReadByNameMissingOnesEmpty)
{
    ListSetting s;
    s.news = {"caf\xC3\xA9", "two"};
    TiXmlDocument doc;
    ASSERT_TRUE(ParseUpdateList(MakeList(s, {}), doc));
    const UpdateSetting read = ReadUpdateSetting(*FindUpdateSetting(doc));
    EXPECT_EQ(read.version, "2.0.0.1");
    EXPECT_EQ(read.customize, "DZ_ORNA");
    EXPECT_EQ(read.news, s.news);
    EXPECT_EQ(FromUtf8(read.news[0]), ATL::CStringW(L"caf\u00E9"));

    ASSERT_TRUE(ParseUpdateList("<?xml version=\"1.0\"?><update><updateSetting><mgrType>1</mgrType>"
                                "</updateSetting><updateItems/></update>",
                                doc));
    const UpdateSetting sparse = ReadUpdateSetting(*FindUpdateSetting(doc));
    EXPECT_EQ(sparse.version, "");
    EXPECT_EQ(sparse.updateMode, "");
    EXPECT_TRUE(sparse.news.empty());
    EXPECT_EQ(DownloadPageFor(sparse), ""); // mgrType 1 without downUrlB

    struct Case
    {
        const char* mgrType;
        const char* page;
    } pages[] = {{"0", "g"}, {"1", "b"}, {"2", ""}, {"-1", ""}, {"", "g"}};
    for (const Case& c : pages)
    {
        UpdateSetting u;
        u.mgrType = c.mgrType;
        u.downUrlG = "g";
        u.downUrlB = "b";
        EXPECT_EQ(DownloadPageFor(u), c.page) << c.mgrType;
    }
}

TEST(UpdateSettings, ChangedTextIsWrittenBackWithTheByteOrderMark)
{
    TiXmlDocument doc;
    ASSERT_TRUE(ParseUpdateList(kBom + MakeList(ListSetting(), {ListItem()}), doc));
    SetChildText(*FindUpdateSetting(doc), "customize", "DZ_MIRAB");
    SetChildText(*FindUpdateSetting(doc), "added", "new");
    const std::string written = SerializeUpdateList(doc, true);
    ASSERT_EQ(written.compare(0, 3, kBom), 0);
    TiXmlDocument again;
    ASSERT_TRUE(ParseUpdateList(written, again));
    EXPECT_EQ(ChildText(FindUpdateSetting(again), "customize"), "DZ_MIRAB");
    EXPECT_EQ(ChildText(FindUpdateSetting(again), "added"), "new");
    EXPECT_NE(FindUpdateItems(again)->FirstChildElement("item"), nullptr);
    EXPECT_NE(SerializeUpdateList(doc, false).compare(0, 3, kBom), 0);
}

TEST(UpdateCheck, EachValueStaysOneValue)
{
    CheckRequest r;
    r.version = L"2.1.0.3";
    r.mgrType = L"1";
    r.windows64 = true;
    r.express = 1;
    r.vtx = 3;
    r.cpu = L"Intel(R) Core(TM) i7 CPU @ 2.00GHz";
    r.channel = L"a&b=c #d";
    r.customize = L"DZ_ORNA";
    const std::string target = BuildCheckTarget(r);
    EXPECT_EQ(target.rfind("/check_version.php?ver=", 0), 0u) << target;
    EXPECT_EQ(target.find_first_of(" #"), std::string::npos) << target;
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"ver", "2.1.0.3"}, {"type", "1"},   {"os_bit", "64"}, {"exp", "1"},
        {"vtx", "3"},       {"cpu", "Intel(R) Core(TM) i7 CPU @ 2.00GHz"}, {"cnl", "a&b=c #d"}, {"uc", "DZ_ORNA"},
    };
    EXPECT_EQ(refreshdesk_test::QueryPairs(target), expected);
    r.windows64 = false;
    EXPECT_NE(BuildCheckTarget(r).find("&os_bit=32&"), std::string::npos);
    EXPECT_EQ(BuildCheckBody(""), "xml=");
    EXPECT_EQ(BuildCheckBody(std::string("<a>\0b", 5)), std::string("xml=<a>\0b", 9));
}
