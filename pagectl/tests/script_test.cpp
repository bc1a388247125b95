// Pagectl.dll registered in the test's own prefix: the keys it writes and
// removes, per machine and per user, and its members called by JScript under
// cscript.exe, as a page would call them.
#include <gtest/gtest.h>

#include <shlobj.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "atl/testing/script_host.h"
#include "pagectl_test_util.h"
#include "platform/tool_standins/testkit/standin_kit.h"
#include "testsupport/FixtureTree.h"
#include "testsupport/Polling.h"
#include "testsupport/ScopedEnv.h"

using atl_testing::ClassKeyExists;
using atl_testing::ClassValue;
using atl_testing::GuidText;
using atl_testing::JoinedLines;
using atl_testing::RunCscript;
using atl_testing::ScriptResult;
using atl_testing::ServerRegistration;

namespace
{
constexpr DWORD kScriptTimeoutMs = 60000;

std::wstring Dll()
{
    return pagectl_test::ProgramFolder() + L"Pagectl.dll";
}

bool EndsWith(const std::wstring& text, const std::wstring& tail)
{
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// The control's keys below `classes` (HKCR, or HKCU\Software\Classes).
// Wine registers a type library for all users whatever the call, so only the
// machine-wide registration is checked for it.
void ExpectControlKeys(HKEY root, const std::wstring& classes, bool typeLibrary)
{
    const std::wstring clsid = GuidText(CLSID_ZynCtl);
    const std::wstring key = classes + L"CLSID\\" + clsid;
    EXPECT_EQ(_wcsicmp(ClassValue(key + L"\\InprocServer32", nullptr, root).c_str(), Dll().c_str()), 0);
    EXPECT_EQ(ClassValue(key + L"\\InprocServer32", L"ThreadingModel", root), L"Apartment");
    EXPECT_TRUE(ClassKeyExists(key + L"\\Control", root));
    EXPECT_EQ(ClassValue(key + L"\\MiscStatus", nullptr, root), L"0");
    EXPECT_EQ(ClassValue(key + L"\\MiscStatus\\1", nullptr, root), L"132497");
    const std::wstring bitmap = ClassValue(key + L"\\ToolboxBitmap32", nullptr, root);
    EXPECT_TRUE(EndsWith(bitmap, L", 102")) << std::string(bitmap.begin(), bitmap.end());
    EXPECT_EQ(_wcsicmp(bitmap.substr(0, bitmap.size() - 5).c_str(), Dll().c_str()), 0);
    EXPECT_EQ(ClassValue(key + L"\\Version", nullptr, root), L"1.0");
    EXPECT_EQ(ClassValue(key + L"\\TypeLib", nullptr, root), GuidText(LIBID_PagectlLib));
    const std::wstring appId = ClassValue(key, L"AppID", root);
    EXPECT_FALSE(appId.empty());
    EXPECT_TRUE(ClassKeyExists(classes + L"AppID\\" + appId, root));
    EXPECT_EQ(ClassValue(key + L"\\ProgID", nullptr, root), L"Pagectl.ZynCtl.1");
    EXPECT_EQ(ClassValue(key + L"\\VersionIndependentProgID", nullptr, root), L"Pagectl.ZynCtl");
    EXPECT_EQ(ClassValue(classes + L"Pagectl.ZynCtl.1\\CLSID", nullptr, root), clsid);
    EXPECT_EQ(ClassValue(classes + L"Pagectl.ZynCtl\\CLSID", nullptr, root), clsid);
    EXPECT_EQ(ClassValue(classes + L"Pagectl.ZynCtl\\CurVer", nullptr, root), L"Pagectl.ZynCtl.1");
    if (!typeLibrary) return;
    const std::wstring platform = sizeof(void*) == 8 ? L"win64" : L"win32";
    EXPECT_EQ(_wcsicmp(ClassValue(classes + L"TypeLib\\" + GuidText(LIBID_PagectlLib) + L"\\1.0\\0\\" + platform,
                                  nullptr, root)
                           .c_str(),
                       Dll().c_str()),
              0);
}

void ExpectNoControlKeys(HKEY root, const std::wstring& classes)
{
    EXPECT_FALSE(ClassKeyExists(classes + L"CLSID\\" + GuidText(CLSID_ZynCtl), root));
    EXPECT_FALSE(ClassKeyExists(classes + L"Pagectl.ZynCtl", root));
    EXPECT_FALSE(ClassKeyExists(classes + L"Pagectl.ZynCtl.1", root));
    EXPECT_FALSE(ClassKeyExists(classes + L"TypeLib\\" + GuidText(LIBID_PagectlLib), root));
}

ScriptResult RunScript(const testsupport::FixtureTree& tree, const std::string& body)
{
    const std::wstring path = tree.Program() + L"members.js";
    tree.Write(L"members.js", body);
    return RunCscript(path, kScriptTimeoutMs);
}

std::wstring Line(const ScriptResult& run, const std::wstring& prefix)
{
    for (const std::wstring& line : run.lines)
        if (line.rfind(prefix, 0) == 0) return line.substr(prefix.size());
    return L"<missing>";
}
} // namespace

TEST(PagectlRegistration, WritesAndRemovesTheControlsKeysPerMachineAndPerUser)
{
    {
        ServerRegistration registration(Dll().c_str());
        ASSERT_EQ(registration.registered(), S_OK);
        ExpectControlKeys(HKEY_CLASSES_ROOT, L"", true);
        ASSERT_EQ(registration.Unregister(), S_OK);
    }
    ExpectNoControlKeys(HKEY_CLASSES_ROOT, L"");

    typedef HRESULT(STDAPICALLTYPE * Install)(BOOL, LPCWSTR);
    const auto install = reinterpret_cast<Install>(
        reinterpret_cast<void*>(::GetProcAddress(pagectl_test::Library::Built().Module(), "DllInstall")));
    ASSERT_NE(install, nullptr);
    ASSERT_EQ(install(TRUE, L"USER"), S_OK);
    ExpectControlKeys(HKEY_CURRENT_USER, L"Software\\Classes\\", false);
    ASSERT_EQ(install(FALSE, L"user"), S_OK);
    ExpectNoControlKeys(HKEY_CURRENT_USER, L"Software\\Classes\\");
}

TEST(PagectlScripts, MembersAnswerAJScriptPage)
{
    testsupport::FixtureTree tree(L"pagectl_script");
    const standins::ToolCopy product = standins::ToolCopy::Recorder(tree.Program(), L"Deskshell.exe");
    ASSERT_TRUE(product.Install());
    pagectl_test::ProductKey key(product.Path());
    const std::wstring gone = tree.Program() + L"Gone.exe";
    pagectl_test::ProductKey goneKey(gone);
    const std::wstring drop = tree.Root() + L"\\Drop\\Deep";
    ASSERT_EQ(::SHCreateDirectoryExW(nullptr, drop.c_str(), nullptr), ERROR_SUCCESS);
    {
        std::ofstream old((drop + L"\\123.preid").c_str(), std::ios::binary);
        old << "old content";
    }
    ServerRegistration registration(Dll().c_str());
    ASSERT_EQ(registration.registered(), S_OK);

    {
        testsupport::ScopedEnv settings(L"PAGECTL_TEST_SETTINGS", L"productKey=" + key.Path() + L";dropFolder=" + drop);
        const ScriptResult run = RunScript(tree, R"(
var c = new ActiveXObject("Pagectl.ZynCtl");
var p = c.GetZynPro();
WScript.Echo("path=" + p);
WScript.Echo("type=" + typeof p);
c.listeners = function (name, p1, p2) {};
WScript.Echo("listeners=" + (c.listeners === null ? "null" : typeof c.listeners));
var texts = ["a b", "\"q\"", "x\\", "x\\\"y", "-h -exit"];
for (var i = 0; i < texts.length; i++) c.RunWithJson(texts[i]);
c.SavePreDealInfo("123", 0);
c.SavePreDealInfo("456", 1);
var refused = ["", ".", "..", "a\\b", "a/b", "c:x", "CON", "con.txt"];
for (var i = 0; i < refused.length; i++) c.SavePreDealInfo(refused[i], 0);
c.SavePreDealInfo(789, 0);
WScript.Echo("done");
)");
        ASSERT_TRUE(run.finished) << JoinedLines(run);
        EXPECT_EQ(run.exitCode, 0u) << JoinedLines(run);
        EXPECT_EQ(Line(run, L"path="), product.Path());
        EXPECT_EQ(Line(run, L"type="), L"string");
        EXPECT_EQ(Line(run, L"listeners="), L"null");
        EXPECT_EQ(run.lines.back(), L"done") << JoinedLines(run);
    }
    // Each text reaches the product as the single value of -rapk.
    ASSERT_TRUE(testsupport::WaitUntil([&] { return product.Records().size() >= 5; }, 30000));
    std::vector<std::vector<std::wstring>> args;
    for (const Json::Value& run : product.Records()) args.push_back(standins::RecordArgs(run));
    std::sort(args.begin(), args.end());
    const std::vector<std::vector<std::wstring>> expected = {
        {L"-rapk", L"\"q\""}, {L"-rapk", L"-h -exit"}, {L"-rapk", L"a b"}, {L"-rapk", L"x\\"}, {L"-rapk", L"x\\\"y"}};
    EXPECT_EQ(args, expected);

    // The drop folder holds the one accepted mark, empty, in place of the old one.
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW found = {};
    HANDLE find = ::FindFirstFileW((drop + L"\\*").c_str(), &found);
    ASSERT_NE(find, INVALID_HANDLE_VALUE);
    do
    {
        if (wcscmp(found.cFileName, L".") && wcscmp(found.cFileName, L"..")) names.push_back(found.cFileName);
    } while (::FindNextFileW(find, &found));
    ::FindClose(find);
    EXPECT_EQ(names, std::vector<std::wstring>{L"123.preid"});
    WIN32_FILE_ATTRIBUTE_DATA mark = {};
    ASSERT_TRUE(::GetFileAttributesExW((drop + L"\\123.preid").c_str(), GetFileExInfoStandard, &mark));
    EXPECT_EQ(mark.nFileSizeLow, 0u);

    // Without the product (no key, or a program that is gone) nothing starts.
    for (const std::wstring& productKey : {pagectl_test::MissingProductKey(), goneKey.Path()})
    {
        testsupport::ScopedEnv settings(L"PAGECTL_TEST_SETTINGS", L"productKey=" + productKey);
        const ScriptResult run = RunScript(tree, R"(
var c = new ActiveXObject("Pagectl.ZynCtl");
WScript.Echo("path=" + c.GetZynPro() + "|");
c.RunWithJson("x");
WScript.Echo("done");
)");
        ASSERT_TRUE(run.finished) << JoinedLines(run);
        EXPECT_EQ(Line(run, L"path="), L"|");
        EXPECT_EQ(run.lines.back(), L"done") << JoinedLines(run);
    }
    EXPECT_EQ(product.Records().size(), 5u);
}
