// Guest identities: the local IMEI, the Luhn check digit, and the identities
// from outside that may be stored.
#include "common/imei.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace
{

bool PassesLuhn(const std::string& imei)
{
    return common::LuhnCheckDigit(imei.substr(0, imei.size() - 1)) == imei.back() - '0';
}

TEST(Imei, LocalImeisAreFifteenLuhnDigitsStartingWithTheMakersPrefix)
{
    for (int i = 0; i < 1000; ++i)
    {
        char imei[16] = {};
        ASSERT_EQ(MakeImei(imei, sizeof(imei)), 1);
        const std::string text = imei;
        ASSERT_EQ(text.size(), 15u) << text;
        ASSERT_EQ(text.find_first_not_of("0123456789"), std::string::npos) << text;
        ASSERT_EQ(text.compare(0, 6, "862966"), 0) << text;
        ASSERT_TRUE(PassesLuhn(text)) << text;
    }
    // A buffer without room for the digits and the terminator gets nothing.
    char small[15] = {'x'};
    EXPECT_EQ(MakeImei(small, sizeof(small)), 0);
    EXPECT_EQ(small[0], '\0');
}

TEST(Imei, CheckDigitsOfKnownBodies)
{
    const struct
    {
        const char* body;
        int check;
    } cases[] = {
        {"49015420323751", 8}, // a published example IMEI, 490154203237518
        {"35209900176148", 1}, // 352099001761481
        {"86296600000000", 9}, // 8 + (12-9) + 2 + (18-9) + 6 + (12-9) = 31
        {"86296699999999", 7}, // 31 and eight 9s, the doubled ones as 18-9: 103
        {"00000000000000", 0},
        {"", -1},
        {"8629660000000a", -1},
    };
    for (const auto& c : cases) EXPECT_EQ(common::LuhnCheckDigit(c.body), c.check) << c.body;
}

TEST(Imei, IdentitiesFromOutside)
{
    const struct
    {
        const wchar_t* text;
        bool accepted;
    } cases[] = {
        {L"123456789012345", true},
        {L"abcXYZ09", true},
        {L"12345678901234567890123456789012", true},   // 32
        {L"123456789012345678901234567890123", false}, // 33
        {L"", false},
        {L"12\r\nbrisko.bgImg=x", false},
        {L"../x", false},
        {L"12 34", false},
        {L"\x0661\x0662", false}, // digits, but not ASCII
    };
    for (const auto& c : cases) EXPECT_EQ(common::IsAcceptableImei(c.text), c.accepted);
}

TEST(Imei, TheIdentityOfAServiceReply)
{
    const struct
    {
        std::string reply;
        bool found;
        const wchar_t* imei;
    } cases[] = {
        {"{\"imei\":\"123456789012345\"}", true, L"123456789012345"},
        {"{\"a\":\"b\", \"imei\":\"\",\"c\":\"d\"}", true, L""},
        {"{\"imei\":\"12\r\nx=1\"}", true, L"12\r\nx=1"}, // found, for IsAcceptableImei to refuse
        {std::string("\0{\"imei\":\"7\"}", 13), true, L"7"},
        {"{\"imei\":123456789012345}", false, L""},
        {"{\"imei\":\"123", false, L""},
        {"{\"IMEI\":\"1\"}", false, L""},
        {"", false, L""},
    };
    for (const auto& c : cases)
    {
        std::wstring imei = L"stale";
        EXPECT_EQ(common::ImeiInServiceReply(c.reply, imei), c.found) << c.reply;
        EXPECT_EQ(imei, c.imei) << c.reply;
    }
}

} // namespace
