// Mailboxes and closures from workers (SendToHub, PostToHub, RunOnHubThread) for
// the three hub kinds, owner-thread checks, the barrier at the class factory,
// the unbuilt-command answer and the framework's test settings.
#include "testhub_fixture.h"

#include "common/handles.h"
#if defined(DESKSHELL_HUB_TEST_HOOKS)
#include "common/hub/hub_test_settings.h"
#endif
#include "atl/testing/dispatch_stub.h"
#include "common/hub/hub_client.h"
#include "common/hub/hub_window.h"
#include "testsupport/LogCapture.h"

#include <atlconv.h>

#include <atomic>
#include <thread>
#include <utility>

using testhub::HubTest;
using testhub::Kind;

namespace
{

constexpr UINT kMailboxMessage = WM_APP + 20; // the test hubs' mailbox
const wchar_t* const kModes[] = {L"send", L"post", L"run"};

// RunOnHubThread's reports that the test hubs' workers found wrong, and timeouts.
struct WorkerChecks
{
    explicit WorkerChecks(HMODULE module)
        : get(reinterpret_cast<Get>(reinterpret_cast<void*>(::GetProcAddress(module, "TestHubWorkerChecks"))))
    {
        if (get) get(&mismatches0, &timeouts0);
    }
    LONG Mismatches() const { return Read(true); }
    LONG Timeouts() const { return Read(false); }

private:
    typedef void(WINAPI* Get)(LONG*, LONG*);
    LONG Read(bool mismatches) const
    {
        LONG m = 0, t = 0;
        if (get) get(&m, &t);
        return mismatches ? m - mismatches0 : t - timeouts0;
    }
    Get get;
    LONG mismatches0 = 0, timeouts0 = 0;
};

std::wstring EventName(const wchar_t* mode)
{
    return std::wstring(mode) == L"run" ? L"Ran" : L"Item";
}

} // namespace

TEST(HubMailbox, ItemsAndClosuresArriveInOrderOnTheHubThread)
{
    constexpr int kItems = 20;
    for (const Kind& kind : testhub::kAllKinds)
    {
        for (const wchar_t* mode : kModes)
        {
            SCOPED_TRACE(std::string(kind.name) + " " + CW2A(mode).c_str());
            HubTest t(kind);
            ASSERT_EQ(t.load, S_OK);
            testhub::WorkerStats stats(t.host.Module());
            WorkerChecks checks(t.host.Module());
            HRESULT hr = E_FAIL;
            t.Call(L"queue", {CComVariant(mode), CComVariant(kItems)}, &hr);
            ASSERT_EQ(hr, S_OK);
            ASSERT_TRUE(testsupport::PumpUntil([&] { return stats.Done() == 1; }, 20000));
            ASSERT_TRUE(testsupport::PumpUntil([&] { return t.host.Events().size() == kItems; }, 10000));
            EXPECT_EQ(stats.Fired(), kItems);
            EXPECT_EQ(checks.Mismatches(), 0);
            for (int i = 0; i < kItems; ++i)
            {
                const hubhost::RecordedEvent& e = t.host.Events()[i];
                EXPECT_EQ(e.name, EventName(mode));
                EXPECT_EQ(e.param1, CComVariant(L"w"));
                EXPECT_EQ(e.param2, CComVariant(i));
                EXPECT_EQ(e.thread, ::GetCurrentThreadId());
            }
        }
    }
}

TEST(HubMailbox, RunOnHubThreadRunsAtOnceOnTheHubsOwnThread)
{
    for (const Kind& kind : testhub::kAllKinds)
    {
        SCOPED_TRACE(kind.name);
        HubTest t(kind);
        ASSERT_EQ(t.load, S_OK);
        EXPECT_EQ(t.Call(L"runhere"), CComVariant(L"0|1"));
    }
}

TEST(HubMailbox, AReleasedHubDropsEverythingWithoutACrash)
{
    for (const Kind& kind : testhub::kAllKinds)
    {
        for (const wchar_t* mode : kModes)
        {
            SCOPED_TRACE(std::string(kind.name) + " " + CW2A(mode).c_str());
            HubTest t(kind);
            ASSERT_EQ(t.load, S_OK);
            testhub::WorkerStats stats(t.host.Module());
            WorkerChecks checks(t.host.Module());
            const std::wstring holdName = L"DeskshellTestMailboxHold" + std::to_wstring(::GetCurrentProcessId());
            common::unique_handle hold(::CreateEventW(nullptr, TRUE, FALSE, holdName.c_str()));
            ASSERT_TRUE(hold);
            t.Call(L"hold", {CComVariant(holdName.c_str())});
            t.Call(L"queue", {CComVariant(mode), CComVariant(5)});
            t.host.Release();
            ::SetEvent(hold.get());
            ASSERT_TRUE(testsupport::PumpUntil([&] { return stats.Done() == 1; }, 20000));
            testsupport::PumpFor(50);
            EXPECT_EQ(stats.Dropped(), 5);
            EXPECT_EQ(stats.Fired(), 0);
            EXPECT_EQ(checks.Mismatches(), 0);
            EXPECT_TRUE(t.host.Events().empty());
        }
    }
}

TEST(HubMailbox, WorkersOutliveTheFreedLibraryAndLetItGo)
{
    hubhost::ComApartment apartment;
    const std::wstring path = testhub::TestHubPath();
    const std::wstring holdName = L"DeskshellTestMailboxUnload" + std::to_wstring(::GetCurrentProcessId());
    common::unique_handle hold(::CreateEventW(nullptr, TRUE, FALSE, holdName.c_str()));
    ASSERT_TRUE(hold);
    {
        hubhost::HubHost host;
        ASSERT_EQ(host.Load(path), S_OK);
        ASSERT_EQ(host.Create(CLSID_GuestLikeHub), S_OK);
        CComVariant result;
        ASSERT_EQ(host.Call(std::wstring(L"hold"), {CComVariant(holdName.c_str())}, &result), S_OK);
        for (const wchar_t* mode : kModes)
            ASSERT_EQ(host.Call(std::wstring(L"queue"), {CComVariant(mode), CComVariant(3)}, &result), S_OK);
        host.Unload(); // releases the hub and calls FreeLibrary while the workers wait
    }
    EXPECT_NE(::GetModuleHandleW(path.c_str()), nullptr);
    ::SetEvent(hold.get());
    EXPECT_TRUE(testsupport::PumpUntil([&] { return ::GetModuleHandleW(path.c_str()) == nullptr; }, 20000));
}

TEST(HubMailbox, AClosureTheBusyHubThreadDidNotTakeInTimeNeverRuns)
{
    for (const Kind& kind : testhub::kAllKinds)
    {
        SCOPED_TRACE(kind.name);
        HubTest t(kind);
        ASSERT_EQ(t.load, S_OK);
        testhub::WorkerStats stats(t.host.Module());
        WorkerChecks checks(t.host.Module());
        ASSERT_EQ(t.Call(L"testsettings", {CComVariant(L"handBackWaitMs=200")}), CComVariant(200L));
        t.Call(L"queue", {CComVariant(L"run"), CComVariant(1)});
        t.Call(L"block", {CComVariant(1500)}); // the hub's thread does not pump meanwhile
        ASSERT_TRUE(testsupport::PumpUntil([&] { return stats.Done() == 1; }, 20000));
        testsupport::PumpFor(100);
        EXPECT_EQ(checks.Timeouts(), 1);
        EXPECT_EQ(checks.Mismatches(), 0);
        EXPECT_TRUE(t.host.Events().empty()); // the closure never ran, not even late
        EXPECT_EQ(t.Call(L"testsettings", {CComVariant(L"handBackWaitMs=5000")}), CComVariant(5000L));
    }
}

TEST(HubMailbox, ForgedMessagesFromAnotherProcessChangeNothing)
{
    const UINT closureMessage = ::RegisterWindowMessageW(L"Deskshell.Hub.RunOnHubThread");
    for (const Kind& kind : testhub::kAllKinds)
    {
        SCOPED_TRACE(kind.name);
        HubTest t(kind);
        ASSERT_EQ(t.load, S_OK);
        if (!kind.titleAtCreation) t.Call(L"title");
        for (UINT message : {kMailboxMessage, kind.handBackMessage ? kind.handBackMessage : closureMessage})
        {
            const std::wstring cmd = testhub::HubProbe() + L" send \"" + kind.title + L"\" " +
                                     std::to_wstring(message) + L" 3735928559 305419896";
            atl_testing::ProcessResult r = atl_testing::RunProcess(cmd, L"", 20000);
            EXPECT_TRUE(r.finished);
            EXPECT_EQ(r.exitCode, 0u) << r.output;
        }
        testsupport::PumpFor(0);
        EXPECT_TRUE(t.host.Events().empty());
        EXPECT_EQ(t.Call(L"runhere"), CComVariant(L"0|1"));
    }
}

TEST(HubThreads, CallsFromAnotherThreadAreRefused)
{
    for (const Kind& kind : testhub::kAllKinds)
    {
        SCOPED_TRACE(kind.name);
        HubTest t(kind);
        ASSERT_EQ(t.load, S_OK);
        // The raw interface, without marshaling, as a careless worker would use it.
        hub::IHubDual* dual = t.host.Dual();
        HRESULT callAnswer = S_OK, preAnswer = S_OK;
        std::thread other([&] {
            CComVariant result;
            callAnswer = dual->call(CComBSTR(L"args"), CComVariant(), CComVariant(), &result);
            MSG msg = {};
            preAnswer = dual->PreTranslateMessage(reinterpret_cast<LONG_PTR>(&msg), &result);
        });
        other.join();
        EXPECT_EQ(callAnswer, RPC_E_WRONG_THREAD);
        EXPECT_EQ(preAnswer, kind.preTranslate == Kind::None ? E_NOTIMPL : RPC_E_WRONG_THREAD);
        // Nothing ran, and the hub still serves its own thread.
        EXPECT_EQ(t.Call(L"runs"), CComVariant(0L));
        EXPECT_EQ(t.Call(L"args"), CComVariant(L"0|0"));
    }
}

TEST(HubBarrier, ExceptionsInTheClassFactoryBecomeResults)
{
    hubhost::ComApartment apartment;
    const std::wstring path = testhub::TestHubPath();
    common::unique_hmodule keep(::LoadLibraryW(path.c_str()));
    ASSERT_TRUE(keep);
    typedef void(WINAPI * ThrowOnConstruct)(const wchar_t*);
    auto throwOnConstruct = reinterpret_cast<ThrowOnConstruct>(
        reinterpret_cast<void*>(::GetProcAddress(keep.get(), "TestHubThrowOnConstruct")));
    ASSERT_NE(throwOnConstruct, nullptr);
    const std::pair<const wchar_t*, HRESULT> cases[] = {
        {L"bad_alloc", E_OUTOFMEMORY},
        {L"length_error", E_OUTOFMEMORY},
        {L"hresult", E_ACCESSDENIED},
        {L"unknown", E_FAIL},
        {L"", S_OK},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(CW2A(c.first).c_str());
        throwOnConstruct(c.first);
        hubhost::HubHost host;
        ASSERT_EQ(host.Load(path), S_OK);
        EXPECT_EQ(host.Create(CLSID_MainLikeHub), c.second);
    }
    throwOnConstruct(L"");
}

TEST(HubCommands, AnUnbuiltWordAnswersNotImplementedAndWritesNothing)
{
    for (const Kind& kind : testhub::kAllKinds)
    {
        SCOPED_TRACE(kind.name);
        HubTest t(kind);
        ASSERT_EQ(t.load, S_OK);
        CComVariant result(12345);
        EXPECT_EQ(t.host.CallVtable(CComBSTR(L"notbuilt"), CComVariant(), CComVariant(), &result), E_NOTIMPL);
        EXPECT_EQ(result, CComVariant(12345));
    }
}

// The shipped host of a hub: by path, a sink of our own, zero to two arguments,
// and a clean release that leaves no object in the library.
class NotifySink final : public atl_testing::DispatchStub
{
public:
    NotifySink() : DispatchStub(DIID__ITestHubEvents) {}
    STDMETHOD(Invoke)(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*) override
    {
        if (id != 1 || params->cArgs != 3) return DISP_E_BADPARAMCOUNT;
        names.push_back(params->rgvarg[2].bstrVal);
        param1.emplace_back(params->rgvarg[1]);
        return S_OK;
    }
    std::vector<std::wstring> names;
    std::vector<CComVariant> param1;
};

TEST(HubClient, CreatesByPathReceivesNotifyCallsAndReleasesCleanly)
{
    hubhost::ComApartment apartment;
    NotifySink sink;
    {
        hub::HubClient client;
        ASSERT_EQ(client.Load(testhub::TestHubPath()), S_OK);
        ASSERT_EQ(client.Create(CLSID_GuestLikeHub), S_OK);
        ASSERT_EQ(client.Advise(&sink), S_OK);
        EXPECT_TRUE(InlineIsEqualGUID(client.EventsIid(), DIID__ITestHubEvents));
        EXPECT_GT(sink.refs, 1); // held by the connection point

        CComVariant result;
        EXPECT_EQ(client.Call(L"args", {}, &result), S_OK);
        EXPECT_EQ(result, CComVariant(L"0|0"));
        EXPECT_EQ(client.Call(L"args", {CComVariant(L"a")}, &result), S_OK);
        EXPECT_EQ(result, CComVariant(L"8|0"));
        EXPECT_EQ(client.Call(L"fire", {CComVariant(L"a"), CComVariant(2)}, &result), S_OK);
        ASSERT_EQ(sink.names.size(), 1u);
        EXPECT_EQ(sink.names[0], L"Fired");
        EXPECT_EQ(sink.param1[0], CComVariant(L"a"));
        EXPECT_EQ(client.Call(L"args", {CComVariant(1), CComVariant(2), CComVariant(3)}, &result), E_INVALIDARG);

        auto canUnload = reinterpret_cast<HRESULT(WINAPI*)()>(
            reinterpret_cast<void*>(::GetProcAddress(client.Module(), "DllCanUnloadNow")));
        ASSERT_NE(canUnload, nullptr);
        EXPECT_EQ(canUnload(), S_FALSE);
        client.Release(); // unadvises first, then releases the hub
        EXPECT_EQ(sink.refs, 1);
        EXPECT_EQ(canUnload(), S_OK);
        client.Unload();
        EXPECT_EQ(client.Module(), nullptr);
    }
}

#if defined(DESKSHELL_HUB_TEST_HOOKS)
TEST(HubTestSettings, KeysAreReadWithoutCaseAndUnknownOnesAreOneErrorLine)
{
    struct Settings
    {
        DWORD waitMs = 5000;
        int level = 0;
        bool fast = false;
        std::wstring name = L"default";
    };
    const std::initializer_list<hub::test::TestKey<Settings>> keys = {
        {L"waitMs", &Settings::waitMs},
        {L"level", &Settings::level},
        {L"fast", &Settings::fast},
        {L"name", &Settings::name},
    };
    testsupport::LogCapture log;
    Settings s;
    hub::test::ApplyTestSettings(L"DEMO_TEST_SETTINGS", L"WAITMS=250;level=-3;;fast=1;name=a b;bogus=1;waitMs=x;level",
                                 keys, s);
    EXPECT_EQ(s.waitMs, 250u);
    EXPECT_EQ(s.level, -3);
    EXPECT_TRUE(s.fast);
    EXPECT_EQ(s.name, L"a b");
    // One ERROR line per refused item: the unknown key, the malformed value and
    // the item without a value; the malformed value changed nothing.
    int errors = 0;
    for (const auto& r : log.Records())
        if (r.message.find(L"DEMO_TEST_SETTINGS") != std::wstring::npos) ++errors;
    EXPECT_EQ(errors, 3);
    EXPECT_TRUE(log.Has(L"\"bogus=1\""));

    // Read from the variable once, at the first load.
    ::SetEnvironmentVariableW(L"DEMO_TEST_SETTINGS", L"waitMs=7;fast=true");
    Settings loaded = hub::test::LoadTestSettings(L"DEMO_TEST_SETTINGS", keys);
    ::SetEnvironmentVariableW(L"DEMO_TEST_SETTINGS", nullptr);
    EXPECT_EQ(loaded.waitMs, 7u);
    EXPECT_TRUE(loaded.fast);
    EXPECT_EQ(loaded.name, L"default");
}

TEST(HubTestSettings, AChildProcessReadsTheFrameworksVariable)
{
    ::SetEnvironmentVariableW(hub::test::kFrameworkVariable, L"handBackWaitMs=321");
    const std::wstring cmd = testhub::HubProbe() + L" \"" + testhub::TestHubPath() + L"\" " +
                             atl_testing::GuidText(CLSID_GuestLikeHub) + L" call testsettings";
    atl_testing::ProcessResult r = atl_testing::RunProcess(cmd, L"", 20000);
    ::SetEnvironmentVariableW(hub::test::kFrameworkVariable, nullptr);
    EXPECT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, 0u) << r.output;
    EXPECT_NE(r.output.find("call testsettings -> 0x00000000  result=VT_I4:321"), std::string::npos) << r.output;
}
#endif
