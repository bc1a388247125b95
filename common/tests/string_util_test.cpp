// Splitters and extractors over delimited strings and tool listings.
#include "common/string_util.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

// Excerpt of aapt's "dump badging" listing.
const std::string kBadging =
    "package: name='com.brisko.game' versionCode='120' versionName='1.2.0'\n"
    "sdkVersion:'9'\n"
    "application-label:'Brisko Game'\n"
    "application: label='Brisko Game' icon='res/drawable-hdpi/icon.png'\n"
    "launchable-activity: name='com.brisko.game.MainActivity'  label='' icon=''\n";

// Excerpt of adb's device listing.
const std::string kDevices =
    "List of devices attached\r\n"
    "0123456789ABCDEF\tdevice\r\n"
    "emulator-5554\toffline\r\n"
    "\r\n";

TEST(SplitStringA, Table)
{
    struct Case
    {
        std::string text, delimiter;
        BOOL result;
        std::vector<std::string> pieces;
    };
    const Case cases[] = {
        {"a,b,", ",", TRUE, {"a", "b", ""}},
        {"abc", ",", FALSE, {}},
        {"", ",", FALSE, {}},
        {",", ",", TRUE, {"", ""}},
        {"a,,b", ",", TRUE, {"a", "", "b"}},
        {"a::b::", "::", TRUE, {"a", "b", ""}},
        {"a,b", "", FALSE, {}},
        {kDevices, "\r\n", TRUE,
         {"List of devices attached", "0123456789ABCDEF\tdevice", "emulator-5554\toffline", "", ""}},
    };
    for (const Case& c : cases)
    {
        std::vector<std::string> out = {"stale"};
        EXPECT_EQ(SplitStringA(out, c.delimiter, c.text), c.result) << c.text;
        EXPECT_EQ(out, c.pieces) << c.text;
    }
}

TEST(SplitString, Table)
{
    struct Case
    {
        const wchar_t* text;
        const wchar_t* delimiter;
        std::vector<ATL::CStringW> pieces;
    };
    const Case cases[] = {
        {L"a|b", L"|", {L"a", L"b"}},
        {L"abc", L"|", {L"abc"}},
        {L"", L"|", {L""}},
        {L"|", L"|", {L"", L""}},
        {L"a||b|", L"|", {L"a", L"", L"b", L""}},
        {L"6005|com.x|0|Game", L"|", {L"6005", L"com.x", L"0", L"Game"}},
        {L"a<>b", L"<>", {L"a", L"b"}},
        {L"a|b", L"", {}},
    };
    for (const Case& c : cases)
    {
        std::vector<ATL::CStringW> out = {L"stale"};
        SplitString(c.text, c.delimiter, out);
        EXPECT_EQ(out, c.pieces) << c.text;
    }
}

TEST(GetStringBetween, Table)
{
    struct Case
    {
        std::string start, end;
        size_t from;
        std::string expected;
    };
    const std::string text = "sdk='9' target='21' max='28'";
    const Case cases[] = {
        {"'", "'", 0, "9"},
        {"'", "'", 6, " target="},         // the start marker at 6 is the closing quote of '9'
        {"target='", "'", 0, "21"},
        {"'", "'", 8, "21"},                 // a start position past the first marker finds the next
        {"max='", "'", 0, "28"},
        {"max='28'", "'", 0, ""},            // start marker at the very end: no end marker
        {"'", "'", text.size() - 1, ""},     // last quote has no partner
        {"'", "'", text.size(), ""},         // start position at the end
        {"'", "'", text.size() + 5, ""},     // past the end
        {"'", "'", std::string::npos, ""},
        {"none", "'", 0, ""},
        {"sdk=", "none", 0, ""},
        {"", "=", 0, "sdk"},
        {"sdk", "", 0, ""},
    };
    for (const Case& c : cases)
    {
        std::string out = "stale";
        EXPECT_NO_THROW(GetStringBetween(c.start, out, text, c.end, c.from));
        EXPECT_EQ(out, c.expected) << c.start << " .. " << c.end << " from " << c.from;
    }
    // The out string may be the text itself.
    std::string same = "x[in]y";
    GetStringBetween("[", same, same, "]", 0);
    EXPECT_EQ(same, "in");
}

TEST(GetQuotedAttr, Table)
{
    struct Case
    {
        std::string text, lineKey, attrKey, expected;
    };
    const Case cases[] = {
        {kBadging, "package:", "name=", "com.brisko.game"},
        {kBadging, "package:", "versionName=", "1.2.0"},
        {kBadging, "launchable-activity:", "name=", "com.brisko.game.MainActivity"},
        {kBadging, "application:", "icon=", "res/drawable-hdpi/icon.png"},
        {kBadging, "sdkVersion:", "name=", ""},             // attribute only on a later line
        {kBadging, "missing:", "name=", ""},
        {"package: name='x'", "package:", "name=", ""},      // no line feed after the line key
        {"package: name='x\n'", "package:", "name=", "x\n"}, // quotes close on the next line
        {"package: name=\n", "package:", "name=", ""},       // no quotes at all
        {"package: name=", "package:", "name=", ""},         // attribute at the very end
        {"", "package:", "name=", ""},
    };
    for (const Case& c : cases)
    {
        std::string out = "stale";
        EXPECT_NO_THROW(GetQuotedAttr(out, c.text, c.lineKey, c.attrKey));
        EXPECT_EQ(out, c.expected) << c.lineKey << c.attrKey;
    }
}

TEST(GetQuotedValue, Table)
{
    struct Case
    {
        std::string text, key, expected;
    };
    const Case cases[] = {
        {kBadging, "application-label:", "Brisko Game"},
        {kBadging, "sdkVersion:", "9"},
        {kBadging, "versionCode=", "120"},
        {"key=plain text", "key=", ""},
        {"key='open", "key=", ""},
        {"key=", "key=", ""},
        {kBadging, "absent", ""},
        {"", "", ""},
    };
    for (const Case& c : cases)
    {
        std::string out = "stale";
        EXPECT_NO_THROW(GetQuotedValue(out, c.text, c.key));
        EXPECT_EQ(out, c.expected) << c.key;
    }
}

} // namespace
