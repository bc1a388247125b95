// The guest machine hub bridge: its event sink, and STARTGAME through the real
// Guestdesk.dll copied into a fixture tree (its engine finds no machine there,
// so nothing starts). The guest hub's own log shows what it was asked.
#include "gamedesk/gamedesk_settings.h"
#include "gamedesk/vm_bridge.h"
#include "local_hub.h"

#include "atl/testing/script_host.h"
#include "common/hub/hub_window.h"
#include "platform/hubprobe/hubhost.h"
#include "testsupport/FixtureTree.h"
#include "testsupport/LogCapture.h"

#include <log4cplus/loglevel.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using gamedesk::CVmBridge;
using gamedesk_test::LocalHub;

namespace
{

std::wstring Built(const wchar_t* name)
{
    return atl_testing::ProgramFolder() + name;
}

std::string ReadFile(const std::wstring& path)
{
    std::ifstream in(std::filesystem::path(path), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

size_t Count(const std::string& text, const std::string& part)
{
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
    return count;
}

size_t CountRecords(const testsupport::LogCapture& log, const std::wstring& part)
{
    size_t count = 0;
    for (const testsupport::LogRecord& r : log.Records()) count += r.message.find(part) != std::wstring::npos;
    return count;
}

// What the callback received, in order.
std::vector<std::wstring> g_received;

void Record(BSTR event, const VARIANT& param1, const VARIANT& param2)
{
    g_received.push_back(std::wstring(event ? event : L"<null>") + L" " + hubhost::FormatVariant(param1) + L" " +
                         hubhost::FormatVariant(param2));
}

// A product tree with the guest machine hub (its statistics off, the
// VirtualBox-based engine, which finds no Hostrig here) logging to guest.log.
struct GuestTree
{
    GuestTree()
    {
        tree.Copy(Built(L"Guestdesk.dll"));
        tree.Copy(Built(L"typecrate.dll"));
        tree.Write(L"ZynConfig.ini", "[Setting]\r\nstat=0\r\n[Selector]\r\nmgrtype=0\r\n");
        tree.WriteLogConfig(Log());
    }
    std::wstring Library() const { return tree.Program() + L"Guestdesk.dll"; }
    std::wstring Log() const { return tree.Root() + L"guest.log"; }
    std::string LogText() const { return ReadFile(Log()); }

    testsupport::FixtureTree tree;
};

// A message-only window titled `title` for as long as it lives.
class TitledWindow
{
public:
    explicit TitledWindow(const std::wstring& title)
        : m_window(::CreateWindowExW(0, L"STATIC", title.c_str(), 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr,
                                     nullptr))
    {
    }
    ~TitledWindow()
    {
        if (m_window) ::DestroyWindow(m_window);
    }
    TitledWindow(const TitledWindow&) = delete;
    TitledWindow& operator=(const TitledWindow&) = delete;
    HWND get() const { return m_window; }

private:
    HWND m_window;
};

// The guest hub windows of this process.
size_t OwnGuestWindows()
{
    size_t count = 0;
    for (HWND w = nullptr; (w = ::FindWindowExW(HWND_MESSAGE, w, L"Deskshell.VmMgr", nullptr)) != nullptr;)
    {
        DWORD pid = 0;
        ::GetWindowThreadProcessId(w, &pid);
        if (pid == ::GetCurrentProcessId()) ++count;
    }
    return count;
}

// A title no other test's window bears.
std::wstring OwnTitle(const wchar_t* what)
{
    return std::wstring(what) + L"-" + std::to_wstring(::GetCurrentProcessId());
}

} // namespace

// The sink answers only its own interfaces and hands Notify's arguments over
// in their natural order (IDispatch passes them reversed).
TEST(VmBridge, SinkAnswersItsInterfacesAndTurnsTheArgumentsAround)
{
    hubhost::ComApartment apartment;
    testsupport::LogCapture log;
    g_received.clear();
    CVmBridge bridge(L"", &Record);
    EXPECT_FALSE(bridge.HasHub());
    EXPECT_TRUE(log.Has(L"no guest machine hub library", log4cplus::WARN_LOG_LEVEL));

    struct Ask
    {
        const IID* iid;
        HRESULT answer;
    };
    const Ask asks[] = {{&IID_IUnknown, S_OK},
                        {&IID_IDispatch, S_OK},
                        {&DIID__IVmMgrEvents, S_OK},
                        {&IID_IConnectionPointContainer, E_NOINTERFACE},
                        {&IID_IVmMgr, E_NOINTERFACE},
                        {&IID_IMarshal, E_NOINTERFACE}};
    for (const Ask& a : asks)
    {
        void* out = reinterpret_cast<void*>(1);
        EXPECT_EQ(bridge.QueryInterface(*a.iid, &out), a.answer);
        EXPECT_EQ(out, a.answer == S_OK ? static_cast<void*>(static_cast<IDispatch*>(&bridge)) : nullptr);
    }

    // Notify("TestEvent", "p1", 2) as a connection point invokes it.
    CComVariant args[3] = {CComVariant(2), CComVariant(L"p1"), CComVariant(L"TestEvent")};
    DISPPARAMS params = {args, nullptr, 3, 0};
    EXPECT_EQ(bridge.Invoke(1, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr),
              S_OK);
    // Other ids and short argument lists are passed over.
    EXPECT_EQ(bridge.Invoke(2, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr),
              S_OK);
    DISPPARAMS two = {args, nullptr, 2, 0};
    EXPECT_EQ(bridge.Invoke(1, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &two, nullptr, nullptr, nullptr), S_OK);
    EXPECT_EQ(g_received, (std::vector<std::wstring>{L"TestEvent VT_BSTR:p1 VT_I4:2"}));

    // Without a hub a call does nothing.
    EXPECT_EQ(bridge.call(L"StartGameWithKey", CComVariant(L"com.example.game"), CComVariant(0)), S_OK);
}

// With a callback the bridge subscribes to the real hub, which it gave its
// folder and initialised; it lets go of the hub and its window when destroyed.
TEST(VmBridge, InitialisesTheRealHubAndSubscribesWithACallback)
{
    hubhost::ComApartment apartment;
    GuestTree guest;
    {
        CVmBridge bridge(guest.Library().c_str(), &Record);
        ASSERT_TRUE(bridge.HasHub());
        EXPECT_TRUE(bridge.IsSubscribed());
        EXPECT_EQ(OwnGuestWindows(), 1u);
        // SETPRODIR without the final backslash: the hub makes AppData beside it.
        EXPECT_TRUE(std::filesystem::is_directory(guest.tree.Root() + L"AppData"));
        EXPECT_EQ(bridge.call(L"StartGameWithKey", CComVariant(L"com.example.game"), CComVariant(0)), S_OK);
    }
    EXPECT_EQ(OwnGuestWindows(), 0u);
    const std::string text = guest.LogText();
    EXPECT_EQ(Count(text, "VmMgr Init."), 1u) << text;
    EXPECT_EQ(Count(text, "STARTGAMEWITHKEY com.example.game"), 1u) << text;
}

// STARTGAME makes the bridge only when no guest hub's window exists, once, and
// calls it whenever it exists; PlayApkGame fires in every case.
TEST(VmBridge, StartGameMakesTheBridgeOnceWhenNoGuestHubRuns)
{
    hubhost::ComApartment apartment;
    GuestTree guest;
    gamedesk::GamedeskTest().guestHubTitle = OwnTitle(L"guest");
    LocalHub local;
    ASSERT_EQ(local.hr, S_OK);
    ASSERT_EQ(local.SetProDir(guest.tree.Program()), S_OK);
    ASSERT_EQ(local.Call(L"INIT"), S_OK);

    const std::wstring play = L"PlayApkGame VT_BSTR:com.example.game VT_BSTR:0";
    {
        // Another guest hub runs: nothing is loaded or called.
        TitledWindow running(gamedesk::GamedeskTest().guestHubTitle);
        ASSERT_TRUE(running.get());
        EXPECT_EQ(local.Call(L"STARTGAME", CComVariant(L"com.example.game")), S_OK);
        EXPECT_EQ(local.sink.Lines(), std::vector<std::wstring>{play});
        EXPECT_EQ(::GetModuleHandleW(guest.Library().c_str()), nullptr);
    }
    // None runs: the bridge loads it, gives it its folder, initialises it and
    // starts the game; a second start reuses it.
    for (int round = 0; round < 2; ++round)
    {
        local.sink.Clear();
        EXPECT_EQ(local.Call(L"STARTGAME", CComVariant(L"com.example.game")), S_OK);
        EXPECT_EQ(local.sink.Lines(), std::vector<std::wstring>{play});
    }
    EXPECT_NE(::GetModuleHandleW(guest.Library().c_str()), nullptr);
    {
        // Once there is a bridge it is called even when a guest hub's window exists.
        TitledWindow running(gamedesk::GamedeskTest().guestHubTitle);
        EXPECT_EQ(local.Call(L"STARTGAME", CComVariant(L"com.other.game")), S_OK);
    }
    const std::string text = guest.LogText();
    EXPECT_EQ(Count(text, "VmMgr Init."), 1u) << text;
    EXPECT_EQ(Count(text, "STARTGAMEWITHKEY com.example.game"), 2u) << text;
    EXPECT_EQ(Count(text, "STARTGAMEWITHKEY com.other.game"), 1u) << text;
}

// A missing library, or one that does not make the hub: STARTGAME still
// answers S_OK and fires PlayApkGame, and no later one tries again.
TEST(VmBridge, AFailedBridgeStaysSilentAndIsNotMadeAgain)
{
    hubhost::ComApartment apartment;
    gamedesk::GamedeskTest().guestHubTitle = OwnTitle(L"guest");
    struct Case
    {
        const wchar_t* library; // copied as Guestdesk.dll; null: none
        const wchar_t* warning;
    };
    const Case cases[] = {{nullptr, L"no guest machine hub library"},
                          {L"typecrate.dll", L"cannot create the guest machine hub"}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.library ? "another library" : "no library");
        testsupport::FixtureTree tree;
        if (c.library) tree.Copy(Built(c.library), L"Guestdesk.dll");
        LocalHub local;
        ASSERT_EQ(local.hr, S_OK);
        testsupport::LogCapture log; // after the hub, which configures logging
        ASSERT_EQ(local.SetProDir(tree.Program()), S_OK);
        ASSERT_EQ(local.Call(L"INIT"), S_OK);
        for (int round = 0; round < 2; ++round)
        {
            local.sink.Clear();
            EXPECT_EQ(local.Call(L"STARTGAME", CComVariant(L"com.example.game")), S_OK);
            EXPECT_EQ(local.sink.Lines(),
                      std::vector<std::wstring>{L"PlayApkGame VT_BSTR:com.example.game VT_BSTR:0"});
        }
        EXPECT_EQ(CountRecords(log, c.warning), 1u);
    }
}
