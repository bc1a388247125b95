// Games handed to the hub from outside: the drop folder (the prefix's own,
// emptied first) and command lines forwarded with WM_COPYDATA. The hub's DEBUG
// line of each command it runs tells which command got which arguments.
#include "gamedesk/gamedesk_settings.h"
#include "local_hub.h"

#include "atl/testing/script_host.h"
#include "common/drop_folder.h"
#include "common/shared_names.h"
#include "common/special_folders.h"
#include "platform/hubprobe/hubhost.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/FixtureTree.h"
#include "testsupport/LogCapture.h"
#include "testsupport/MessagePump.h"
#include "testsupport/RecordingWindow.h"
#include "testsupport/ShellLink.h"

#include <shlobj.h>

#include <atlconv.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

using gamedesk_test::LocalHub;
namespace fs = std::filesystem;

namespace
{

// The DEBUG line's text of every command the hub ran, as "WORD(param1, param2".
std::vector<std::wstring> Commands(const testsupport::LogCapture& log)
{
    std::vector<std::wstring> commands;
    for (const testsupport::LogRecord& r : log.Records())
    {
        const size_t start = r.message.find(L"[CAppMgr::RunCommand] ");
        const size_t end = r.message.rfind(L") -> 0x");
        if (start == std::wstring::npos || end == std::wstring::npos) continue;
        const size_t from = start + wcslen(L"[CAppMgr::RunCommand] ");
        commands.push_back(r.message.substr(from, end - from));
    }
    return commands;
}

void WriteFile(const fs::path& path, const std::string& bytes)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

std::wstring DropFolder()
{
    return std::wstring(common::DropFolderPath());
}

std::wstring Desktop()
{
    return std::wstring(GetSpecialFolder(CSIDL_DESKTOPDIRECTORY));
}

// A product tree whose hub has its folder, with the titles it looks for made
// this test's own. Only what the test puts into the drop folder is removed
// again: other tests' fixtures leave links there, and a walk that removes a
// whole tree follows them.
struct HubInTree
{
    HubInTree()
    {
        gamedesk::GamedeskTest().guestHubTitle = L"guest-" + std::to_wstring(::GetCurrentProcessId());
        gamedesk::GamedeskTest().playerTitle = L"player-" + std::to_wstring(::GetCurrentProcessId());
        fs::create_directories(DropFolder());
    }
    ~HubInTree()
    {
        std::error_code ec;
        for (const std::wstring& path : made) fs::remove(path, ec);
    }
    // Writes a file below the drop folder (and its folder), removed at the end.
    void Drop(const std::wstring& name, const std::string& bytes)
    {
        const fs::path path = fs::path(DropFolder()) / name;
        if (path.parent_path() != fs::path(DropFolder()) && !fs::exists(path.parent_path()))
            made.push_back(path.parent_path().wstring());
        WriteFile(path, bytes);
        made.insert(made.begin(), path.wstring());
    }
    HRESULT Init()
    {
        const HRESULT hr = local.SetProDir(tree.Program());
        return FAILED(hr) ? hr : local.Call(L"INIT");
    }
    std::wstring ConfigValue(const wchar_t* key) const
    {
        wchar_t value[300] = {};
        ::GetPrivateProfileStringW(names::kSectionSetting, key, L"<none>", value, 300,
                                   (tree.Program() + names::kConfigIniName).c_str());
        return value;
    }

    hubhost::ComApartment apartment;
    testsupport::FixtureTree tree;
    LocalHub local;
    std::vector<std::wstring> made; // files first, then their folders
};

// WM_COPYDATA with `bytes` of `text`, sent from another thread as a second
// start sends it; the hub's thread pumps meanwhile. The message's answer.
LRESULT SendCommandLine(HWND hub, const std::wstring& text, DWORD bytes)
{
    std::atomic<bool> done{false};
    LRESULT answer = -1;
    std::thread sender([&] {
        COPYDATASTRUCT data = {};
        data.cbData = bytes;
        data.lpData = const_cast<wchar_t*>(text.data());
        answer = ::SendMessageW(hub, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data));
        done = true;
    });
    testsupport::PumpUntil([&] { return done.load(); }, 20000);
    sender.join();
    testsupport::PumpFor(50); // the posted 1026
    return answer;
}

LRESULT SendCommandLine(HWND hub, const std::wstring& text)
{
    return SendCommandLine(hub, text, static_cast<DWORD>(text.size() * sizeof(wchar_t)));
}

} // namespace

TEST(DropFolder, EachKindIsConsumedOrLeftAndPreAddJsonIsReadOnce)
{
    HubInTree hub;
    ASSERT_EQ(hub.local.hr, S_OK);
    const std::wstring drop = DropFolder();
    const std::wstring desktop = Desktop();
    ASSERT_FALSE(drop.empty());
    ASSERT_FALSE(desktop.empty());
    struct Case
    {
        std::wstring file;    // below the drop folder
        std::wstring command; // the command it gives; empty: none
        bool stays;
    };
    const Case cases[] = {
        {L"12345.preid", L"CREATEITEMFROMID(12345, 0", false},
        {L"X.APK", L"CREATEITEMFROMAPK(" + drop + L"X.APK, 0", false},
        {L"sub\\777.PreId", L"CREATEITEMFROMID(777, 0", false},
        {L"com.example.game-----My Game.ico", L"", false},
        {L"a.txt", L"", true},
        {L"NoSeparator.ico", L"", true},
        {L"a b-----Blank.ico", L"", true},
        {L"com.x-----...ico", L"", true},
    };
    for (const Case& c : cases) hub.Drop(c.file, "bytes of " + std::string(CW2A(c.file.c_str())));
    const std::wstring link = desktop + L"\\My Game.lnk";
    WriteFile(link, "an older link");
    hub.tree.Write(L"ZynConfig.ini", "[Setting]\r\nPreAddJson=http://127.0.0.1:9/g.json\r\n");

    testsupport::LogCapture log;
    ASSERT_EQ(hub.Init(), S_OK);

    std::vector<std::wstring> expected;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(CW2A(c.file.c_str()));
        EXPECT_EQ(fs::exists(drop + c.file), c.stays);
        if (!c.command.empty()) expected.push_back(c.command);
    }
    expected.push_back(L"CREATEITEMFROMJSON(http://127.0.0.1:9/g.json, 0");
    std::vector<std::wstring> ran = Commands(log);
    std::sort(ran.begin(), ran.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(ran, expected);
    EXPECT_EQ(hub.ConfigValue(names::kKeyPreAddJson), L"");

    const testsupport::ShellLinkFields fields = testsupport::ReadShellLink(link);
    ASSERT_TRUE(fields.read);
    EXPECT_EQ(fields.target, hub.tree.Program() + L"Deskshell.exe");
    EXPECT_EQ(fields.arguments, L"-starttype desktop -h -rapk \"com.example.game\"");
    EXPECT_EQ(fields.icon, hub.tree.Root() + L"AppData\\ZynLnk\\com.example.game.ico");
    ::DeleteFileW(link.c_str());

    // Nothing left to take, and an empty PreAddJson runs nothing.
    testsupport::LogCapture again;
    ASSERT_EQ(hub.local.Call(L"INIT"), S_OK);
    EXPECT_TRUE(Commands(again).empty());
    EXPECT_EQ(hub.ConfigValue(names::kKeyPreAddJson), L"");
}

// Any process may ask for a rescan after filling the folder.
TEST(DropFolder, RescanMessageFromAnotherProcess)
{
    HubInTree hub;
    ASSERT_EQ(hub.local.hr, S_OK);
    ASSERT_EQ(hub.Init(), S_OK);
    const std::wstring marker = DropFolder() + L"4242.preid";
    hub.Drop(L"4242.preid", "");
    testsupport::LogCapture log;

    testsupport::ChildProcess probe;
    const std::wstring args[] = {L"send", names::kGameLibraryWindowTitle,
                                 std::to_wstring(WM_RESCAN_DROP_FOLDER), L"0", L"0"};
    ASSERT_TRUE(probe.Start(atl_testing::ProgramFolder() + L"hubprobe.exe", args));
    EXPECT_TRUE(testsupport::PumpUntil([&] { return !probe.Running(); }, 20000));
    EXPECT_EQ(probe.ExitCode(), 0u);
    EXPECT_FALSE(fs::exists(marker));
    EXPECT_EQ(Commands(log), std::vector<std::wstring>{L"CREATEITEMFROMID(4242, 0"});
}

// Each forwarded command line gives at most one command; targets from links
// and pages are checked by kind before anything opens them.
TEST(CommandLine, ForwardedTargetsByKind)
{
    HubInTree hub;
    ASSERT_EQ(hub.local.hr, S_OK);
    ASSERT_EQ(hub.Init(), S_OK);
    const HWND window = hub.local.hub->HubWindow();
    ASSERT_TRUE(window);
    const std::wstring apk = hub.tree.Root() + L"a game.apk";
    WriteFile(apk, "not really an apk");
    // The player: 1026 brings it to the front.
    testsupport::RecordingWindow player(gamedesk::GamedeskTest().playerTitle);

    struct Case
    {
        std::wstring line;
        std::wstring command; // empty: none
        bool activates;       // 1026 to the player
    };
    const Case cases[] = {
        {L"Deskshell.exe rozuv:12345", L"CREATEITEMFROMID(12345, 1", true},
        {L"Deskshell.exe \"rozuv:com.example.game\"", L"STARTGAME(com.example.game, ", true},
        {L"x -rapk http://127.0.0.1:9/g.json", L"CREATEITEMFROMJSON(http://127.0.0.1:9/g.json, 1", true},
        {L"x -RAPK https://127.0.0.1:9/a.apk", L"CREATEITEMFROMURL(https://127.0.0.1:9/a.apk, 1", true},
        {L"x -rapk \"" + apk + L"\"", L"CREATEITEMFROMAPK(" + apk + L", 1", true},
        {L"x -LApk \"" + apk + L"\"", L"CREATEITEMFROMAPK(" + apk + L", 0", false},
        {L"x -rapk 777 -rapk 888", L"CREATEITEMFROMID(888, 1", true},
        // The flag stays and the later target wins; 123 is no local path.
        {L"x -lapk a.apk -rapk 123", L"", false},
        {L"x -rapk", L"", false},
        {L"x -rapk \\\\host\\share\\a.apk", L"", true},
        {L"x -lapk \\\\?\\C:\\a.apk", L"", false},
        {L"x -lapk a.apk", L"", false},
        {L"x -rapk file:///C:/g.json", L"", true},
        {L"x -rapk C:\\g.json", L"", true},
        {L"x -rapk ftp://127.0.0.1/a.apk", L"", true},
        {L"x -rapk ..", L"", true},
        {L"x -rapk con.x", L"", true},
        {L"x -rapk C:\\missing\\a.apk", L"", true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(CW2A(c.line.c_str()));
        testsupport::LogCapture log;
        player.posted.clear();
        EXPECT_EQ(SendCommandLine(window, c.line), 0);
        EXPECT_EQ(Commands(log), c.command.empty() ? std::vector<std::wstring>{}
                                                   : std::vector<std::wstring>{c.command});
        ASSERT_EQ(player.posted.size(), c.activates ? 1u : 0u);
        if (c.activates) EXPECT_EQ(player.posted[0].message, static_cast<UINT>(WM_ACTIVATE_MAIN_WND));
    }

    // An odd byte count drops the last byte; a line that cannot be split
    // answers 1.
    testsupport::LogCapture log;
    const std::wstring line = L"x rozuv:123456";
    EXPECT_EQ(SendCommandLine(window, line, static_cast<DWORD>(line.size() * sizeof(wchar_t) - 1)), 0);
    EXPECT_EQ(Commands(log), std::vector<std::wstring>{L"CREATEITEMFROMID(12345, 1"});
    EXPECT_EQ(SendCommandLine(window, line, 0), 1);
    EXPECT_EQ(Commands(log).size(), 1u);
}
