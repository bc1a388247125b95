// The statistics reporter's texts: configuration values, the machine
// parameters, URL escaping and the service's replies.
#include "common/stat_report.h"

#include <gtest/gtest.h>

#include <string>

#include "stat/stat_test_util.h"
#include "test_util.h"

using testutil::TempFolder;

TEST(StatConfig, ValuesAndEditionWords)
{
    TempFolder temp;
    const std::wstring path = temp / L"ZynConfig.ini";
    struct Case
    {
        const char* ini;
        const wchar_t* word;
        bool on;
    } cases[] = {
        {"", L"gaopei", true},
        {"[Selector]\r\nExpress=1\r\nmgrtype=1\r\n", L"jisu", true},
        {"[Selector]\r\nExpress=1\r\nmgrtype=0\r\n", L"jisu", true},
        {"[Selector]\r\nExpress=2\r\nmgrtype=1\r\n", L"liuchang", true},
        {"[Selector]\r\nmgrtype=1\r\n", L"liuchang", true},
        {"[Selector]\r\nmgrtype=2\r\n", L"gaopei", true},
        {"[Setting]\r\nstat=1\r\n", L"gaopei", true},
        {"[Setting]\r\nstat=0\r\n", L"gaopei", false},
        {"[Setting]\r\nstat=2\r\n", L"gaopei", false},
        {"[Setting]\r\nstat=-1\r\n", L"gaopei", false},
        {"[Setting]\r\nstat=on\r\n", L"gaopei", false},
    };
    for (const Case& c : cases)
    {
        testutil::WriteFile(path, c.ini);
        const common::StatConfig config = common::StatConfig::Read(path.c_str());
        EXPECT_STREQ(config.editionWord, c.word) << c.ini;
        EXPECT_EQ(config.reportingOn, c.on) << c.ini;
    }

    // Defaults: the reporter's own "DZ_ORNA" for Customize.
    testutil::WriteFile(path, "");
    common::StatConfig config = common::StatConfig::Read(path.c_str());
    EXPECT_STREQ(config.proVersion, L"1.0.0.0");
    EXPECT_STREQ(config.oriVersion, L"1.0.0.0");
    EXPECT_STREQ(config.channel, L"(null)");
    EXPECT_STREQ(config.customize, L"DZ_ORNA");

    // Versions are read into 64 characters.
    testutil::WriteFile(path, "[Setting]\r\nProVersion=" + std::string(80, '9') +
                                  "\r\nOriVersion=2.1\r\nChannel=ch7\r\nCustomize=DZ_TEV\r\n");
    config = common::StatConfig::Read(path.c_str());
    EXPECT_EQ(config.proVersion.GetLength(), 63);
    EXPECT_STREQ(config.oriVersion, L"2.1");
    EXPECT_STREQ(config.channel, L"ch7");
    EXPECT_STREQ(config.customize, L"DZ_TEV");
}

TEST(StatQuery, MachineParametersAreEscaped)
{
    TempFolder temp;
    testutil::WriteFile(temp / L"ZynConfig.ini", "");
    const common::StatConfig config = common::StatConfig::Read((temp / L"ZynConfig.ini").c_str());
    EXPECT_STREQ(common::BuildStatParamString(config, stattest::FakeMachine()),
                 L"p[p1]=0a%2D1b%2D2c%2D3d%2D4e%2D5f&p[p2]=1%2E0%2E0%2E0&p[p3]=%28null%29&p[p4]=DZ%5FORNA"
                 L"&p[p5]=1%2E0%2E0%2E0&p[p6]=Windows+7%2864%29&p[p7]=1920%2A1080"
                 L"&p[p8]=Intel%28R%29+Core%28TM%29+i7+%40+2%2E0GHz&p[p9]=Card+%26+Co+%231%5B8%2E17%2E12%5D"
                 L"&p[p10]=ASUSTeK123&p[p11]=7%2E88G&p[p12]=American+Megatrends&p[p13]=gaopei");
}

TEST(StatQuery, Escaping)
{
    struct Case
    {
        const wchar_t* text;
        const wchar_t* escaped;
    } cases[] = {
        {L"", L""},
        {L"AZaz09", L"AZaz09"},
        {L"a b\tc\r\nd\ve\ff", L"a+b+c++d+e+f"},
        // "&" and "=" inside a value cannot add fields.
        {L"1.0&x=2", L"1%2E0%26x%3D2"},
        {L"-_.~!*'()%#+/?[]", L"%2D%5F%2E%7E%21%2A%27%28%29%25%23%2B%2F%3F%5B%5D"},
        // UTF-8 bytes of non-ASCII text.
        {L"\u00e9\u4e2d", L"%C3%A9%E4%B8%AD"},
        {L"\U0001F600", L"%F0%9F%98%80"},
    };
    for (const Case& c : cases) EXPECT_STREQ(EscapeUrlQuery(c.text), c.escaped) << stattest::Narrow(c.escaped);
    EXPECT_STREQ(EscapeUrlQueryA("\x80\xff"), "%80%FF");
    EXPECT_EQ(WideToUtf8(nullptr), "");
    EXPECT_EQ(WideToUtf8(L"\u00fc"), "\xc3\xbc");
}

TEST(StatQuery, EventQueries)
{
    using Params = std::vector<ATL::CStringW>;
    EXPECT_STREQ(CStatMgrReport::AddStatList(L"2004", Params{}), L"bid=2004");
    EXPECT_STREQ(CStatMgrReport::AddStatList(L"2004", Params{L""}), L"bid=2004&p[p1]=");
    EXPECT_STREQ(CStatMgrReport::AddStatList(L"7", Params{L"a", L"", L"c"}), L"bid=7&p[p1]=a&p[p2]=&p[p3]=c");
    for (const wchar_t* id : {L"2020", L"4999", L"2003"})
    {
        EXPECT_STREQ(CStatMgrReport::AddStatList(id, Params{L"a", L"b"}),
                     ATL::CStringW(L"bid=") + id + L"&p[p10]=a&p[p11]=b");
    }
    EXPECT_STREQ(CStatMgrReport::AddStatList(L"20200", Params{L"a"}), L"bid=20200&p[p1]=a");
}

TEST(StatReply, Shapes)
{
    struct Case
    {
        const char* reply;
        bool ok;
        const wchar_t* data;
    } cases[] = {
        {R"({"status":true,"data":"T1"})", true, L"T1"},
        {R"({"data":"T2","status":true,"extra":[1,2]})", true, L"T2"},
        {R"({"status":false,"data":"T1"})", false, L""},
        {R"({"status":"yes","data":"T1"})", false, L""},
        {R"({"status":1,"data":"T1"})", false, L""},
        {R"({"status":true,"data":{}})", false, L""},
        {R"({"status":true,"data":7})", false, L""},
        {R"({"status":true})", false, L""},
        {R"({"status":true,"data":""})", false, L""},
        {R"(["status",true])", false, L""},
        {"not json", false, L""},
        {"", false, L""},
        // Only a token that reads back from an INI file unchanged is taken.
        {R"({"status":true,"data":"T1\r\n[Evil]\r\nk=v"})", false, L""},
        {R"({"status":true,"data":"a b"})", false, L""},
        {R"({"status":true,"data":"[x]"})", false, L""},
        {R"({"status":true,"data":"q\"q"})", false, L""},
        {R"({"status":true,"data":"\u00e9"})", false, L""},
        {R"({"status":true,"data":"a\u0000b"})", false, L""},
        {R"({"status":true,"data":"~!#$%&'()*+,-./:;<=>?@\\^_`{|}"})", true, L"~!#$%&'()*+,-./:;<=>?@\\^_`{|}"},
    };
    for (const Case& c : cases)
    {
        ATL::CStringW data = L"stale";
        EXPECT_EQ(common::ParseStatReply(c.reply, data), c.ok) << c.reply;
        EXPECT_STREQ(data, c.data) << c.reply;
    }
    EXPECT_TRUE(common::IsAcceptableStatToken(std::string(259, 'k')));
    EXPECT_FALSE(common::IsAcceptableStatToken(std::string(260, 'k')));
}

TEST(StatEndpoint, RequestUrlShowsOnlyAnOwnPort)
{
    common::StatEndpoint endpoint;
    endpoint.host = L"stat.example";
    EXPECT_STREQ(endpoint.RequestUrl(L"bid=1"), L"http://stat.example/api/stat/box?bid=1");
    endpoint.port = 8080;
    EXPECT_STREQ(endpoint.RequestUrl(L"bid=1"), L"http://stat.example:8080/api/stat/box?bid=1");
    EXPECT_STRNE(common::DefaultStatHost(), L"");
}
