// Registration of scriptbag.dll in the test's own prefix, and bags driven by
// JScript under cscript.exe.
#include <gtest/gtest.h>

#include <atlbase.h>

#include <string>

#include "atl/testing/script_host.h"
#include "scriptbag.h"

using atl_testing::ClassKeyExists;
using atl_testing::ClassValue;
using atl_testing::GuidText;
using atl_testing::JoinedLines;
using atl_testing::RunCscript;
using atl_testing::ScriptResult;
using atl_testing::ServerRegistration;

namespace
{

const DWORD kScriptTimeoutMs = 60000;

struct Identity
{
    GUID clsid;
    const wchar_t* progId;
    const wchar_t* versionIndependent;
};
const Identity kClasses[] = {
    {CLSID_Scriptbag, L"Scriptbag.Scriptbag.1", L"Scriptbag.Scriptbag"},
    {CLSID_DataCenter, L"Scriptbag.DataCenter.1", L"Scriptbag.DataCenter"},
};
const wchar_t kAppId[] = L"{C7FB36F4-1419-48F9-AE14-36D95E574ABD}";

} // namespace

TEST(ScriptbagScripts, RegisteredClassesServeJScriptAndUnregisterCleanly)
{
    const std::wstring program = atl_testing::ProgramFolder();
    const std::wstring dll = program + L"scriptbag.dll";
    const std::wstring libid = GuidText(LIBID_ScriptbagLib);
    {
        ServerRegistration registration(dll.c_str());
        ASSERT_EQ(registration.registered(), S_OK);

        for (const Identity& c : kClasses)
        {
            const std::wstring key = L"CLSID\\" + GuidText(c.clsid);
            EXPECT_EQ(ClassValue(c.progId + std::wstring(L"\\CLSID")), GuidText(c.clsid));
            EXPECT_EQ(ClassValue(c.versionIndependent + std::wstring(L"\\CLSID")), GuidText(c.clsid));
            EXPECT_EQ(ClassValue(c.versionIndependent + std::wstring(L"\\CurVer")), c.progId);
            EXPECT_EQ(ClassValue(key + L"\\ProgID"), c.progId);
            EXPECT_EQ(ClassValue(key + L"\\VersionIndependentProgID"), c.versionIndependent);
            EXPECT_EQ(_wcsicmp(ClassValue(key + L"\\InprocServer32").c_str(), dll.c_str()), 0);
            EXPECT_EQ(ClassValue(key + L"\\InprocServer32", L"ThreadingModel"), L"Apartment");
            EXPECT_TRUE(ClassKeyExists(key + L"\\Programmable"));
            EXPECT_EQ(ClassValue(key + L"\\TypeLib"), libid);
            EXPECT_EQ(ClassValue(key, L"AppID"), kAppId);
        }
        EXPECT_EQ(ClassValue(std::wstring(L"AppID\\") + kAppId), L"Scriptbag");
        EXPECT_EQ(_wcsicmp(ClassValue(L"TypeLib\\" + libid + L"\\1.0\\0\\win64").c_str(), dll.c_str()), 0);

        ScriptResult run = RunCscript(program + L"scriptbag_test.js", kScriptTimeoutMs);
        ASSERT_TRUE(run.finished) << JoinedLines(run);
        EXPECT_EQ(run.exitCode, 0u) << JoinedLines(run);
        ASSERT_FALSE(run.lines.empty());
        EXPECT_EQ(run.lines.back(), L"done") << JoinedLines(run);

        ASSERT_EQ(registration.Unregister(), S_OK);
    }
    for (const Identity& c : kClasses)
    {
        EXPECT_FALSE(ClassKeyExists(L"CLSID\\" + GuidText(c.clsid)));
        EXPECT_FALSE(ClassKeyExists(c.progId));
        EXPECT_FALSE(ClassKeyExists(c.versionIndependent));
    }
    EXPECT_FALSE(ClassKeyExists(std::wstring(L"AppID\\") + kAppId));
    EXPECT_FALSE(ClassKeyExists(L"TypeLib\\" + libid));

    ScriptResult after = RunCscript(program + L"scriptbag_unregistered_test.js", kScriptTimeoutMs);
    ASSERT_TRUE(after.finished) << JoinedLines(after);
    EXPECT_EQ(after.exitCode, 0u) << JoinedLines(after);
}
