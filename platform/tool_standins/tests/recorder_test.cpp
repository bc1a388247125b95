// The recorder as the lifecycle hubs' tests use it: what a run records, the
// INI values and files its scenario leaves, and a hanging copy ended at a bound.
#include "platform/tool_standins/testkit/standin_kit.h"

#include <gtest/gtest.h>

#include <string>

#include "common/handles.h"
#include "common/process_wait.h"
#include "testsupport/FixtureTree.h"
#include "testsupport/Polling.h"
#include "testsupport/ProcessTempFolder.h"

namespace
{

std::wstring IniValue(const std::wstring& file, const wchar_t* section, const wchar_t* key)
{
    wchar_t value[256] = {};
    ::GetPrivateProfileStringW(section, key, L"(missing)", value, 256, file.c_str());
    return value;
}

// A scenario whose run never ends by itself.
Json::Value Hanging()
{
    Json::Value scenario(Json::objectValue);
    scenario["hang"] = true;
    return scenario;
}

bool Exists(const std::wstring& path)
{
    return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

DWORD RunTool(const std::wstring& program, const std::wstring& arguments = L"")
{
    std::wstring command = L"\"" + program + L"\" " + arguments;
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info = {};
    if (!::CreateProcessW(nullptr, &command[0], nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &startup,
                          &info))
        return 0xFFFFFFFF;
    DWORD exitCode = 0xFFFFFFFF;
    if (::WaitForSingleObject(info.hProcess, 30000) == WAIT_OBJECT_0) ::GetExitCodeProcess(info.hProcess, &exitCode);
    ::CloseHandle(info.hProcess);
    ::CloseHandle(info.hThread);
    return exitCode;
}

TEST(Recorder, RecordsThePathProcessAndOrderOfEachRun)
{
    testsupport::FixtureTree tree(L"recorder");
    standins::ToolCopy msiexec = standins::ToolCopy::Recorder(tree.Program(), L"msiexec.exe");
    ::CreateDirectoryW((tree.Program() + L"Bst").c_str(), nullptr);
    standins::ToolCopy helper = standins::ToolCopy::Recorder(tree.Program() + L"Bst", L"BstInstHelperX64.exe");
    ASSERT_TRUE(msiexec.Install());
    ASSERT_TRUE(helper.Install());

    EXPECT_EQ(RunTool(msiexec.Path(), L"/x \"a b.msi\""), 0u);
    EXPECT_EQ(RunTool(helper.Path(), L"uninstall"), 0u);
    EXPECT_EQ(RunTool(msiexec.Path(), L"/i c.msi"), 0u);

    const auto first = msiexec.Records();
    const auto second = helper.Records();
    ASSERT_EQ(first.size(), 2u);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(::lstrcmpiW(standins::RecordText(first[0], "path").c_str(), msiexec.Path().c_str()), 0);
    EXPECT_EQ(::lstrcmpiW(standins::RecordText(second[0], "path").c_str(), helper.Path().c_str()), 0);
    EXPECT_EQ(standins::RecordArgs(first[0]), (std::vector<std::wstring>{L"/x", L"a b.msi"}));
    // Each run is its own process; the order stamp sorts runs of different copies.
    EXPECT_TRUE(first[0]["pid"].isUInt());
    EXPECT_NE(first[0]["pid"].asUInt(), first[1]["pid"].asUInt());
    EXPECT_LT(first[0]["order"].asInt64(), second[0]["order"].asInt64());
    EXPECT_LT(second[0]["order"].asInt64(), first[1]["order"].asInt64());
}

TEST(Recorder, WritesIniValuesAndMakesFiles)
{
    testsupport::ProcessTempFolder temp(L"recorder");
    testsupport::FixtureTree tree(L"recorder");
    standins::ToolCopy probe = standins::ToolCopy::Recorder(tree.Program(), L"Vtprobe.exe");
    ASSERT_TRUE(probe.Install());
    Json::Value scenario(Json::objectValue);
    scenario["exit"] = 3;
    Json::Value& ini = scenario["writeIni"] = Json::Value(Json::arrayValue);
    Json::Value item(Json::objectValue);
    item["file"] = "ZynConfig.ini";
    item["section"] = "Setting";
    item["key"] = "IsSupportVTX";
    item["value"] = "3";
    ini.append(item);
    item["file"] = "%TEMP%\\TmpConfig.ini";
    item["section"] = "Shadeprobe";
    item["key"] = "version";
    item["value"] = " 2.1";
    ini.append(item);
    Json::Value& files = scenario["makeFiles"] = Json::Value(Json::arrayValue);
    files.append("made.txt");
    files.append("deeper\\still\\made.bin");
    files.append("%TEMP%\\temp made.txt");
    probe.WriteScenario(scenario);

    EXPECT_EQ(RunTool(probe.Path()), 3u);
    EXPECT_EQ(IniValue(tree.Program() + L"ZynConfig.ini", L"Setting", L"IsSupportVTX"), L"3");
    // The child's temporary folder is the test process's own.
    EXPECT_EQ(IniValue(temp.Path() + L"TmpConfig.ini", L"Shadeprobe", L"version"), L"2.1");
    EXPECT_TRUE(Exists(tree.Program() + L"made.txt"));
    EXPECT_TRUE(Exists(tree.Program() + L"deeper\\still\\made.bin"));
    EXPECT_TRUE(Exists(temp.Path() + L"temp made.txt"));
}

TEST(Recorder, AHangingCopyIsEndedAtTheCallersBound)
{
    testsupport::FixtureTree tree(L"recorder");
    standins::ToolCopy probe = standins::ToolCopy::Recorder(tree.Program(), L"Shadeprobe.exe");
    ASSERT_TRUE(probe.Install());
    probe.WriteScenario(Hanging());

    DWORD exitCode = 0;
    const ULONGLONG start = ::GetTickCount64();
    EXPECT_EQ(common::RunHiddenAndWait(probe.Path().c_str(), 1000, exitCode), common::WaitResult::TimedOut);
    EXPECT_LT(::GetTickCount64() - start, 20000u);
    const auto records = probe.Records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_FALSE(standins::IsProcessRunning(records[0]["pid"].asUInt()));
}

// A script waiting for a hanging copy is ended with it, so its later lines
// never run; a copy that no script started leaves its starter (this test)
// alone.
TEST(Recorder, TheScriptOfAHangingCopyEndsBeforeItsNextLine)
{
    testsupport::FixtureTree tree(L"recorder");
    standins::ToolCopy probe = standins::ToolCopy::Recorder(tree.Program(), L"zovud_hang.exe");
    ASSERT_TRUE(probe.Install());
    probe.WriteScenario(Hanging());
    tree.Write(L"run.cmd", "@echo off\r\n\"%~dp0zovud_hang.exe\"\r\necho ran>\"%~dp0after.txt\"\r\n");

    wchar_t system[MAX_PATH] = {};
    ::GetSystemDirectoryW(system, MAX_PATH);
    std::wstring command = L"\"" + std::wstring(system) + L"\\cmd.exe\" /c \"" + tree.Program() + L"run.cmd\"";
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info = {};
    ASSERT_TRUE(::CreateProcessW(nullptr, &command[0], nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr,
                                 &startup, &info));
    const common::unique_handle script(info.hProcess);
    const common::unique_handle thread(info.hThread);
    const auto ended = common::scope_exit([&] {
        for (const Json::Value& run : probe.Records()) standins::EndProcess(run["pid"].asUInt());
        ::TerminateProcess(script.get(), 1);
    });
    testsupport::WaitUntil([&] { return !probe.Records().empty(); }, 30000);
    ASSERT_EQ(probe.Records().size(), 1u);
    const DWORD pid = probe.Records()[0]["pid"].asUInt();

    standins::EndScriptOf(pid);
    EXPECT_EQ(::WaitForSingleObject(script.get(), 0), static_cast<DWORD>(WAIT_OBJECT_0));
    EXPECT_TRUE(standins::IsProcessRunning(pid));
    standins::EndProcess(pid);
    EXPECT_FALSE(standins::IsProcessRunning(pid));
    ::Sleep(500);
    EXPECT_FALSE(Exists(tree.Program() + L"after.txt"));

    // Started by this test, not by a script: nothing is ended.
    Json::Value quick(Json::objectValue);
    quick["delayMs"] = 3000;
    probe.WriteScenario(quick);
    std::wstring direct = L"\"" + probe.Path() + L"\"";
    PROCESS_INFORMATION own = {};
    ASSERT_TRUE(::CreateProcessW(nullptr, &direct[0], nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr,
                                 &startup, &own));
    const common::unique_handle ownProcess(own.hProcess);
    const common::unique_handle ownThread(own.hThread);
    testsupport::WaitUntil([&] { return probe.Records().size() >= 2; }, 30000);
    ASSERT_EQ(probe.Records().size(), 2u);
    standins::EndScriptOf(own.dwProcessId);
    EXPECT_TRUE(standins::IsProcessRunning(own.dwProcessId));
    EXPECT_EQ(::WaitForSingleObject(ownProcess.get(), 30000), static_cast<DWORD>(WAIT_OBJECT_0));
}

} // namespace
