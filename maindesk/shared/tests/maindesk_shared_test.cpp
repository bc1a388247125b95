// The shared commands and setting readers in the test's own process, over a
// context that points at a fixture tree (so nothing depends on the test
// program's own folder): the configuration file, the registry, the setting
// readers, the BlueStacks helper launch and the main window commands.
#include "maindesk/shared/shared_commands.h"
#if defined(DESKSHELL_HUB_TEST_HOOKS)
#include "maindesk/shared/test_hooks.h"
#endif

#include "common/handles.h"
#include "common/tests/test_util.h"
#include "maindesk/tests/maindesk_test_util.h"
#include "platform/tool_standins/testkit/standin_kit.h"
#include "platform/vbox_com/model/journal.h"

#include <atlconv.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using maindesk::CommandContext;
using maindesk_test::FixtureTree;
using maindesk_test::Missing;

namespace
{

CommandContext TreeContext(const FixtureTree& tree)
{
    CommandContext context;
    context.hostPath = (tree.Program() + L"hubprobe.exe").c_str();
    context.configPath = (tree.Program() + L"ZynConfig.ini").c_str();
    return context;
}

std::string Narrow(const std::wstring& text)
{
    return std::string(CW2A(text.c_str(), CP_UTF8));
}

// --- The configuration file -------------------------------------------------

TEST(SharedConfig, ReadsEachSectionWithItsDefaultCutsLongValuesAndRefusesOtherTypes)
{
    FixtureTree tree;
    tree.Write(L"ZynConfig.ini", "[Setting]\r\nkey=setting value\r\nlong=" + std::string(300, 'v') +
                                     "\r\n[QVView]\r\nkey=qv value\r\n[Selector]\r\nkey=selector value\r\n");
    const CommandContext context = TreeContext(tree);
    const CComVariant text(L"key"), other(L"Default 1.0"), number(7);
    const struct
    {
        const char* what;
        const wchar_t* section;
        CComVariant key, fallback;
        bool wantResult;
        HRESULT hr;
        std::wstring value;
    } cases[] = {
        {"[Setting]", names::kSectionSetting, text, other, true, S_OK, L"setting value"},
        {"[QVView]", names::kSectionQvView, text, other, true, S_OK, L"qv value"},
        {"[Selector]", names::kSectionSelector, text, other, true, S_OK, L"selector value"},
        {"missing key", names::kSectionSetting, CComVariant(L"nokey"), other, true, S_OK, L"Default 1.0"},
        {"missing key, empty default", names::kSectionSelector, CComVariant(L"nokey"), CComVariant(L""), true, S_OK,
         L""},
        {"300 characters", names::kSectionSetting, CComVariant(L"long"), other, true, S_OK, std::wstring(259, L'v')},
        {"number as key", names::kSectionSetting, number, other, true, E_INVALIDARG, L"untouched"},
        {"number as default", names::kSectionSetting, text, number, true, E_INVALIDARG, L"untouched"},
        {"no default", names::kSectionSetting, text, CComVariant(), true, E_INVALIDARG, L"untouched"},
        {"no result wanted", names::kSectionSetting, text, other, false, E_INVALIDARG, L"untouched"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        CComVariant result(L"untouched");
        EXPECT_EQ(maindesk::GetConfig(context, c.section, c.key, c.fallback, c.wantResult ? &result : nullptr), c.hr);
        ASSERT_EQ(result.vt, VT_BSTR);
        EXPECT_EQ(std::wstring(result.bstrVal, ::SysStringLen(result.bstrVal)), c.value);
    }
}

TEST(SharedConfig, SetConfigWritesPlainValuesAndNothingThatWouldAddLines)
{
    FixtureTree tree;
    const std::string original = "[Setting]\r\nChannel=web\r\n[Selector]\r\nmgrtype=0\r\n";
    tree.Write(L"ZynConfig.ini", original);
    const CommandContext context = TreeContext(tree);
    const std::wstring file = tree.Program() + L"ZynConfig.ini";

    // Refused by the writer: the command still answers S_OK and the file keeps every byte.
    const struct
    {
        const wchar_t* key;
        const wchar_t* value;
    } refused[] = {
        {L"Channel", L"abc\r\n[Selector]\r\nmgrtype=1"},
        {L"Channel", L"abc\nmgrtype=1"},
        {L"a=b", L"c"},
        {L"[Selector]", L"x"},
        {L"", L"x"},
    };
    for (const auto& c : refused)
    {
        SCOPED_TRACE(Narrow(c.key) + " = " + Narrow(c.value));
        EXPECT_EQ(maindesk::SetConfig(context, CComVariant(c.key), CComVariant(c.value), nullptr), S_OK);
        EXPECT_EQ(testutil::ReadFile(file), original);
    }
    CComBSTR withNul(5, L"ab\0cd");
    EXPECT_EQ(maindesk::SetConfig(context, CComVariant(L"Channel"), CComVariant(withNul), nullptr), S_OK);
    EXPECT_EQ(testutil::ReadFile(file), original);

    // Other types: E_INVALIDARG, nothing written.
    EXPECT_EQ(maindesk::SetConfig(context, CComVariant(1), CComVariant(L"x"), nullptr), E_INVALIDARG);
    EXPECT_EQ(maindesk::SetConfig(context, CComVariant(L"Channel"), Missing(), nullptr), E_INVALIDARG);
    EXPECT_EQ(testutil::ReadFile(file), original);

    // A plain value round-trips, in [Setting] only.
    EXPECT_EQ(maindesk::SetConfig(context, CComVariant(L"Channel"), CComVariant(L"store 2"), nullptr), S_OK);
    EXPECT_EQ(maindesk::SetConfig(context, CComVariant(L"mgrtype"), CComVariant(L"5"), nullptr), S_OK);
    CComVariant result;
    ASSERT_EQ(maindesk::GetConfig(context, names::kSectionSetting, CComVariant(L"Channel"), CComVariant(L"d"), &result),
              S_OK);
    EXPECT_STREQ(result.bstrVal, L"store 2");
    ASSERT_EQ(maindesk::GetConfig(context, names::kSectionSelector, CComVariant(L"mgrtype"), CComVariant(L"d"),
                                  &result),
              S_OK);
    EXPECT_STREQ(result.bstrVal, L"0");
}

// --- The setting readers ----------------------------------------------------

TEST(SharedSettings, ReadersReadTheFileAnewAtEveryCall)
{
    FixtureTree tree;
    CommandContext context = TreeContext(tree);
    const struct
    {
        const char* config; // ZynConfig.ini, null for none
        const wchar_t* commandLine;
        int mgrType, expressType, showType;
        bool bundlingFirstRun;
    } cases[] = {
        {nullptr, L"hubprobe.exe", 0, 0, 1, false},
        {"[Selector]\r\nmgrtype=1\r\nExpress=1\r\n[Setting]\r\nShowType=3\r\n", L"hubprobe.exe -s", 1, 1, 3, false},
        {"[Selector]\r\nmgrtype=2x\r\nExpress=text\r\n", L"hubprobe.exe -ha", 2, 0, 0, false},
        {"[Setting]\r\nShowType=3\r\n", L"\"C:\\A B\\hubprobe.exe\" -x -ha", 0, 0, 0, false},
        {"[Setting]\r\nShowType=3\r\n", L"hubprobe.exe -HA", 0, 0, 3, false},
        {"[Setting]\r\nShowType=3\r\n", L"hubprobe.exe x-ha -hax", 0, 0, 3, false},
        {"[Setting]\r\nCustomize=DZ_VERIT\r\n[FileDownLoad]\r\nIsFirstBindRun=1\r\n", L"", 0, 0, 1, true},
        {"[Setting]\r\nCustomize=DZ_VERIT\r\n[FileDownLoad]\r\nIsFirstBindRun=2\r\n", L"", 0, 0, 1, true},
        {"[Setting]\r\nCustomize=DZ_VERIT\r\n[FileDownLoad]\r\nIsFirstBindRun=0\r\n", L"", 0, 0, 1, false},
        {"[Setting]\r\nCustomize=DZ_VERIT\r\n", L"", 0, 0, 1, false},
        {"[Setting]\r\nCustomize=dz_verit\r\n[FileDownLoad]\r\nIsFirstBindRun=1\r\n", L"", 0, 0, 1, false},
        {"[Setting]\r\nCustomize=DZ_LOMA\r\n[FileDownLoad]\r\nIsFirstBindRun=1\r\n", L"", 0, 0, 1, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.config ? c.config : "no file") + " | " + Narrow(c.commandLine));
        // The same context throughout: only the file and the command line change.
        ::DeleteFileW(context.configPath);
        if (c.config) tree.Write(L"ZynConfig.ini", c.config);
        context.commandLine = c.commandLine;
        EXPECT_EQ(maindesk::GetMgrType(context), c.mgrType);
        EXPECT_EQ(maindesk::GetExpressType(context), c.expressType);
        EXPECT_EQ(maindesk::GetShowType(context), c.showType);
        EXPECT_EQ(maindesk::IsBundlingFirstRun(context), c.bundlingFirstRun);
    }
}

// --- The BlueStacks helper --------------------------------------------------

#if defined(DESKSHELL_HUB_TEST_HOOKS)
TEST(SharedLaunch, RunBstUninstallStartsTheHelperHiddenWithTheVerbOfTheFlag)
{
    FixtureTree tree;
    const CommandContext context = TreeContext(tree);
    const std::wstring bst = tree.Program() + L"Bst\\";
    ASSERT_TRUE(::CreateDirectoryW(bst.c_str(), nullptr));
    const std::wstring log = tree.Program() + L"shell.jsonl";
    maindesk::test::RecordShellLaunches(log, false);
    auto restore = common::scope_exit([] { maindesk::test::RecordShellLaunches(L"", false); });

    // No helper: nothing starts.
    maindesk::RunBstUninstall(context, true);
    EXPECT_TRUE(vboxcom::ReadJournal(log).empty());

    for (const wchar_t* name : {L"BstInstHelperX64.exe", L"BstInstHelperX86.exe"})
        ASSERT_TRUE(standins::ToolCopy::Recorder(bst, name).Install());
    maindesk::RunBstUninstall(context, true);
    maindesk::RunBstUninstall(context, false);
    const std::vector<Json::Value> launches = vboxcom::ReadJournal(log);
    ASSERT_EQ(launches.size(), 2u);
    for (size_t i = 0; i < launches.size(); ++i)
    {
        SCOPED_TRACE(i);
        // The x86_64 test build runs on 64-bit Windows.
        EXPECT_EQ(launches[i]["file"].asString(), Narrow(bst + L"BstInstHelperX64.exe"));
        EXPECT_EQ(launches[i]["parameters"].asString(), "uninstall");
        EXPECT_EQ(launches[i]["show"].asInt(), SW_HIDE);
    }
    EXPECT_EQ(launches[0]["verb"].asString(), "runas");
    EXPECT_TRUE(launches[1]["verb"].isNull());
}
#endif

// --- The registry -----------------------------------------------------------

// A key of this test's own name in HKCU and in HKLM (the build's own view),
// removed with everything below it afterwards.
class RegistryFixture
{
public:
    RegistryFixture()
        : m_path(L"Software\\DeskshellTest\\QueryRegValueEz_" + std::to_wstring(::GetCurrentProcessId()))
    {
    }
    ~RegistryFixture()
    {
        for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) ::RegDeleteTreeW(root, m_path.c_str());
    }
    RegistryFixture(const RegistryFixture&) = delete;
    RegistryFixture& operator=(const RegistryFixture&) = delete;

    const std::wstring& Path() const { return m_path; }

    void Set(HKEY root, const wchar_t* name, DWORD type, const void* data, DWORD bytes) const
    {
        common::unique_hkey key;
        ASSERT_EQ(::RegCreateKeyExW(root, m_path.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, key.put(), nullptr),
                  ERROR_SUCCESS);
        ASSERT_EQ(::RegSetValueExW(key.get(), name, 0, type, static_cast<const BYTE*>(data), bytes), ERROR_SUCCESS);
    }
    void SetText(HKEY root, const wchar_t* name, DWORD type, const std::wstring& text) const
    {
        Set(root, name, type, text.c_str(), static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
    }

private:
    std::wstring m_path;
};

TEST(SharedRegistry, QueryRegValueEzAnswersTextOrBytesUserHiveFirst)
{
    RegistryFixture fixture;
    const DWORD one = 1;
    const BYTE bytes[] = {0xAB, 0x00, 0x7F};
    const wchar_t unterminated[] = {L'a', L'b', L'c'};
    fixture.Set(HKEY_LOCAL_MACHINE, L"dword", REG_DWORD, &one, sizeof(one));
    fixture.SetText(HKEY_LOCAL_MACHINE, L"sz", REG_SZ, L"plain text");
    fixture.SetText(HKEY_LOCAL_MACHINE, L"expand", REG_EXPAND_SZ, L"%TEMP%\\x");
    fixture.Set(HKEY_LOCAL_MACHINE, L"multi", REG_MULTI_SZ, L"first\0second\0", sizeof(L"first\0second\0"));
    fixture.Set(HKEY_LOCAL_MACHINE, L"binary", REG_BINARY, bytes, sizeof(bytes));
    fixture.Set(HKEY_CURRENT_USER, L"unterminated", REG_SZ, unterminated, sizeof(unterminated));
    fixture.SetText(HKEY_CURRENT_USER, L"both", REG_SZ, L"user");
    fixture.SetText(HKEY_LOCAL_MACHINE, L"both", REG_SZ, L"machine");

    const CComVariant key(fixture.Path().c_str());
    const struct
    {
        CComVariant key, name;
        HRESULT hr;
        const wchar_t* text;
    } cases[] = {
        {key, CComVariant(L"dword"), S_OK, L"x01,x00,x00,x00,"},
        {key, CComVariant(L"sz"), S_OK, L"plain text"},
        {key, CComVariant(L"expand"), S_OK, L"%TEMP%\\x"},
        {key, CComVariant(L"multi"), S_OK, L"first"},
        {key, CComVariant(L"binary"), S_OK, L"xAB,x00,x7F,"},
        {key, CComVariant(L"unterminated"), S_OK, L"abc"},
        {key, CComVariant(L"both"), S_OK, L"user"},
        {key, CComVariant(L"missing"), S_FALSE, L""},
        {CComVariant(L"Software\\DeskshellTest\\NoSuchKey"), CComVariant(L"sz"), S_FALSE, L""},
        {CComVariant(5), CComVariant(L"sz"), S_FALSE, L""},
        {key, CComVariant(5), S_FALSE, L""},
        {key, CComVariant(), S_FALSE, L""},
    };
    const CommandContext context;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name.vt == VT_BSTR ? Narrow(c.name.bstrVal) : "not text");
        CComVariant result(12345);
        EXPECT_EQ(maindesk::QueryRegValueEz(context, c.key, c.name, &result), c.hr);
        ASSERT_EQ(result.vt, VT_BSTR);
        EXPECT_STREQ(result.bstrVal ? result.bstrVal : L"", c.text);
    }
}

// --- The main window --------------------------------------------------------

std::atomic<int> g_closeMessages{0};

LRESULT CALLBACK CountingProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_CLOSE_MAIN_WND) ++g_closeMessages;
    return ::DefWindowProcW(window, message, wParam, lParam);
}

HWND MakeMessageWindow(const std::wstring& title)
{
    static const ATOM atom = [] {
        WNDCLASSW wc = {};
        wc.lpfnWndProc = &CountingProc;
        wc.hInstance = ::GetModuleHandleW(nullptr);
        wc.lpszClassName = L"MaindeskSharedTestWindow";
        return ::RegisterClassW(&wc);
    }();
    return atom ? ::CreateWindowExW(0, L"MaindeskSharedTestWindow", title.c_str(), 0, 0, 0, 0, 0, HWND_MESSAGE,
                                    nullptr, ::GetModuleHandleW(nullptr), nullptr)
                : nullptr;
}

// A window titled `title` on a thread of its own, which pumps messages, or,
// `hung`, stops pumping until the object goes.
class WindowThread
{
public:
    WindowThread(const std::wstring& title, bool hung)
        : m_release(::CreateEventW(nullptr, TRUE, FALSE, nullptr)), m_ready(::CreateEventW(nullptr, TRUE, FALSE, nullptr))
    {
        m_thread = std::thread([this, title, hung] {
            HWND window = MakeMessageWindow(title);
            ::SetEvent(m_ready.get());
            HANDLE release = m_release.get();
            if (hung) ::WaitForSingleObject(release, 60000);
            MSG msg;
            while (::MsgWaitForMultipleObjects(1, &release, FALSE, 60000, QS_ALLINPUT) == WAIT_OBJECT_0 + 1)
            {
                while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageW(&msg);
            }
            ::DestroyWindow(window);
        });
        ::WaitForSingleObject(m_ready.get(), 10000);
    }
    ~WindowThread()
    {
        ::SetEvent(m_release.get());
        m_thread.join();
    }
    WindowThread(const WindowThread&) = delete;
    WindowThread& operator=(const WindowThread&) = delete;

private:
    common::unique_handle m_release, m_ready;
    std::thread m_thread;
};

TEST(SharedWindows, CheckEnvSeesTheMainTitleAndKillMainProcSendsWithinItsBound)
{
    CommandContext context;
    context.mainTitle = (L"MaindeskSharedTest main " + std::to_wstring(::GetCurrentProcessId())).c_str();
    const std::wstring title = context.mainTitle.GetString();
    auto checkEnv = [&] {
        CComVariant result;
        EXPECT_EQ(maindesk::CheckEnv(context, Missing(), Missing(), &result), S_OK);
        return result.vt == VT_I4 ? result.lVal : -1;
    };
    auto killMain = [&] { return maindesk::KillMainProc(context, Missing(), Missing(), nullptr); };

    // No window: 0, and nothing is sent.
    EXPECT_EQ(checkEnv(), 0);
    EXPECT_EQ(killMain(), S_OK);

    // A window of this thread: a direct call.
    {
        HWND window = MakeMessageWindow(title);
        ASSERT_NE(window, nullptr);
        g_closeMessages = 0;
        EXPECT_EQ(checkEnv(), 1);
        EXPECT_EQ(killMain(), S_OK);
        EXPECT_EQ(g_closeMessages.load(), 1);
        ::DestroyWindow(window);
        EXPECT_EQ(checkEnv(), 0);
    }
    // A window of another thread that pumps: delivered before the call returns.
    {
        context.killMainWaitMs = 20000;
        WindowThread other(title, false);
        g_closeMessages = 0;
        EXPECT_EQ(checkEnv(), 1);
        EXPECT_EQ(killMain(), S_OK);
        EXPECT_EQ(g_closeMessages.load(), 1);
    }
    // A hung one: the call comes back at its bound.
    {
        context.killMainWaitMs = 300;
        WindowThread hung(title, true);
        EXPECT_EQ(checkEnv(), 1);
        const ULONGLONG start = ::GetTickCount64();
        EXPECT_EQ(killMain(), S_OK);
        EXPECT_LT(::GetTickCount64() - start, 5000u);
    }
}

} // namespace
