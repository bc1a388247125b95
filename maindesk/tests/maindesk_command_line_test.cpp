// The main hub's command line, one table through both doors: the host's own
// line (hubprobe in a fixture tree, the switches after "--", parsed once INIT
// and ONINITSUCCEEDED are in) and a second start's WM_COPYDATA from another
// process (hubprobe copydata at the hub of this process). The show flag's
// switches are read by INIT alone.
#include "local_hub.h"
#include "maindesk_test_util.h"

#include "common/handles.h"
#include "testsupport/Polling.h"
#include "testsupport/StatTestServer.h"

#include <atlconv.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

using maindesk_test::Built;
using maindesk_test::FixtureTree;
using maindesk_test::HubTree;
using maindesk_test::LocalHub;
using maindesk_test::ProbeWhilePumping;
using maindesk_test::ScopedHubSettings;

namespace
{

struct LineCase
{
    const wchar_t* line;
    bool player;                      // Gamepane.exe beside the host program
    std::vector<std::wstring> events; // "Name p1 p2"
    std::vector<std::wstring> hooks;  // "Hook arg,arg"
    bool makesAppData;
};

const LineCase kLineCases[] = {
    {L"-s", false, {L"ShowModule VT_EMPTY VT_EMPTY"}, {}, false},
    {L"-exit", false, {L"Quit VT_EMPTY VT_EMPTY"}, {}, false},
    {L"-EXIT", false, {L"Quit VT_EMPTY VT_EMPTY"}, {}, false},
    {L"-s -exit", false, {L"ShowModule VT_EMPTY VT_EMPTY", L"Quit VT_EMPTY VT_EMPTY"}, {}, false},
    // Quit ends the walk's work: the start target is not registered.
    {L"-exit -startapp C:\\g\\q.apk -startapptype 1", false, {L"Quit VT_EMPTY VT_EMPTY"}, {}, false},
    {L"-apk C:\\g\\p.apk", true, {}, {L"AddApp C:\\g\\p.apk,0"}, false},
    // Without the player program the main UI is told to hide.
    {L"-apk C:\\g\\p.apk", false, {L"Hide VT_I4:2 VT_EMPTY"}, {}, false},
    {L"-APK C:\\g\\p.apk", true, {}, {}, false},
    {L"-apk", true, {}, {}, false},
    {L"-startapp \"C:\\my games\\p.apk\" -startapptype 1", false, {}, {L"RegisterLocalApk C:\\my games\\p.apk"}, true},
    {L"-STARTAPPTYPE 1 -StartApp C:\\g\\p.apk", false, {}, {L"RegisterLocalApk C:\\g\\p.apk"}, true},
    {L"-startapp C:\\g\\p.apk -startapptype 2", false, {}, {}, false},
    {L"-startapptype 1 -startapp", false, {}, {L"RegisterLocalApk "}, true},
    {L"-uninstallapp -s", false, {}, {}, false},
    {L"-h -ha -rapk x", false, {}, {}, false},
};

std::string Narrow(const std::wstring& text)
{
    return std::string(CW2A(text.c_str(), CP_UTF8));
}

// The events that hubprobe printed after the line of `afterCall`, as "Name p1 p2".
std::vector<std::wstring> EventsAfter(const std::string& output, const std::string& afterCall)
{
    std::vector<std::wstring> events;
    const size_t from = output.find("call " + afterCall + " ->");
    if (from == std::string::npos) return events;
    std::istringstream lines(output.substr(from));
    std::string line;
    while (std::getline(lines, line))
    {
        if (line.rfind("event ", 0) != 0) continue;
        // event NAME p1=X p2=Y thread=owner
        std::istringstream parts(line.substr(6));
        std::string name, p1, p2;
        parts >> name >> p1 >> p2;
        const std::string text = name + " " + p1.substr(3) + " " + p2.substr(3);
        events.push_back(std::wstring(CA2W(text.c_str(), CP_UTF8)));
    }
    return events;
}

// The hook calls a recorder wrote (test setting hookLog), as "Hook arg,arg".
std::vector<std::wstring> HookCalls(const std::wstring& path)
{
    std::vector<std::wstring> calls;
    std::ifstream in{std::filesystem::path(path)};
    std::string line;
    while (std::getline(in, line))
    {
        // {"args":["a","b"],"hook":"Name"}
        const size_t hook = line.find("\"hook\":\"");
        const size_t args = line.find("\"args\":[");
        if (hook == std::string::npos || args == std::string::npos) continue;
        const std::string name = line.substr(hook + 8, line.find('"', hook + 8) - hook - 8);
        std::string list = line.substr(args + 8, line.find(']', args) - args - 8);
        std::string joined;
        for (size_t at = 0; (at = list.find('"', at)) != std::string::npos;)
        {
            const size_t end = list.find('"', at + 1);
            std::string arg = list.substr(at + 1, end - at - 1);
            for (size_t b = 0; (b = arg.find("\\\\", b)) != std::string::npos; ++b) arg.erase(b, 1);
            joined += (joined.empty() ? "" : ",") + arg;
            at = end + 1;
        }
        calls.push_back(std::wstring(CA2W((name + " " + joined).c_str(), CP_UTF8)));
    }
    return calls;
}

bool IsFolder(const std::wstring& path)
{
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// A tree with hubprobe, the hub library and a configuration without statistics.
void MakeProbeTree(const FixtureTree& tree, bool player)
{
    tree.Copy(Built(L"hubprobe.exe"));
    maindesk_test::CopyMaindesk(tree);
    tree.Write(L"ZynConfig.ini", "[Setting]\r\nstat=0\r\nShowType=1\r\n");
    if (player) tree.Write(L"Gamepane.exe", "");
}

// A bound for a loaded machine: some cases run INIT four times in one probe.
atl_testing::ProcessResult Probe(const FixtureTree& tree, const std::wstring& steps)
{
    return atl_testing::RunProcess(maindesk_test::Quote(tree.Program() + L"hubprobe.exe") + L" Maindesk.dll " +
                                       maindesk_test::kClsidText + L" " + steps,
                                   tree.Program(), 60000);
}

} // namespace

TEST(MaindeskCommandLine, HostsOwnLineOnceInitAndOnInitSucceededAreIn)
{
    for (const LineCase& c : kLineCases)
    {
        SCOPED_TRACE(Narrow(c.line));
        FixtureTree tree(L"maindesk line");
        MakeProbeTree(tree, c.player);
        const std::wstring hooks = tree.Program() + L"hooks.jsonl";
        ScopedHubSettings settings(L"hookLog=" + hooks);
        const atl_testing::ProcessResult r =
            Probe(tree, std::wstring(L"call init call oninitsucceeded pump 100 -- ") + c.line);
        ASSERT_TRUE(r.finished) << r.output;
        EXPECT_EQ(r.exitCode, 0u) << r.output;
        ASSERT_NE(r.output.find("call oninitsucceeded -> 0x00000000"), std::string::npos) << r.output;
        EXPECT_EQ(EventsAfter(r.output, "oninitsucceeded"), c.events) << r.output;
        EXPECT_EQ(HookCalls(hooks), c.hooks);
    }
}

TEST(MaindeskCommandLine, ForwardedBySecondStartThroughCopyData)
{
    hubhost::ComApartment apartment;
    HubTree tree("[Setting]\r\nShowType=1\r\n");
    LocalHub local;
    ASSERT_EQ(local.hr, S_OK);
    std::vector<std::wstring> hooks;
    local.hub->Hooks().addApp = [&](const CStringW& target, int flag) {
        hooks.push_back(L"AddApp " + std::wstring(target) + L"," + std::to_wstring(flag));
    };
    local.hub->Hooks().registerLocalApk = [&](const CStringW& path) {
        hooks.push_back(L"RegisterLocalApk " + std::wstring(path));
    };
    ASSERT_EQ(local.Call(L"init"), S_OK);
    const std::wstring title = maindesk::MaindeskTest().mainTitle;
    const std::wstring appData = tree.tree.Root() + L"AppData";
    const std::wstring player = tree.tree.Program() + L"Gamepane.exe";
    const auto send = [&](const std::wstring& text, const wchar_t* dwData = nullptr) {
        std::vector<std::wstring> args = {L"copydata", title, text};
        if (dwData) args.push_back(dwData);
        return ProbeWhilePumping(args.data(), args.size());
    };

    for (const LineCase& c : kLineCases)
    {
        SCOPED_TRACE(Narrow(c.line));
        if (c.player)
            tree.tree.Write(L"Gamepane.exe", "");
        else
            ::DeleteFileW(player.c_str());
        ::RemoveDirectoryW(appData.c_str());
        local.sink.Clear();
        hooks.clear();
        // The forwarded line begins with the program, as a second start sends it.
        ASSERT_EQ(send(L"\"C:\\Deskshell\\Program\\Deskshell.exe\" " + std::wstring(c.line)), 0u);
        EXPECT_EQ(local.sink.Lines(), c.events);
        EXPECT_EQ(hooks, c.hooks);
        EXPECT_EQ(IsFolder(appData), c.makesAppData);
    }

    // Another dwData and an empty text do nothing.
    local.sink.Clear();
    EXPECT_EQ(send(L"x -s", L"1"), 0u);
    EXPECT_EQ(send(L""), 0u);
    EXPECT_TRUE(local.sink.events.empty());
}

TEST(MaindeskCommandLine, CopyDataReadsExactlyItsLength)
{
    hubhost::ComApartment apartment;
    HubTree tree;
    LocalHub local;
    ASSERT_EQ(local.hr, S_OK);
    const HWND window = local.hub->HubWindow();
    const wchar_t text[] = L"x -s -exit";
    const struct
    {
        ULONG_PTR dwData;
        DWORD cbData;
        const void* data;
        std::vector<std::wstring> events;
    } cases[] = {
        {0, 8, text, {L"ShowModule VT_EMPTY VT_EMPTY"}}, // "x -s": the rest is not read
        {0, 9, text, {L"ShowModule VT_EMPTY VT_EMPTY"}}, // an odd byte counts for nothing
        {0, sizeof(text) - sizeof(wchar_t), text, {L"ShowModule VT_EMPTY VT_EMPTY", L"Quit VT_EMPTY VT_EMPTY"}},
        {1, sizeof(text), text, {}},
        {static_cast<ULONG_PTR>(-1), sizeof(text), text, {}},
        {0, 8, nullptr, {}},
        {0, 0, nullptr, {}},
        // Longer than any command line: not read at all.
        {0, 2 * 32768, text, {}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.dwData << " " << c.cbData);
        local.sink.Clear();
        COPYDATASTRUCT data = {c.dwData, c.cbData, const_cast<void*>(c.data)};
        EXPECT_EQ(::SendMessageW(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data)), 0);
        EXPECT_EQ(local.sink.Lines(), c.events);
    }
    EXPECT_EQ(::SendMessageW(window, WM_COPYDATA, 0, 0), 0);
}

TEST(MaindeskInit, ShowFlagTableOverShowTypeAndSwitches)
{
    testsupport::StatTestServer server;
    ASSERT_TRUE(server.Start());
    // [Setting] stat=0: with reporting off not even the start (2004) is sent.
    ScopedHubSettings settings(L"stat=127.0.0.1:" + std::to_wstring(server.Port()));
    const struct
    {
        const wchar_t* switches;
        // For ShowType missing, 0, 1 and 2: the Hide/ShowModule events of INIT.
        std::vector<std::wstring> events[4];
    } cases[] = {
        {L"", {{L"ShowModule"}, {L"Hide", L"Hide"}, {L"ShowModule"}, {L"Hide", L"ShowModule"}}},
        {L"-h", {{L"Hide"}, {L"Hide", L"Hide"}, {L"Hide"}, {L"Hide", L"Hide"}}},
        {L"-ha", {{L"Hide", L"Hide"}, {L"Hide", L"Hide"}, {L"Hide", L"Hide"}, {L"Hide", L"Hide"}}},
        {L"-HA", {{L"ShowModule"}, {L"Hide", L"Hide"}, {L"ShowModule"}, {L"Hide", L"ShowModule"}}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(Narrow(c.switches));
        FixtureTree tree;
        MakeProbeTree(tree, false);
        tree.Write(L"ZynConfig.ini", "[Setting]\r\nstat=0\r\n");
        // ShowType missing, then 0, 1 and 2: each INIT reads it anew.
        const atl_testing::ProcessResult r = Probe(
            tree, std::wstring(L"call init call setconfig s:ShowType s:0 call init call setconfig s:ShowType s:1 "
                               L"call init call setconfig s:ShowType s:2 call init -- ") +
                      c.switches);
        ASSERT_TRUE(r.finished) << r.output;
        EXPECT_EQ(r.exitCode, 0u) << r.output;
        std::vector<std::wstring> got[4];
        int init = 0;
        std::istringstream lines(r.output);
        for (std::string line; std::getline(lines, line) && init < 4;)
        {
            if (line.rfind("call init ->", 0) == 0) ++init;
            for (const char* name : {"Hide", "ShowModule"})
                if (line.rfind(std::string("event ") + name + " p1=VT_EMPTY p2=VT_EMPTY", 0) == 0)
                    got[init].push_back(std::wstring(CA2W(name)));
        }
        for (int i = 0; i < 4; ++i) EXPECT_EQ(got[i], c.events[i]) << "ShowType case " << i << "\n" << r.output;
    }
    EXPECT_TRUE(server.Queries().empty());
}

TEST(MaindeskInit, ProductNamesWithoutTestSettings)
{
    // Under the ctest resource lock deskshell_real_bus_names: the hub joins the
    // product's bus and sets the product's order event.
    FixtureTree tree;
    MakeProbeTree(tree, false);
    const std::wstring process = maindesk_test::ProcessTestSettings();
    ::SetEnvironmentVariableW(maindesk::kTestSettingsVariable, nullptr);
    const std::wstring args[] = {tree.Program() + L"Maindesk.dll", maindesk_test::kClsidText, L"call", L"init",
                                 L"pump", L"2000"};
    testsupport::ChildProcess probe;
    const bool started = probe.Start(tree.Program() + L"hubprobe.exe", args);
    ::SetEnvironmentVariableW(maindesk::kTestSettingsVariable, process.c_str());
    ASSERT_TRUE(started);
    // The probe ends on its own, releasing the hub (and its hot key).
    auto ended = common::scope_exit([&] { probe.Wait(30000); });
    // The title comes at step 17, the order event at step 19.
    common::unique_handle ready;
    EXPECT_TRUE(testsupport::WaitUntil(
        [&] {
            if (!ready) ready.reset(::OpenEventW(SYNCHRONIZE, FALSE, L"EVENTORDER_EVENTID_12288"));
            return ready && ::WaitForSingleObject(ready.get(), 0) == WAIT_OBJECT_0;
        },
        15000));
    EXPECT_NE(hub::FindHubWindow(names::kMainHubWindowTitle), nullptr);
    EXPECT_TRUE(probe.Wait(30000));
    EXPECT_EQ(probe.ExitCode(), 0u);
}
