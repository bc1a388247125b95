// The validating INI writer: refused writes leave the file byte for byte as it
// was; accepted ones write or delete.
#include "common/ini.h"

#include <gtest/gtest.h>

#include <string>

#include "test_util.h"

namespace
{

using testutil::TempFolder;

const char kOriginal[] = "[Selector]\r\nmgrtype=0\r\n[Setting]\r\nChannel=web\r\n";

struct Refused
{
    const char* what;
    common::IniText section;
    common::IniText key;
    common::IniText value;
};

TEST(WriteIniString, RefusesTextsThatWouldAddLinesAndLeavesTheFileUnchanged)
{
    TempFolder temp;
    const std::wstring ini = temp / L"ZynConfig.ini";
    testutil::WriteFile(ini, kOriginal);
    const wchar_t withNul[] = L"abc\0[Selector]";
    const std::wstring nulValue(withNul, 14);
    const std::wstring nulKey(L"Chan\0nel", 8);
    const std::wstring nulSection(L"Set\0ting", 8);

    const Refused cases[] = {
        {"value with CR LF and a new section", L"Setting", L"Channel", L"abc\r\n[Selector]\r\nmgrtype=1"},
        {"value with LF only", L"Setting", L"Channel", L"abc\nmgrtype=1"},
        {"value with CR only", L"Setting", L"Channel", L"abc\r"},
        {"value with an embedded NUL", L"Setting", L"Channel", nulValue},
        {"key with CR LF", L"Setting", L"a\r\nmgrtype", L"1"},
        {"key with NUL", L"Setting", nulKey, L"1"},
        {"key with =", L"Setting", L"mgrtype=1", L"1"},
        {"key beginning with [", L"Setting", L"[Selector]", L"1"},
        {"empty key", L"Setting", L"", L"1"},
        {"null key", L"Setting", nullptr, L"1"},
        {"section with ]", L"Selector]\r\n[x", L"mgrtype", L"1"},
        {"section with ] alone", L"a]b", L"k", L"1"},
        {"section with LF", L"Setting\n", L"k", L"1"},
        {"section with NUL", nulSection, L"k", L"1"},
        {"empty section", L"", L"k", L"1"},
        {"null section", nullptr, L"k", L"1"},
    };
    for (const Refused& c : cases)
    {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(common::WriteIniString(c.section, c.key, c.value, ini.c_str()));
        EXPECT_EQ(testutil::ReadFile(ini), kOriginal);
    }
    // A BSTR keeps its recorded length: the text after the NUL is seen.
    BSTR bstr = ::SysAllocStringLen(withNul, 14);
    EXPECT_FALSE(common::WriteIniString(L"Setting", L"Channel", common::IniText::FromBstr(bstr), ini.c_str()));
    ::SysFreeString(bstr);
    EXPECT_EQ(testutil::ReadFile(ini), kOriginal);
}

TEST(WriteIniString, RefusesEmptyAndRelativePaths)
{
    // The profile functions would write into the Windows folder.
    for (const wchar_t* path : {static_cast<const wchar_t*>(nullptr), L"", L"ZynConfig.ini", L"sub\\ZynConfig.ini",
                                L"\\ZynConfig.ini", L"C:ZynConfig.ini"})
    {
        EXPECT_FALSE(common::WriteIniString(L"Setting", L"k", L"v", path)) << (path ? path : L"(null)");
    }
    wchar_t windows[MAX_PATH] = {};
    ::GetWindowsDirectoryW(windows, MAX_PATH);
    EXPECT_FALSE(testutil::Exists(std::wstring(windows) + L"\\ZynConfig.ini"));
}

TEST(WriteIniString, WritesPlainValuesAndDeletesKeysGivenANullValue)
{
    TempFolder temp;
    const std::wstring ini = temp / L"ZynConfig.ini";
    testutil::WriteFile(ini, kOriginal);

    EXPECT_TRUE(common::WriteIniString(L"Setting", L"Channel", L"store 2 = ok; [x]", ini.c_str()));
    EXPECT_TRUE(common::WriteIniString(L"Setting", L"Customize", ATL::CStringW(L"DZ_VERIT"), ini.c_str()));
    EXPECT_TRUE(common::WriteIniString(L"New", L"k", std::wstring(L""), ini.c_str()));
    EXPECT_EQ(common::ReadIniString(ini.c_str(), L"Setting", L"Channel", L"-"), L"store 2 = ok; [x]");
    EXPECT_EQ(common::ReadIniString(ini.c_str(), L"Setting", L"Customize", L"-"), L"DZ_VERIT");
    EXPECT_EQ(common::ReadIniString(ini.c_str(), L"New", L"k", L"-"), L"");

    EXPECT_TRUE(common::WriteIniString(L"Setting", L"Channel", nullptr, ini.c_str()));
    EXPECT_EQ(common::ReadIniString(ini.c_str(), L"Setting", L"Channel", L"(null)"), L"(null)");
    EXPECT_EQ(common::ReadIniInt(ini.c_str(), L"Selector", L"mgrtype", 7), 0);
    EXPECT_EQ(testutil::ReadFile(ini).find("Channel"), std::string::npos);
}

TEST(CreateUnicodeIniFile, KeepsTextsOutsideTheAnsiCodePageAndLeavesExistingFiles)
{
    TempFolder temp;
    const std::wstring ini = temp / L"game.ini";
    ASSERT_TRUE(common::CreateUnicodeIniFile(ini.c_str()));
    const std::wstring name = L"\u6e38\u620f \u00e9";
    ASSERT_TRUE(common::WriteIniString(L"AppInfo", L"game_name", name, ini.c_str()));
    EXPECT_EQ(std::wstring(common::ReadIniString(ini.c_str(), L"AppInfo", L"game_name", L"")), name);

    // An existing file is left alone.
    const std::wstring plain = temp / L"ZynConfig.ini";
    testutil::WriteFile(plain, kOriginal);
    EXPECT_TRUE(common::CreateUnicodeIniFile(plain.c_str()));
    EXPECT_EQ(testutil::ReadFile(plain), kOriginal);
    EXPECT_FALSE(common::CreateUnicodeIniFile(L"relative.ini"));
}

TEST(IsAbsolutePath, Table)
{
    const std::pair<const wchar_t*, bool> cases[] = {
        {L"C:\\a.ini", true}, {L"c:/a.ini", true},     {L"\\\\server\\share\\a.ini", true},
        {L"\\\\?\\C:\\a", true}, {L"C:a.ini", false},  {L"\\a.ini", false},
        {L"a.ini", false},    {L"", false},           {L"1:\\a", false}};
    for (const auto& c : cases) EXPECT_EQ(common::IsAbsolutePath(c.first), c.second) << c.first;
}

} // namespace
