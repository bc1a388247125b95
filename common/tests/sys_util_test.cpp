// CSysUtil's small operations and the free functions beside it.
#include "common/sys_util.h"

#include <gtest/gtest.h>

#include <json/json.h>

#include <climits>
#include <memory>
#include <string>
#include <vector>

#include "common/module_path.h"
#include "test_util.h"

namespace
{
using testutil::TempFolder;

CSysUtil& Util()
{
    return CSysUtil::GetInstance();
}

ATL::CStringW DebugText(const wchar_t* format, ...)
{
    va_list args;
    va_start(args, format);
    ATL::CStringW text = common::FormatDebugTextV(format, args);
    va_end(args);
    return text;
}
} // namespace

TEST(SysUtil, GetInstanceIsOneObject)
{
    EXPECT_EQ(&CSysUtil::GetInstance(), &CSysUtil::GetInstance());
}

TEST(SysUtil, VersionsOfTheProbeDll)
{
    const ATL::CStringW probe = common::ModuleRelativePath(L"..\\commonprobe.dll");
    wchar_t version[CSysUtil::kVersionChars];
    ASSERT_TRUE(Util().GetFileVersion(probe, version));
    EXPECT_STREQ(version, L"1.2.3.4");
    ASSERT_TRUE(Util().GetProductVersion(probe, version));
    EXPECT_STREQ(version, L"5.6.7.8");

    // No version resource, a missing file, null arguments: 0, buffer untouched.
    TempFolder temp;
    testutil::WriteFile(temp / L"plain.txt", "no resource here");
    for (const std::wstring& path : {temp / L"plain.txt", temp / L"missing.dll"})
    {
        wcscpy(version, L"untouched");
        EXPECT_FALSE(Util().GetFileVersion(path.c_str(), version));
        EXPECT_FALSE(Util().GetProductVersion(path.c_str(), version));
        EXPECT_STREQ(version, L"untouched");
    }
    EXPECT_FALSE(Util().GetFileVersion(nullptr, version));
    EXPECT_FALSE(Util().GetFileVersion(probe, nullptr));
}

TEST(SysUtil, QuoteDottedNumbers)
{
    const struct
    {
        const char* in;
        const char* out;
    } cases[] = {
        {"{\"ver\":1.2.3,\"n\":2}", "{\"ver\":\"1.2.3\",\"n\":2}"},
        // A space after the ":" is kept inside the new quotes.
        {"{\"v\": 1.2,\"w\":1}", "{\"v\":\" 1.2\",\"w\":1}"},
        // Already quoted, plain integers, decimals without a key: unchanged.
        {"{\"ver\":\"1.2.3\",\"n\":2}", "{\"ver\":\"1.2.3\",\"n\":2}"},
        {"{\"n\":12,\"m\":-3}", "{\"n\":12,\"m\":-3}"},
        {"[1.5, 2.5]", "[1.5, 2.5]"},
        {"{\"a\":\"x.y\",\"b\":\".5\",\"c\":\"5.\"}", "{\"a\":\"x.y\",\"b\":\".5\",\"c\":\"5.\"}"},
        // The last member ends at the closing brace or bracket.
        {"{\"a\":1,\"ver\":1.2.3}", "{\"a\":1,\"ver\":\"1.2.3\"}"},
        {"{\"o\":{\"ver\":2.0},\"l\":[{\"v\":3.1}]}", "{\"o\":{\"ver\":\"2.0\"},\"l\":[{\"v\":\"3.1\"}]}"},
        {"{\"ver\":1.2.3\r\n}", "{\"ver\":\"1.2.3\"\r\n}"},
        {"{\"ver\":1.2.3", "{\"ver\":\"1.2.3\""},
        // Several dotted values in a row.
        {"{\"a\":1.0,\"b\":2.0.1,\"c\":\"3.0\"}", "{\"a\":\"1.0\",\"b\":\"2.0.1\",\"c\":\"3.0\"}"},
        {"", ""},
        {".", "."},
        {"1.2", "1.2"},
    };
    for (const auto& c : cases) EXPECT_EQ(Util().QuoteDottedNumbers(c.in), c.out) << c.in;
}

TEST(SysUtil, QuotedLastMemberParsesAsJson)
{
    const auto parse = [](const std::string& text, Json::Value& value) {
        Json::CharReaderBuilder builder;
        std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
        std::string errors;
        return reader->parse(text.data(), text.data() + text.size(), &value, &errors);
    };
    Json::Value value;
    ASSERT_TRUE(parse(Util().QuoteDottedNumbers("{\"id\":7,\"version\":3.10.2}"), value));
    EXPECT_EQ(value["version"].asString(), "3.10.2");
    EXPECT_EQ(value["id"].asInt(), 7);
    ASSERT_TRUE(parse(Util().QuoteDottedNumbers("{\"o\":{\"v\":1.2},\"l\":[{\"v\":3.1.4}]}"), value));
    EXPECT_EQ(value["o"]["v"].asString(), "1.2");
    EXPECT_EQ(value["l"][0]["v"].asString(), "3.1.4");
}

TEST(SysUtil, SplitStringW)
{
    const struct
    {
        const wchar_t* text;
        const wchar_t* separator;
        BOOL found;
        std::vector<std::wstring> pieces;
    } cases[] = {
        {L"a||b", L"|", TRUE, {L"a", L"", L"b"}},
        {L"abc", L"|", FALSE, {}},
        {L"|", L"|", TRUE, {L"", L""}},
        {L"a|", L"|", TRUE, {L"a", L""}},
        {L"a::b::c", L"::", TRUE, {L"a", L"b", L"c"}},
        {L"", L"|", FALSE, {}},
        {L"abc", L"", FALSE, {}},
    };
    for (const auto& c : cases)
    {
        std::vector<ATL::CStringW> out{L"stale"};
        EXPECT_EQ(SplitStringW(c.text, c.separator, out), c.found) << c.text;
        std::vector<std::wstring> got;
        for (const ATL::CStringW& piece : out) got.emplace_back(piece.GetString());
        EXPECT_EQ(got, c.pieces) << c.text;
    }
}

TEST(SysUtil, GetProcessIdByNameIgnoresCase)
{
    wchar_t path[MAX_PATH] = {};
    ASSERT_GT(::GetModuleFileNameW(nullptr, path, MAX_PATH), 0u);
    ATL::CStringW name(wcsrchr(path, L'\\') + 1);
    EXPECT_EQ(Util().GetProcessIdByName(name.MakeUpper()), ::GetCurrentProcessId());
    EXPECT_EQ(Util().GetProcessIdByName(name.MakeLower()), ::GetCurrentProcessId());
    EXPECT_EQ(Util().GetProcessIdByName(L"no-such-process-name.exe"), 0u);
    EXPECT_EQ(Util().GetProcessIdByName(nullptr), 0u);
}

TEST(SysUtil, RemoveNbsp)
{
    EXPECT_EQ(Util().RemoveNbsp(L"\u00A0Game\u00A0Name\u00A0"), L"GameName");
    EXPECT_EQ(Util().RemoveNbsp(L"plain text"), L"plain text");
}

TEST(SysUtil, GetModuleNameNoExtNamesTheOwnModule)
{
    // Seen from the test program.
    wchar_t path[MAX_PATH] = {};
    ::GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring name(wcsrchr(path, L'\\') + 1);
    EXPECT_EQ(GetModuleNameNoExt(), name.substr(0, name.rfind(L'.')));

    // Seen from a copy of the probe DLL under another name.
    TempFolder temp;
    const std::wstring copy = temp / L"renamed.probe.dll";
    ASSERT_TRUE(::CopyFileW(common::ModuleRelativePath(L"..\\commonprobe.dll"), copy.c_str(), FALSE));
    HMODULE probe = ::LoadLibraryW(copy.c_str());
    ASSERT_NE(probe, nullptr);
    typedef int(__cdecl * Fn)(wchar_t*, int);
    auto fn = reinterpret_cast<Fn>(reinterpret_cast<void*>(::GetProcAddress(probe, "GetModuleNameNoExt")));
    ASSERT_NE(fn, nullptr);
    wchar_t out[MAX_PATH] = {};
    fn(out, MAX_PATH);
    EXPECT_STREQ(out, L"renamed.probe");
    ::FreeLibrary(probe);
}

TEST(SysUtil, DebugTextIsFormattedWideAndCutAt1023)
{
    EXPECT_EQ(DebugText(L"%s-%d-%S", L"wide", 5, "narrow"), L"wide-5-narrow");
    const std::wstring longText(2000, L'x');
    const ATL::CStringW cut = DebugText(L"<%s>", longText.c_str());
    EXPECT_EQ(cut.GetLength(), 1023);
    EXPECT_EQ(cut.Left(3), L"<xx");
    EXPECT_EQ(DebugText(L"%s", std::wstring(1023, L'y').c_str()).GetLength(), 1023);
    OutputDebugPrintf(L"%s %d", longText.c_str(), 1); // reaches the debugger output without a fault
}

TEST(SysUtil, GetCurPosColorReturns)
{
    // Headless: only that it returns.
    (void)Util().GetCurPosColor();
}

TEST(SysUtil, WindowsBitness)
{
    EXPECT_TRUE(Is64BitWindows());
#ifdef _WIN64
    // A 64-bit process is never under WOW64, on 64-bit Windows.
    EXPECT_FALSE(Util().IsWow64());
#endif
}

TEST(SysUtil, GetAppIdPath)
{
    // Expected paths from md5sum of "<id>parvel|846".
    const struct
    {
        int id;
        const wchar_t* path;
    } numbers[] = {
        {123, L"d9/65/123"},
        {0, L"9c/b8/0"},
        {-5, L"07/c7/-5"},
        {INT_MAX, L"34/3e/2147483647"},
        {INT_MIN, L"00/04/-2147483648"},
    };
    for (const auto& c : numbers) EXPECT_EQ(Util().GetAppIdPath(c.id), c.path) << c.id;

    const struct
    {
        const wchar_t* text;
        const wchar_t* path;
    } texts[] = {
        {L"123", L"d9/65/123"},
        {L"00123", L"d9/65/123"},
        {L"  +123abc", L"d9/65/123"},
        {L"abc", L"9c/b8/0"},
        {L"", L"9c/b8/0"},
        {L"-5", L"07/c7/-5"},
        {L"99999999999", L"34/3e/2147483647"},
        {L"-99999999999999999999", L"00/04/-2147483648"},
    };
    for (const auto& c : texts) EXPECT_EQ(Util().GetAppIdPath(c.text), c.path) << c.text;
    EXPECT_EQ(Util().GetAppIdPath(static_cast<const wchar_t*>(nullptr)), L"9c/b8/0");
}

TEST(SysUtil, DeleteDirKeepsTheNamedFolder)
{
    TempFolder temp;
    const std::wstring root = temp / L"tree";
    testutil::MakeDir(root);
    testutil::MakeDir(root + L"\\keep");
    testutil::MakeDir(root + L"\\gone");
    testutil::WriteFile(root + L"\\keep\\k.txt", "k");
    testutil::WriteFile(root + L"\\gone\\g.txt", "g");
    EXPECT_TRUE(Util().DeleteDir(root.c_str(), (root + L"\\KEEP").c_str()));
    EXPECT_TRUE(testutil::Exists(root + L"\\keep\\k.txt"));
    EXPECT_FALSE(testutil::Exists(root + L"\\gone"));
    EXPECT_FALSE(Util().DeleteDir(temp / L"missing", nullptr));
}
