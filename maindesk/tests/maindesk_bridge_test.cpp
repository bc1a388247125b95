// The update bridge with the hub in the test's own process and the update hub's
// stand-in (updatehubpeer.exe) in another: every update code becomes its event
// once, on the hub's thread, with its text unchanged; only the update hub is
// heard; the hub can be released while codes arrive.
#include "local_hub.h"
#include "maindesk_test_util.h"

#include "common/handles.h"
#include "common/order_event.h"
#include "common/tests/bus_test_util.h"
#include "maindesk/update_bridge.h"
#include "testsupport/MessagePump.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using maindesk_test::Event;
using maindesk_test::HubTree;
using maindesk_test::LocalHub;

namespace
{

bool OrderEventSet(int id)
{
    return common::WaitOrderEventEx(id, 0) == common::OrderWaitResult::Signalled;
}

void ResetOrderEvent(int id)
{
    common::unique_handle event(::OpenEventW(EVENT_MODIFY_STATE, FALSE, common::OrderEventName(id)));
    if (event) ::ResetEvent(event.get());
}

// The update hub's stand-in on this process's bus and order events, running
// `actions`, with the main shell's mutex held by this test so that it sends
// IPC_UPDATE_READY to the main hub too.
class UpdateHubPeer
{
public:
    explicit UpdateHubPeer(std::vector<std::wstring> actions)
        : m_log(bustest::TempPath(bustest::UniqueName(L"updatehub") + L".txt")), m_mutexName(bustest::UniqueName(L"mainshell"))
    {
        m_mutex.reset(::CreateMutexW(nullptr, FALSE, m_mutexName.c_str()));
        std::vector<std::wstring> args = {L"--bus",        maindesk::MaindeskTest().bus,
                                          L"--order-prefix", maindesk::MaindeskTest().orderPrefix,
                                          L"--window-title", bustest::UniqueName(L"updatewindow"),
                                          L"--main-mutex", m_mutexName,
                                          L"--player-mutex", bustest::UniqueName(L"noplayer"),
                                          L"--order-timeout", L"15000",
                                          L"--log",        m_log};
        args.insert(args.end(), actions.begin(), actions.end());
        m_started = m_process.Start(L"updatehubpeer.exe", args.data(), args.size());
    }
    ~UpdateHubPeer() { ::DeleteFileW(m_log.c_str()); }

    bool Started() const { return m_started; }
    const std::wstring& Log() const { return m_log; }
    bool Running() const { return m_process.Running(); }
    std::vector<std::wstring> Sent() const
    {
        return bustest::LinesStartingWith(bustest::ReadLines(m_log), L"sent ");
    }

private:
    std::wstring m_log;
    std::wstring m_mutexName;
    common::unique_handle m_mutex;
    testsupport::ChildProcess m_process;
    bool m_started = false;
};

std::wstring LineOf(const wchar_t* name, const CComVariant& param1)
{
    return Event{name, param1, CComVariant()}.Line();
}

} // namespace

TEST(MaindeskUpdateBridge, EveryCodeBecomesItsEventOnTheHubsThread)
{
    hubhost::ComApartment apartment;
    HubTree tree("[Selector]\r\nmgrtype=1\r\n"); // stopping the engine finds no quit tool
    ResetOrderEvent(names::kOrderUpdateBridgeReady);
    ResetOrderEvent(names::kOrderUpdateDownloaded);
    LocalHub local;
    ASSERT_EQ(local.hr, S_OK);
    // Whether the update hub may apply the update, as the UI learns that all
    // files are there.
    std::vector<bool> appliable;
    class CheckingSink final : public atl_testing::DispatchStub
    {
    public:
        explicit CheckingSink(std::vector<bool>& out) : DispatchStub(DIID__IMaindeskCoreEvents), m_out(out) {}
        STDMETHOD(Invoke)(DISPID, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*) override
        {
            if (std::wstring(params->rgvarg[2].bstrVal) == L"AllFileComplete")
                m_out.push_back(OrderEventSet(names::kOrderUpdateDownloaded));
            return S_OK;
        }

    private:
        std::vector<bool>& m_out;
    } checking(appliable);
    CComQIPtr<IConnectionPointContainer> container(static_cast<IMaindeskCore*>(local.hub));
    CComPtr<IConnectionPoint> point;
    ASSERT_EQ(container->FindConnectionPoint(DIID__IMaindeskCoreEvents, &point), S_OK);
    DWORD cookie = 0;
    ASSERT_EQ(point->Advise(&checking, &cookie), S_OK);

    GetUpdateMgr().Connect(local.hub);
    EXPECT_TRUE(OrderEventSet(names::kOrderUpdateBridgeReady));
    const std::wstring news = L"\u65B0\u7248 | \"quoted\" & more";
    UpdateHubPeer peer({L"url", L"http://u.example/x?a=1&b=2", L"news", news, L"silent", L"2", L"mgrtype", L"1",
                        L"ready", L"count", L"3", L"info", L"10", L"20", L"30", L"1.5", L"file", L"allfiles",
                        L"finish", L"quit", L"7", L"exit"});
    ASSERT_TRUE(peer.Started());
    ASSERT_TRUE(testsupport::PumpUntil([&] { return !peer.Running(); }, 60000));
    point->Unadvise(cookie);

    const CComVariant empty(L"");
    EXPECT_EQ(local.sink.Lines(),
              (std::vector<std::wstring>{
                  LineOf(L"UpdateSetURL", CComVariant(L"http://u.example/x?a=1&b=2")),
                  LineOf(L"UpdateSetNews", CComVariant(news.c_str())),
                  LineOf(L"UpdateSetSilent", CComVariant(L"2")),
                  LineOf(L"SetMgrType", CComVariant(L"1")),
                  LineOf(L"UpdateReady", CComVariant()), // no parameters, whatever the text
                  LineOf(L"SetCount", CComVariant(L"3")),
                  LineOf(L"SetUpdateInfo", CComVariant(L"10|20|30|1.500000")),
                  LineOf(L"FileComplete", empty),
                  LineOf(L"AllFileComplete", empty),
                  LineOf(L"UpdateFinish", empty),
                  LineOf(L"UpdateQuit", CComVariant(L"7")),
              }));
    for (const Event& event : local.sink.events) EXPECT_EQ(event.thread, ::GetCurrentThreadId()) << event.name.c_str();
    EXPECT_EQ(appliable, std::vector<bool>{true});
    // Every send to the main hub was delivered.
    for (const std::wstring& line : peer.Sent())
        if (line.find(L" zorevo ") != std::wstring::npos) EXPECT_NE(line.find(L"Delivered"), std::wstring::npos) << line;
}

TEST(MaindeskUpdateBridge, OnlyTheUpdateHubIsHeardAndTheHubsThreadFiresAtOnce)
{
    hubhost::ComApartment apartment;
    HubTree tree;
    LocalHub local;
    ASSERT_EQ(local.hr, S_OK);
    GetUpdateMgr().Connect(local.hub);

    // A peer that joined under the player's name sends update codes: dropped
    // (and released).
    const std::wstring log = bustest::TempPath(bustest::UniqueName(L"impostor") + L".txt");
    auto removeLog = common::scope_exit([&] { ::DeleteFileW(log.c_str()); });
    const std::wstring args[] = {L"--name", L"moonreel", L"--bus", maindesk::MaindeskTest().bus, L"--log", log,
                                 L"--send", L"3:0x2001:zorevo:5", L"--send", L"3:0x2005:zorevo:", L"--exit-after-sends"};
    testsupport::ChildProcess impostor;
    ASSERT_TRUE(impostor.Start(L"buspeer.exe", args));
    ASSERT_TRUE(testsupport::PumpUntil([&] { return !impostor.Running(); }, 30000));
    EXPECT_EQ(bustest::LinesStartingWith(bustest::ReadLines(log), L"sent "),
              (std::vector<std::wstring>{L"sent 0x2001 zorevo Delivered", L"sent 0x2005 zorevo Delivered"}));
    testsupport::PumpFor(100);
    EXPECT_TRUE(local.sink.events.empty());

    // A 0x418 that no handler queued (as from another process) fires nothing.
    ::SendMessageW(local.hub->HubWindow(), WM_BUS_CALLBACK, IPC_SET_COUNT, reinterpret_cast<LPARAM>(L"9"));
    EXPECT_TRUE(local.sink.events.empty());

    // On the hub's thread the handler fires at once, without a message.
    EXPECT_EQ(GetUpdateMgr().Redispatch(IPC_SET_COUNT, L"4"), 1);
    EXPECT_EQ(local.sink.Lines(), std::vector<std::wstring>{LineOf(L"SetCount", CComVariant(L"4"))});
    EXPECT_EQ(GetUpdateMgr().Redispatch(0x2002, L"4"), 0); // no such code
    EXPECT_EQ(local.sink.events.size(), 1u);
}

TEST(MaindeskUpdateBridge, ReleasingTheHubWhileACodeWaitsForItsThreadIsQuick)
{
    hubhost::ComApartment apartment;
    HubTree tree;
    auto* local = new LocalHub;
    ASSERT_EQ(local->hr, S_OK);
    GetUpdateMgr().Connect(local->hub);
    UpdateHubPeer peer({L"count", L"1", L"count", L"2", L"count", L"3", L"exit"});
    ASSERT_TRUE(peer.Started());
    // This thread does not pump: the bus thread's hand-over of the first code
    // waits for it.
    ASSERT_TRUE(bustest::WaitForLine(peer.Log(), L"joined 1", 20000));
    ::Sleep(500);
    EXPECT_TRUE(peer.Sent().empty());

    const ULONGLONG start = ::GetTickCount64();
    delete local;
    EXPECT_LT(bustest::ElapsedMs(start), 2500u) << "the release waited out the hand-over's bound";
    // The rest reach a closed peer and return at once.
    ASSERT_TRUE(testsupport::PumpUntil([&] { return !peer.Running(); }, 30000));
    const std::vector<std::wstring> sent = peer.Sent();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent[0], L"sent 0x2001 zorevo Delivered");
}
