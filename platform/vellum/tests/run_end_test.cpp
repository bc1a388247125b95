// How a run ends, what it leaves behind, PreTranslateMessage before dispatch,
// and the skin window as other processes and the main hub see it.
#include <atlbase.h>

#include <atomic>
#include <thread>

#include "common/com_init.h"
#include "common/hub/tests/testhub_fixture.h"
#include "common/shared_names.h"
#include "platform/vellum/tests/vellum_test_util.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/Polling.h"

using vellum_test::Outcome;
using vellum_test::RunSkin;
using vellum_test::WithHubIds;

namespace
{
// Every row's hub: created, titled (so its window can be looked for) and advised.
const wchar_t kWithHub[] = LR"(
    var hub = host.create("testhub.dll", "$MAIN", "hub");
    host.call(hub, "TITLE");
    host.advise(hub, function (name) { if (name == "Fired") throw new Error("from the handler"); });
)";
} // namespace

TEST(VellumRun, EachWayOfEndingWritesOneLastRecordAndLeavesNothingBehind)
{
    common::ScopedComInit apartment;
    struct Case
    {
        const char* what;
        const wchar_t* script;
        const char* last;
        bool succeeds = false;
        const char* error = nullptr; // the record before the last one begins so
        std::function<void(HWND)> beforeRun = nullptr;
        DWORD timeoutMs = 60000;
    };
    const Case cases[] = {
        {"quit(0)", L"host.quit(0); host.log('after');", "end quit 0", true},
        {"quit(3)", L"host.quit(3);", "end quit 3"},
        {"fail", L"host.fail('x');", "end fail x"},
        {"throw in global code", L"throw new Error('global');", "end error", false, "error 5:1 0x"},
        {"throw in an event handler", L"try { host.call(hub, 'FIRE'); } catch (e) { host.log('threw'); }",
         "end error", false, "error 4:"},
        {"parse error", L"host.log('ran'); var = ;", "end error", false, "error "},
        {"WM_CLOSE from another thread", L"host.log('running');", "end window", false, nullptr,
         [](HWND window) { std::thread([window] { ::PostMessageW(window, WM_CLOSE, 0, 0); }).join(); }},
        {"WM_QUIT on the thread", L"host.log('running');", "end wm_quit", false, nullptr,
         [](HWND) { ::PostQuitMessage(0); }},
        {"the watchdog", L"host.wait(100000);", "end timeout", false, nullptr, nullptr, 2000},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        vellum_test::Options options;
        options.script = WithHubIds(kWithHub + std::wstring(c.script));
        options.baseFolder = vellum_test::Binaries();
        options.beforeRun = c.beforeRun;
        options.timeoutMs = c.timeoutMs;
        const Outcome run = RunSkin(options);
        EXPECT_EQ(run.result, 0);
        EXPECT_EQ(run.run == S_OK, c.succeeds) << std::hex << run.run;
        EXPECT_TRUE(FAILED(run.run) || c.succeeds);
        EXPECT_EQ(run.Last(), c.last) << run.Text();
        EXPECT_EQ(run.Count("end "), 1u);
        EXPECT_FALSE(run.Has("log after"));
        EXPECT_FALSE(run.Has("log threw"));
        if (c.error)
        {
            ASSERT_GE(run.lines.size(), 2u);
            EXPECT_EQ(run.lines[run.lines.size() - 2].compare(0, strlen(c.error), c.error), 0) << run.Text();
        }
        if (std::string(c.what) == "parse error")
        {
            EXPECT_FALSE(run.Has("log ran")) << run.Text();
        }
        if (c.timeoutMs == 2000)
        {
            EXPECT_LT(run.runMs, 4000u);
        }
        vellum_test::ExpectCleanedUp();
    }
}

TEST(VellumRun, PreTranslateMessageDecidesWhatIsDispatched)
{
    common::ScopedComInit apartment;
    const struct
    {
        const char* what;
        const wchar_t* clsid;
        bool firstDispatched;
    } cases[] = {
        {"main-like hub: 1 for WM_APP+1", L"$MAIN", false},
        {"uninstall-like hub: result untouched", L"$UNINSTALL", true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        HWND skin = nullptr;
        vellum_test::Options options;
        options.baseFolder = vellum_test::Binaries();
        options.script = WithHubIds(L"var hub = host.create('testhub.dll', '" + std::wstring(c.clsid) + LR"(', 'hub');
            host.wait(200);
            host.log('last ' + host.call(hub, 'LASTMSG'));
            host.quit(0);)");
        options.beforeRun = [&skin](HWND window) {
            skin = window;
            ::PostMessageW(window, WM_APP + 1, 0x11, 0x22);
            ::PostMessageW(window, WM_APP + 2, 0x33, 0x44);
        };
        const Outcome run = RunSkin(options);
        ASSERT_NE(skin, nullptr);
        EXPECT_EQ(run.Has("window 0x8001 0x11 0x22"), c.firstDispatched) << run.Text();
        EXPECT_EQ(run.Count("window 0x8002 0x33 0x44"), 1u);
        char last[64];
        snprintf(last, sizeof(last), "log last %llx|8002|33|44",
                 static_cast<unsigned long long>(reinterpret_cast<UINT_PTR>(skin)));
        EXPECT_TRUE(run.Has(last)) << last << "\n" << run.Text();
        EXPECT_EQ(run.Last(), "end quit 0");
        vellum_test::ExpectCleanedUp();
    }
}

// The main UI's window: another process finds it by class and title, it stays
// hidden, and the main hub (in this process) can let it accept dropped files.
TEST(VellumRun, TheSkinWindowIsFoundHiddenAndCanAcceptDroppedFiles)
{
    common::ScopedComInit apartment;
    testutil::TempFolder temp;
    vellum_test::Options options;
    options.package = vellum_test::MakeFolderPackage(
        temp.path(), R"(<skin><window title="Tavoli"/><script src="main.js"/></skin>)",
        {{"main.js", "host.log('running'); host.wait(30000);"}});
    options.layout = L"skin.xml";
    std::atomic<DWORD> childExit{STILL_ACTIVE};
    std::atomic<bool> visible{true}, accepts{false};
    std::thread helper;
    options.beforeRun = [&](HWND window) {
        helper = std::thread([&, window] {
            // Once the run pumps (the window sees its messages), look from outside.
            testsupport::WaitUntil(
                [window] { return ::SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_BLOCK, 100, nullptr) != 0; },
                10000);
            testsupport::ChildProcess child;
            vellum_test::ScopedEnv mode(L"VELLUM_TEST_CHILD", std::to_wstring(::GetCurrentProcessId()));
            wchar_t self[MAX_PATH] = {};
            ::GetModuleFileNameW(nullptr, self, MAX_PATH);
            const std::wstring args[] = {L"--gtest_filter=VellumChild.FindsTheMainUiWindow"};
            if (child.Start(self, args) && child.Wait(60000)) childExit = child.ExitCode();
            visible = ::IsWindowVisible(window) != FALSE;
            ::DragAcceptFiles(window, TRUE);
            accepts = (::GetWindowLongW(window, GWL_EXSTYLE) & WS_EX_ACCEPTFILES) != 0;
            ::PostMessageW(window, WM_CLOSE, 0, 0);
        });
    };
    const Outcome run = RunSkin(options);
    if (helper.joinable()) helper.join();
    EXPECT_EQ(childExit.load(), 0u);
    EXPECT_FALSE(visible.load());
    EXPECT_TRUE(accepts.load());
    EXPECT_TRUE(run.Has("log running")) << run.Text();
    EXPECT_EQ(run.Last(), "end window");
    vellum_test::ExpectCleanedUp();
}

TEST(VellumChild, FindsTheMainUiWindow)
{
    wchar_t parent[16] = {};
    if (!::GetEnvironmentVariableW(L"VELLUM_TEST_CHILD", parent, 16) || std::wstring(parent) == L"run")
        GTEST_SKIP() << "runs as the child of a test";
    HWND window = ::FindWindowW(names::kVellumWindowClass, names::kMainUiWindowTitle);
    ASSERT_NE(window, nullptr);
    DWORD owner = 0;
    ::GetWindowThreadProcessId(window, &owner);
    EXPECT_EQ(std::to_wstring(owner), parent);
    EXPECT_FALSE(::IsWindowVisible(window));
}
