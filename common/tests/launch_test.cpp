// Elevated launch, argument quoting, the Vista test and the wait for a
// window's process.
#include "common/elevated_launch.h"
#include "common/os_version.h"

#include <gtest/gtest.h>

#include <shellapi.h>

#include <string>
#include <vector>

#include "common/handles.h"
#include "common/tests/fake_os_version.h"
#include "common/tests/process_test_util.h"
#include "common/tests/test_util.h"
#include "common/window_find.h"
#include "platform/tool_standins/testkit/standin_kit.h"

namespace
{
using namespace fakeos;

TEST(OsVersion, VistaAndWindows7OrLaterFollowTheReportedVersion)
{
    const struct
    {
        FakeVersion version;
        BOOL vistaOrLater, win7OrLater;
    } cases[] = {{{5, 0}, FALSE, FALSE}, {{5, 1}, FALSE, FALSE}, {{5, 2}, FALSE, FALSE},
                 {{6, 0}, TRUE, FALSE},  {{6, 1}, TRUE, TRUE},   {{6, 3}, TRUE, TRUE},
                 {{10, 0}, TRUE, TRUE}};
    for (const auto& c : cases)
    {
        ScopedVersion version(c.version);
        EXPECT_EQ(IsVistaOrLater(), c.vistaOrLater) << c.version.major << "." << c.version.minor;
        EXPECT_EQ(g_versionAsked.dwMajorVersion, 6u);
        EXPECT_EQ(g_versionAsked.dwMinorVersion, 0u);
        EXPECT_EQ(g_typeMaskAsked, static_cast<DWORD>(VER_MAJORVERSION | VER_MINORVERSION));
        EXPECT_EQ(IsWin7OrLater(), c.win7OrLater) << c.version.major << "." << c.version.minor;
        EXPECT_EQ(g_versionAsked.dwMajorVersion, 6u);
        EXPECT_EQ(g_versionAsked.dwMinorVersion, 1u);
    }
    // The real call: Wine reports Windows 7 or later.
    EXPECT_TRUE(IsVistaOrLater());
    EXPECT_TRUE(IsWin7OrLater());
}

// --- The shell call ---------------------------------------------------------

struct ShellCall
{
    UINT cbSize;
    ULONG mask;
    std::wstring verb, file, parameters, directory;
    int show;
    HWND owner;
};
std::vector<ShellCall> g_shellCalls;
BOOL g_shellResult = TRUE;

// Records the call and starts nothing: success comes with no process handle.
BOOL WINAPI FakeShellExecuteEx(SHELLEXECUTEINFOW* info)
{
    auto text = [](const wchar_t* s) { return s ? std::wstring(s) : std::wstring(L"(null)"); };
    g_shellCalls.push_back({info->cbSize, info->fMask, text(info->lpVerb), text(info->lpFile),
                            text(info->lpParameters), text(info->lpDirectory), info->nShow, info->hwnd});
    info->hProcess = nullptr;
    return g_shellResult;
}

class FakeShell : public ::testing::Test
{
protected:
    void SetUp() override
    {
        g_shellCalls.clear();
        g_shellResult = TRUE;
        common::SetShellExecuteExForTest(&FakeShellExecuteEx);
    }
    void TearDown() override { common::SetShellExecuteExForTest(nullptr); }

    testutil::TempFolder m_folder;
};

TEST_F(FakeShell, VerbShowStateFolderAndSizeFollowTheRules)
{
    const struct
    {
        const wchar_t* file;
        FakeVersion version;
        const wchar_t* verb;   // ExecuteAsAdmin
        const wchar_t* verbEx; // ExecuteAsAdminEx
    } cases[] = {
        {L"setup.exe", kXp, L"(null)", L"(null)"},      {L"setup.exe", kWindows7, L"runas", L"runas"},
        {L"setup.EXE", kXp, L"(null)", L"(null)"},      {L"setup.EXE", kWindows7, L"runas", L"runas"},
        {L"install.cmd", kXp, L"(null)", L"(null)"},    {L"install.cmd", kWindows7, L"(null)", L"runas"},
        {L"package.msi", kXp, L"(null)", L"(null)"},    {L"package.msi", kWindows7, L"(null)", L"runas"},
    };
    for (const auto& c : cases)
    {
        const std::wstring path = m_folder / c.file;
        testutil::WriteFile(path, "x");
        ScopedVersion version(c.version);
        g_shellCalls.clear();
        EXPECT_EQ(ExecuteAsAdmin(path.c_str(), L"/q \"a b\"", TRUE, FALSE), TRUE);
        EXPECT_EQ(ExecuteAsAdmin(path.c_str(), L"", FALSE, FALSE), TRUE);
        // The shell gave no process handle: not started, as far as callers can tell.
        EXPECT_EQ(ExecuteAsAdminEx(path.c_str(), L"-x", FALSE), INVALID_HANDLE_VALUE);
        ASSERT_EQ(g_shellCalls.size(), 3u);

        const std::wstring folder = m_folder.path().substr(0, m_folder.path().size() - 1);
        for (const ShellCall& call : g_shellCalls)
        {
            EXPECT_EQ(call.cbSize, sizeof(SHELLEXECUTEINFOW));
            EXPECT_EQ(call.mask, static_cast<ULONG>(SEE_MASK_NOCLOSEPROCESS));
            EXPECT_EQ(call.file, path);
            EXPECT_EQ(call.directory, folder);
        }
        EXPECT_EQ(g_shellCalls[0].verb, c.verb) << c.file;
        EXPECT_EQ(g_shellCalls[1].verb, c.verb) << c.file;
        EXPECT_EQ(g_shellCalls[2].verb, c.verbEx) << c.file;
        EXPECT_EQ(g_shellCalls[0].show, SW_SHOW);
        EXPECT_EQ(g_shellCalls[1].show, SW_HIDE);
        EXPECT_EQ(g_shellCalls[2].show, SW_HIDE);
        EXPECT_EQ(g_shellCalls[0].parameters, L"/q \"a b\"");
        EXPECT_EQ(g_shellCalls[2].parameters, L"-x");
    }
}

TEST_F(FakeShell, MissingFileOrFailedStartStartsNothing)
{
    const std::wstring missing = m_folder / L"missing.exe";
    EXPECT_EQ(ExecuteAsAdmin(missing.c_str(), L"", TRUE, TRUE), FALSE);
    EXPECT_EQ(ExecuteAsAdminEx(missing.c_str(), L"", TRUE), INVALID_HANDLE_VALUE);
    EXPECT_EQ(ExecuteAsAdmin(L"", L"", TRUE, FALSE), FALSE);
    EXPECT_TRUE(g_shellCalls.empty());

    // A refused prompt or any other shell failure.
    const std::wstring present = m_folder / L"present.exe";
    testutil::WriteFile(present, "x");
    g_shellResult = FALSE;
    EXPECT_EQ(ExecuteAsAdmin(present.c_str(), L"", TRUE, TRUE), FALSE);
    EXPECT_EQ(ExecuteAsAdminEx(present.c_str(), L"", TRUE), INVALID_HANDLE_VALUE);
    EXPECT_EQ(g_shellCalls.size(), 2u);
}

TEST_F(FakeShell, NoProcessHandleMeansNoWait)
{
    proctest::WarnCapture log;
    const std::wstring path = m_folder / L"tool.exe";
    testutil::WriteFile(path, "x");
    EXPECT_EQ(ExecuteAsAdmin(path.c_str(), L"", FALSE, TRUE), TRUE);
    EXPECT_NE(log.Text().find(L"cannot wait"), std::wstring::npos) << log.Text();
}

TEST_F(FakeShell, ShellStartPassesItsArgumentsAndAsksForAHandleOnlyWhenKept)
{
    const HWND owner = ::GetDesktopWindow();
    const struct
    {
        const wchar_t* path;
        const wchar_t* params;
        const wchar_t* verb;
        int show;
        const wchar_t* folder;
        HWND owner;
        bool keep;
    } cases[] = {
        {L"C:\\T\\Bst\\helper.exe", L"uninstall", L"runas", SW_HIDE, L"C:\\T\\Bst", nullptr, false},
        {L"msiexec", L"/x \"C:\\p.msi\" /qn", nullptr, SW_HIDE, nullptr, nullptr, true},
        {L"C:\\T\\ZOvud.cmd", nullptr, nullptr, SW_SHOWNORMAL, L"C:\\T", owner, true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << std::string(c.path, c.path + wcslen(c.path)));
        g_shellCalls.clear();
        common::unique_handle process(::CreateEventW(nullptr, FALSE, FALSE, nullptr)); // replaced by the start
        EXPECT_TRUE(common::ShellStart(c.path, c.params, c.verb, c.show, c.folder, c.owner,
                                       c.keep ? &process : nullptr));
        ASSERT_EQ(g_shellCalls.size(), 1u);
        const ShellCall& call = g_shellCalls[0];
        EXPECT_EQ(call.cbSize, sizeof(SHELLEXECUTEINFOW));
        EXPECT_EQ(call.mask, c.keep ? static_cast<ULONG>(SEE_MASK_NOCLOSEPROCESS) : 0u);
        EXPECT_EQ(call.file, c.path);
        EXPECT_EQ(call.parameters, c.params ? c.params : L"(null)");
        EXPECT_EQ(call.verb, c.verb ? c.verb : L"(null)");
        EXPECT_EQ(call.directory, c.folder ? c.folder : L"(null)");
        EXPECT_EQ(call.show, c.show);
        EXPECT_EQ(call.owner, c.owner);
        if (c.keep) EXPECT_FALSE(process) << "the shell gave no handle, so none is kept";
    }

    // A failed start, and no file at all, answer false; the latter asks nothing.
    g_shellCalls.clear();
    g_shellResult = FALSE;
    common::unique_handle process;
    EXPECT_FALSE(common::ShellStart(L"C:\\T\\x.exe", nullptr, nullptr, SW_HIDE, nullptr, nullptr, &process));
    EXPECT_FALSE(common::ShellStart(L"", nullptr, nullptr, SW_HIDE, nullptr, nullptr, &process));
    EXPECT_FALSE(common::ShellStart(nullptr, nullptr, nullptr, SW_HIDE, nullptr, nullptr, nullptr));
    EXPECT_EQ(g_shellCalls.size(), 1u);
    EXPECT_FALSE(process);
}

// --- Quoting ----------------------------------------------------------------

TEST(QuoteArg, RoundTripsThroughCommandLineToArgv)
{
    const wchar_t* texts[] = {
        L"",
        L"plain",
        L"two words",
        L"C:\\Program Files\\Deskshell\\",
        L"C:\\Program Files\\Deskshell\\\\",
        L"say \"hi\"",
        L"\"",
        L"\\\"",
        L"a\\\\\"b",
        L"back\\slash\\inside",
        L"tab\tinside",
        L"  leading and trailing  ",
        L"trailing backslash \\",
        L"\x00c4rger \x00fc\x00f6 \x4e2d\x6587",
        L"\" --exit 3 \"",
    };
    for (const wchar_t* text : texts)
    {
        const std::wstring commandLine = L"prog.exe " + std::wstring(common::QuoteArg(text).GetString()) + L" next";
        int argc = 0;
        wchar_t** argv = ::CommandLineToArgvW(commandLine.c_str(), &argc);
        ASSERT_NE(argv, nullptr);
        ASSERT_EQ(argc, 3) << commandLine;
        EXPECT_EQ(std::wstring(argv[1]), text) << commandLine;
        EXPECT_EQ(std::wstring(argv[2]), L"next") << commandLine;
        ::LocalFree(argv);
    }
    EXPECT_EQ(common::QuoteArg(L""), L"\"\"");
    EXPECT_EQ(common::QuoteArg(nullptr), L"\"\"");
    EXPECT_EQ(common::QuoteArg(L"a\\b"), L"\"a\\b\"");
    EXPECT_EQ(common::QuoteArg(L"a\\"), L"\"a\\\\\"");
    EXPECT_EQ(common::QuoteArg(L"a\"b"), L"\"a\\\"b\"");
}

// --- End to end under Wine: "runas" starts without a prompt or elevation -----

class Launch : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The tool must find its own folder whatever the caller's is.
        wchar_t current[MAX_PATH] = {};
        ::GetCurrentDirectoryW(MAX_PATH, current);
        m_savedFolder = current;
        ASSERT_TRUE(::SetCurrentDirectoryW(m_folder.path().c_str()));
    }
    void TearDown() override { ::SetCurrentDirectoryW(m_savedFolder.c_str()); }

    testutil::TempFolder m_folder;
    proctest::ProcessList m_processes;
    std::wstring m_savedFolder;
};

TEST_F(Launch, ToolRunsInItsFolderWithQuotedArgumentsAndItsExitCode)
{
    const std::wstring record = m_folder / L"record.bin";
    const std::vector<std::wstring> args = {L"C:\\Program Files\\My Game\\", L"say \"hi\" \\\"", L"",
                                            L"--exit 9", L"trailing\\\\"};
    std::wstring params = L"--record " + std::wstring(common::QuoteArg(record.c_str()).GetString());
    for (const std::wstring& arg : args) params += L" " + std::wstring(common::QuoteArg(arg.c_str()).GetString());
    params += L" --exit 42";

    HANDLE process = m_processes.Own(ExecuteAsAdminEx(proctest::ToolPath().c_str(), params.c_str(), FALSE));
    ASSERT_NE(process, INVALID_HANDLE_VALUE);
    ASSERT_NE(process, nullptr);
    EXPECT_EQ(proctest::ExitCodeAfter(process, 20000), 42u);

    const std::vector<std::wstring> fields = proctest::ReadRecord(record);
    ASSERT_GE(fields.size(), 2u + 2u + args.size());
    std::wstring toolFolder = testutil::ProgramFolder();
    toolFolder.pop_back(); // the trailing backslash
    EXPECT_EQ(::lstrcmpiW(fields[0].c_str(), toolFolder.c_str()), 0) << fields[0];
    // --record <file>, then the arguments as given.
    EXPECT_EQ(fields[3], record);
    for (size_t i = 0; i < args.size(); ++i) EXPECT_EQ(fields[4 + i], args[i]) << i;
}

TEST_F(Launch, WaitsForTheProgramToEnd)
{
    const std::wstring record = m_folder / L"record.bin";
    const std::wstring params =
        L"--sleep 500 --record " + std::wstring(common::QuoteArg(record.c_str()).GetString());
    EXPECT_EQ(ExecuteAsAdmin(proctest::ToolPath().c_str(), params.c_str(), FALSE, TRUE), TRUE);
    // Written just before the tool ended.
    EXPECT_TRUE(testutil::Exists(record));
}

TEST_F(Launch, WaitStopsAtTheBoundAndLeavesTheProgramRunning)
{
    proctest::WarnCapture log;
    const std::wstring record = m_folder / L"record.bin";
    const std::wstring params =
        L"--record " + std::wstring(common::QuoteArg(record.c_str()).GetString()) + L" --sleep 30000";
    const DWORD start = ::GetTickCount();
    EXPECT_EQ(ExecuteAsAdmin(proctest::ToolPath().c_str(), params.c_str(), FALSE, TRUE, 300), TRUE);
    EXPECT_LT(::GetTickCount() - start, 15000u);

    const std::vector<std::wstring> fields = proctest::ReadRecord(record);
    ASSERT_GE(fields.size(), 2u);
    HANDLE process = m_processes.Adopt(static_cast<DWORD>(std::stoul(fields[1])));
    ASSERT_NE(process, nullptr);
    EXPECT_EQ(::WaitForSingleObject(process, 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "the tool was ended";

    const std::wstring text = log.Text();
    EXPECT_NE(text.find(L".CElevatedLaunch: " + proctest::ToolPath()), std::wstring::npos) << text;
    EXPECT_NE(text.find(L"300 ms"), std::wstring::npos) << text;
}

TEST_F(Launch, ShellStartRunsTheProgramInTheGivenFolderAndHandsOverItsProcess)
{
    // The program lies in a folder of its own; it runs in the test's folder.
    const std::wstring toolFolder = m_folder / L"tool";
    testutil::MakeDir(toolFolder);
    standins::ToolCopy tool = standins::ToolCopy::Recorder(toolFolder, L"helper.exe");
    ASSERT_TRUE(tool.Install());
    Json::Value scenario(Json::objectValue);
    scenario["exit"] = 7;
    tool.WriteScenario(scenario);

    common::unique_handle process;
    ASSERT_TRUE(common::ShellStart(tool.Path().c_str(), L"uninstall \"two words\"", nullptr, SW_HIDE,
                                   m_folder.path().c_str(), nullptr, &process));
    ASSERT_TRUE(process);
    EXPECT_EQ(proctest::ExitCodeAfter(process.get(), 20000), 7u);
    const std::vector<Json::Value> records = tool.Records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(standins::RecordArgs(records[0]), (std::vector<std::wstring>{L"uninstall", L"two words"}));
    std::wstring folder = m_folder.path();
    folder.pop_back();
    EXPECT_EQ(::lstrcmpiW(standins::RecordText(records[0], "cwd").c_str(), folder.c_str()), 0);
    EXPECT_EQ(standins::RecordText(records[0], "program"), L"helper.exe");
}

TEST_F(Launch, MissingProgramStartsNothing)
{
    const std::wstring missing = m_folder / L"missing.exe";
    EXPECT_EQ(ExecuteAsAdmin(missing.c_str(), L"", FALSE, TRUE), FALSE);
    EXPECT_EQ(ExecuteAsAdminEx(missing.c_str(), L"", FALSE), INVALID_HANDLE_VALUE);
}

// --- Waiting for the process behind a window ---------------------------------

std::wstring UniqueTitle()
{
    static int counter = 0;
    return L"proctool window " + std::to_wstring(::GetCurrentProcessId()) + L"." + std::to_wstring(++counter);
}

// Starts the tool with a titled message-only window that it keeps for `ms`.
HANDLE StartWindowTool(proctest::ProcessList& processes, const std::wstring& title, int ms)
{
    HANDLE process = processes.Start(L"\"" + proctest::ToolPath() + L"\" --window " +
                                     std::wstring(common::QuoteArg(title.c_str()).GetString()) + L" --sleep " +
                                     std::to_wstring(ms));
    const DWORD start = ::GetTickCount();
    while (!::FindWindowW(nullptr, title.c_str()) && ::GetTickCount() - start < 10000) ::Sleep(20);
    EXPECT_NE(::FindWindowW(nullptr, title.c_str()), nullptr) << "the tool's window did not appear";
    return process;
}

TEST(WaitWindowProcessExit, ReturnsWhenTheOwnerEndsOrAtTheBound)
{
    proctest::ProcessList processes;

    // No such window: at once.
    DWORD start = ::GetTickCount();
    WaitWindowProcessExit(UniqueTitle().c_str(), 20000);
    EXPECT_LT(::GetTickCount() - start, 2000u);

    // The owner ends within the bound.
    const std::wstring shortTitle = UniqueTitle();
    HANDLE shortLived = StartWindowTool(processes, shortTitle, 1500);
    // Found among the message-only windows, where a hub's window lies.
    const HWND window = common::FindWindowByTitle(shortTitle.c_str());
    EXPECT_NE(window, nullptr);
    EXPECT_EQ(window, ::FindWindowExW(HWND_MESSAGE, nullptr, nullptr, shortTitle.c_str()));
    start = ::GetTickCount();
    WaitWindowProcessExit(shortTitle.c_str(), 30000);
    EXPECT_LT(::GetTickCount() - start, 20000u);
    EXPECT_EQ(::WaitForSingleObject(shortLived, 0), static_cast<DWORD>(WAIT_OBJECT_0));

    // The owner outlives the bound.
    const std::wstring longTitle = UniqueTitle();
    HANDLE longLived = StartWindowTool(processes, longTitle, 30000);
    start = ::GetTickCount();
    WaitWindowProcessExit(longTitle.c_str(), 400);
    const DWORD elapsed = ::GetTickCount() - start;
    EXPECT_GE(elapsed, 350u);
    EXPECT_LT(elapsed, 5000u);
    EXPECT_EQ(::WaitForSingleObject(longLived, 0), static_cast<DWORD>(WAIT_TIMEOUT));

    WaitWindowProcessExit(nullptr, 20000);
    EXPECT_EQ(common::FindWindowByTitle(nullptr), nullptr);
}

} // namespace
