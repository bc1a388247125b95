// Joining names from outside under a root folder.
#include "common/path_guard.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace
{

TEST(JoinUnderRoot, AcceptsRelativeNamesAndTurnsSlashesIntoBackslashes)
{
    const std::pair<const wchar_t*, const wchar_t*> cases[] = {
        {L"game.apk", L"C:\\P\\AppData\\game.apk"},
        {L"com.x.y\\com.x.y.ini", L"C:\\P\\AppData\\com.x.y\\com.x.y.ini"},
        {L"res/drawable/icon.png", L"C:\\P\\AppData\\res\\drawable\\icon.png"},
        {L"folder/", L"C:\\P\\AppData\\folder\\"},
        {L"a..b\\...x", L"C:\\P\\AppData\\a..b\\...x"},
        {L".hidden", L"C:\\P\\AppData\\.hidden"},
        {L"console\\CONX\\com10\\lpt0.txt\\nul1", L"C:\\P\\AppData\\console\\CONX\\com10\\lpt0.txt\\nul1"},
        {L"\u6e38\u620f.apk", L"C:\\P\\AppData\\\u6e38\u620f.apk"},
    };
    for (const auto& c : cases)
    {
        ATL::CStringW joined;
        EXPECT_TRUE(common::JoinUnderRoot(L"C:\\P\\AppData", c.first, joined)) << c.first;
        EXPECT_EQ(joined, c.second);
        // A root that already ends in a separator gets no second one.
        EXPECT_TRUE(common::JoinUnderRoot(L"C:\\P\\AppData\\", c.first, joined)) << c.first;
        EXPECT_EQ(joined, c.second);
    }
}

TEST(JoinUnderRoot, RefusesEveryKindOfEscape)
{
    const std::wstring withNul(L"a\0b", 3);
    const std::pair<const char*, std::wstring> cases[] = {
        {"empty", L""},
        {"drive", L"C:\\Windows\\x.dll"},
        {"drive-relative", L"C:x.dll"},
        {"leading backslash", L"\\Windows\\x.dll"},
        {"leading slash", L"/etc/x"},
        {"UNC", L"\\\\server\\share\\x"},
        {"device namespace", L"\\\\?\\C:\\x"},
        {"colon inside (stream)", L"file.txt:stream"},
        {"dot-dot", L".."},
        {"dot-dot first", L"..\\x"},
        {"dot-dot in the middle", L"a\\..\\..\\x"},
        {"dot-dot with slashes", L"a/../../x"},
        {"dot-dot last", L"a\\.."},
        {"single dot component", L"a\\.\\b"},
        {"CON", L"CON"},
        {"con with extension", L"con.txt"},
        {"nul deeper", L"a\\NuL.tar.gz"},
        {"aux", L"aux"},
        {"prn", L"Prn.log"},
        {"COM1", L"COM1"},
        {"com9 with extension", L"x/com9.dat"},
        {"LPT5", L"lpt5"},
        {"device with spaces before the extension", L"con .txt"},
        {"superscript port", L"COM\u00b9"},
        {"console input", L"conin$"},
        {"console output with extension", L"CONOUT$.log"},
        {"trailing dot", L"name."},
        {"trailing dot on a folder", L"dir.\\x"},
        {"trailing space", L"name "},
        {"trailing space on a folder", L"dir /x"},
        {"embedded NUL", withNul},
        {"too long", std::wstring(260 - 13, L'a')}, // 13 + 247 = 260 characters
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.first);
        ATL::CStringW joined(L"stale");
        EXPECT_FALSE(common::JoinUnderRoot(L"C:\\P\\AppData", ATL::CStringW(c.second.c_str(),
                                                                             static_cast<int>(c.second.size())),
                                           joined));
        EXPECT_TRUE(joined.IsEmpty());
    }
}

TEST(JoinUnderRoot, LengthLimitIs259Characters)
{
    const ATL::CStringW root(L"C:\\P\\AppData"); // 12 characters + separator
    ATL::CStringW joined;
    EXPECT_TRUE(common::JoinUnderRoot(root, ATL::CStringW(L'a', 259 - 13), joined));
    EXPECT_EQ(joined.GetLength(), 259);
    EXPECT_FALSE(common::JoinUnderRoot(root, ATL::CStringW(L'a', 260 - 13), joined));
    EXPECT_FALSE(common::JoinUnderRoot(L"", L"x", joined));
}

TEST(IsPlainPathComponent, OneNameOrNothing)
{
    for (const wchar_t* name : {L"com.brisko.game", L"12345", L"\u6e38\u620f", L".hidden", L"a..b", L"name.ini"})
        EXPECT_TRUE(common::IsPlainPathComponent(name)) << ATL::CStringA(name).GetString();
    const std::wstring withNul(L"a\0b", 3);
    for (const std::wstring& name :
         {std::wstring(L""), std::wstring(L"."), std::wstring(L".."), std::wstring(L"a\\b"), std::wstring(L"a/b"),
          std::wstring(L"folder\\"), std::wstring(L"\\x"), std::wstring(L"C:x"), std::wstring(L"x:stream"),
          std::wstring(L"CON"), std::wstring(L"lpt1.txt"), std::wstring(L"name."), std::wstring(L"name "), withNul})
        EXPECT_FALSE(common::IsPlainPathComponent(name)) << ATL::CStringA(name.c_str()).GetString();
}

TEST(IsAndroidPackageName, LettersDigitsAndUnderscoresInDottedSegments)
{
    for (const std::wstring& name : {std::wstring(L"com.example.game"), std::wstring(L"a.b"), std::wstring(L"A1_.9z"),
                                     std::wstring(L"com.x_y.Z2"), L"a." + std::wstring(253, L'b')})
        EXPECT_TRUE(common::IsAndroidPackageName(name)) << ATL::CStringA(name.c_str()).GetString();
    const std::wstring withNul(L"com.x\0y", 7);
    for (const std::wstring& name :
         {std::wstring(L""), std::wstring(L"game"), std::wstring(L".."), std::wstring(L"..\\x"), std::wstring(L"a\\b.c"),
          std::wstring(L"a/b.c"), std::wstring(L"1com.x"), std::wstring(L"_com.x"), std::wstring(L"com..x"),
          std::wstring(L"com.x."), std::wstring(L".com.x"), std::wstring(L"com.x-y"), std::wstring(L"com.\u00e9.x"),
          std::wstring(L"com x.y"), std::wstring(L"con.x"), std::wstring(L"LPT1.txt"), std::wstring(L"c:x.y"), withNul,
          L"a." + std::wstring(254, L'b')})
        EXPECT_FALSE(common::IsAndroidPackageName(name)) << ATL::CStringA(name.c_str()).GetString();
}

TEST(FileNamesFromOutside, AddressFileNameAndPlainExtension)
{
    const std::pair<const wchar_t*, const wchar_t*> names[] = {
        {L"http://h/dl/game.apk?sig=a/b#x", L"game.apk"}, {L"http://h/a/..", L".."}, {L"http://h/", L""},
        {L"http://h", L""}, {L"https://h?x=/y.apk", L""}, {L"res/drawable/icon.png", L"icon.png"},
        {L"C:\\in\\X.APK", L"X.APK"}, {L"plain", L"plain"},
    };
    for (const auto& n : names) EXPECT_EQ(common::AddressFileName(n.first), n.second) << ATL::CStringA(n.first).GetString();
    const std::pair<const wchar_t*, const wchar_t*> extensions[] = {
        {L"icon.png", L".png"}, {L"X.APK", L".APK"}, {L"a.b.jpeg2000", L".jpeg2000"}, {L"a.toolongext", L""},
        {L"a.", L""}, {L"noext", L""}, {L"a.p-g", L"" }, {L"a.\u00e9", L""}, {L"dir.d/file", L""},
        {L"res\\i.webp", L".webp"}, {L"a.png ", L""},
    };
    for (const auto& e : extensions)
        EXPECT_EQ(common::PlainFileExtension(e.first), e.second) << ATL::CStringA(e.first).GetString();
}

} // namespace
