#include <atlstr.h>
#include <atlconv.h>

#include <gtest/gtest.h>

TEST(CStringFormat, FollowsTheWindowsConventionForStrings)
{
    struct Case
    {
        const wchar_t* expected;
        CStringW actual;
    };
    CStringW a, b, c, d, e;
    a.Format(L"%s|%d", L"wide", 7);
    b.Format(L"%S", "narrow");
    c.Format(L"%ls/%hs", L"wide", "narrow");
    d.Format(L"%d|%d", 12, -3);
    e.Format(L"%I64d %u %08X %.2f %c", static_cast<__int64>(1) << 40, 4000000000u, 0xBEEFu, 2.5, L'z');
    const Case cases[] = {
        {L"wide|7", a}, {L"narrow", b}, {L"wide/narrow", c}, {L"12|-3", d}, {L"1099511627776 4000000000 0000BEEF 2.50 z", e},
    };
    for (const Case& t : cases) EXPECT_STREQ(t.expected, t.actual.GetString());

    CStringA n;
    n.Format("%s-%S", "narrow", L"wide");
    EXPECT_STREQ("narrow-wide", n.GetString());
}

TEST(CStringFormat, LongOutputAndAppendFormat)
{
    CStringW big(L'x', 5000);
    CStringW s;
    s.Format(L"[%s]", big.GetString());
    EXPECT_EQ(s.GetLength(), 5002);
    s.AppendFormat(L"%d", 99);
    EXPECT_EQ(s.Right(3), L"]99");
}

TEST(CStringOps, SearchSliceAndEdit)
{
    CStringW s(L"  Hello, World  ");
    s.Trim();
    EXPECT_EQ(s, L"Hello, World");
    EXPECT_EQ(s.Find(L','), 5);
    EXPECT_EQ(s.Find(L"World"), 7);
    EXPECT_EQ(s.Find(L"x"), -1);
    EXPECT_EQ(s.Find(L'o', 100), -1);
    EXPECT_EQ(s.ReverseFind(L'o'), 8);
    EXPECT_EQ(s.Mid(7), L"World");
    EXPECT_EQ(s.Mid(7, 100), L"World");
    EXPECT_EQ(s.Mid(100), L"");
    EXPECT_EQ(s.Left(5), L"Hello");
    EXPECT_EQ(s.Right(5), L"World");
    EXPECT_EQ(s.Right(100), s);

    CStringW up(s);
    EXPECT_EQ(up.MakeUpper(), L"HELLO, WORLD");
    EXPECT_EQ(up.CompareNoCase(L"hello, world"), 0);

    CStringW r(L"a.b.c");
    EXPECT_EQ(r.Replace(L".", L"::"), 2);
    EXPECT_EQ(r, L"a::b::c");
    EXPECT_EQ(r.Replace(L':', L'-'), 4);
    EXPECT_EQ(r.Remove(L'-'), 4);
    EXPECT_EQ(r, L"abc");
    r.Insert(1, L"XY");
    r.Delete(0);
    EXPECT_EQ(r, L"XYbc");

    CStringW path(L"C:\\dir\\\\");
    path.TrimRight(L'\\');
    EXPECT_EQ(path, L"C:\\dir");
}

TEST(CStringOps, TokenizeSkipsEmptyTokens)
{
    CStringW s(L"a||b|c|");
    int pos = 0;
    std::vector<CStringW> parts;
    for (CStringW t = s.Tokenize(L"|", pos); pos != -1; t = s.Tokenize(L"|", pos)) parts.push_back(t);
    ASSERT_EQ(parts.size(), 3u);
    EXPECT_EQ(parts[0], L"a");
    EXPECT_EQ(parts[2], L"c");
}

TEST(CStringOps, BufferRoundTrip)
{
    CStringW s;
    DWORD n = ::GetWindowsDirectoryW(s.GetBuffer(MAX_PATH), MAX_PATH);
    s.ReleaseBuffer();
    EXPECT_EQ(static_cast<DWORD>(s.GetLength()), n);

    BSTR b = CStringW(L"bstr").AllocSysString();
    EXPECT_EQ(::SysStringLen(b), 4u);
    ::SysFreeString(b);
}

TEST(Conversion, WideNarrowAndUtf8)
{
    const wchar_t* text = L"caf\u00e9 \u4e2d";
    CW2A utf8(text, CP_UTF8);
    EXPECT_STREQ(utf8, "caf\xc3\xa9 \xe4\xb8\xad");
    CA2W back(utf8, CP_UTF8);
    EXPECT_STREQ(back, text);
    EXPECT_EQ(static_cast<LPSTR>(CW2A(nullptr)), nullptr);
    EXPECT_STREQ(CA2W(""), L"");

    CStringW fromNarrow("plain");
    EXPECT_EQ(fromNarrow, L"plain");
    CStringA fromWide(L"plain");
    EXPECT_EQ(fromWide, "plain");
}
