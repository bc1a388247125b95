// typecrate.dll registered in the test's own prefix and driven by JScript
// under cscript.exe, then unregistered.
#include <gtest/gtest.h>

#include <atlbase.h>

#include <iostream>
#include <string>

#include "atl/testing/script_host.h"
#include "typecrate.h"

using atl_testing::ClassKeyExists;
using atl_testing::ClassValue;
using atl_testing::GuidText;
using atl_testing::JoinedLines;
using atl_testing::RunCscript;
using atl_testing::ScriptResult;
using atl_testing::ServerRegistration;

static const DWORD kScriptTimeoutMs = 60000;

TEST(TypecrateScripts, RegisteredClassServesJScriptAndUnregistersCleanly)
{
    const std::wstring program = atl_testing::ProgramFolder();
    const std::wstring dll = program + L"typecrate.dll";
    const std::wstring clsid = GuidText(CLSID_Typecrate);
    const std::wstring libid = GuidText(LIBID_typecrateLib);
    const std::wstring classKey = L"CLSID\\" + clsid;
    {
        ServerRegistration registration(dll.c_str());
        ASSERT_EQ(registration.registered(), S_OK);

        EXPECT_EQ(_wcsicmp(ClassValue(classKey + L"\\InprocServer32").c_str(), dll.c_str()), 0);
        EXPECT_EQ(ClassValue(classKey + L"\\InprocServer32", L"ThreadingModel"), L"Apartment");
        EXPECT_EQ(ClassValue(classKey + L"\\ProgID"), L"Typecrate.Typecrate.1");
        EXPECT_EQ(ClassValue(classKey + L"\\VersionIndependentProgID"), L"Typecrate.Typecrate");
        EXPECT_TRUE(ClassKeyExists(classKey + L"\\Programmable"));
        EXPECT_EQ(ClassValue(classKey + L"\\TypeLib"), libid);
        EXPECT_EQ(ClassValue(L"Typecrate.Typecrate.1\\CLSID"), clsid);
        EXPECT_EQ(ClassValue(L"Typecrate.Typecrate\\CLSID"), clsid);
        EXPECT_EQ(ClassValue(L"Typecrate.Typecrate\\CurVer"), L"Typecrate.Typecrate.1");
        const std::wstring platform = sizeof(void*) == 8 ? L"win64" : L"win32";
        EXPECT_EQ(_wcsicmp(ClassValue(L"TypeLib\\" + libid + L"\\1.0\\0\\" + platform).c_str(), dll.c_str()), 0);

        ScriptResult run = RunCscript(program + L"typecrate_test.js", kScriptTimeoutMs);
        ASSERT_TRUE(run.finished) << JoinedLines(run);
        EXPECT_EQ(run.exitCode, 0u) << JoinedLines(run);
        ASSERT_FALSE(run.lines.empty());
        EXPECT_EQ(run.lines.back(), L"done") << JoinedLines(run);
        for (const std::wstring& line : run.lines)
            if (line.rfind(L"INFO: ", 0) == 0) std::wcout << line << std::endl;

        ASSERT_EQ(registration.Unregister(), S_OK);
    }
    EXPECT_FALSE(ClassKeyExists(classKey));
    EXPECT_FALSE(ClassKeyExists(L"Typecrate.Typecrate.1"));
    EXPECT_FALSE(ClassKeyExists(L"Typecrate.Typecrate"));
    EXPECT_FALSE(ClassKeyExists(L"TypeLib\\" + libid));

    ScriptResult after = RunCscript(program + L"typecrate_unregistered_test.js", kScriptTimeoutMs);
    ASSERT_TRUE(after.finished) << JoinedLines(after);
    EXPECT_EQ(after.exitCode, 0u) << JoinedLines(after);
}
