// Notify through the connection point and the event hand-back from workers, for
// both hand-back messages (6075 serialised, 0x807E not), and module unloading
// while workers run.
#include "testhub_fixture.h"

#include "common/handles.h"
#include "atl/testing/dispatch_stub.h"
#include "common/hub/hub_window.h"

#include <atlconv.h>

#include <atomic>
#include <map>
#include <thread>

using testhub::HubTest;
using testhub::Kind;

namespace
{

// A sink that records what Invoke received and answers a chosen HRESULT; it can
// unadvise sinks (itself included) from inside Invoke, and spoil its arguments.
class ProbeSink final : public atl_testing::DispatchStub
{
public:
    explicit ProbeSink(HRESULT answer) : DispatchStub(DIID__ITestHubEvents), answer(answer) {}

    STDMETHOD(Invoke)(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO*,
                      UINT*) override
    {
        ++calls;
        dispid = id;
        iidNull = InlineIsEqualGUID(riid, IID_NULL);
        locale = lcid;
        this->flags = flags;
        hadResult = result != nullptr;
        named = params->cNamedArgs;
        args.clear();
        for (UINT i = 0; i < params->cArgs; ++i) args.emplace_back(params->rgvarg[i]);
        for (auto& u : unadvise) u.first->Unadvise(u.second);
        unadvise.clear();
        if (spoil) // a sink may change its own copies; the next sink must not see it
            for (UINT i = 0; i < params->cArgs; ++i) ::VariantClear(&params->rgvarg[i]);
        return answer;
    }

    HRESULT answer;
    int calls = 0;
    DISPID dispid = 0;
    bool iidNull = false;
    LCID locale = 0;
    WORD flags = 0;
    bool hadResult = false;
    UINT named = 99;
    bool spoil = false;
    std::vector<CComVariant> args; // rgvarg order
    std::vector<std::pair<IConnectionPoint*, DWORD>> unadvise;
};

// Counts hand-back messages sent to one window on this thread.
class HandBackCounter
{
public:
    HandBackCounter(HWND window, UINT message)
    {
        s_window = window;
        s_message = message;
        s_count = 0;
        m_hook = ::SetWindowsHookExW(WH_CALLWNDPROC, &Hook, nullptr, ::GetCurrentThreadId());
    }
    ~HandBackCounter()
    {
        if (m_hook) ::UnhookWindowsHookEx(m_hook);
    }
    bool Installed() const { return m_hook != nullptr; }
    int Count() const { return s_count; }

private:
    static LRESULT CALLBACK Hook(int code, WPARAM wParam, LPARAM lParam)
    {
        auto* cwp = reinterpret_cast<CWPSTRUCT*>(lParam);
        if (code == HC_ACTION && cwp->hwnd == s_window && cwp->message == s_message) ++s_count;
        return ::CallNextHookEx(nullptr, code, wParam, lParam);
    }
    static HWND s_window;
    static UINT s_message;
    static int s_count;
    HHOOK m_hook;
};
HWND HandBackCounter::s_window = nullptr;
UINT HandBackCounter::s_message = 0;
int HandBackCounter::s_count = 0;

HWND TitledWindow(HubTest& t)
{
    if (!t.kind.titleAtCreation) t.Call(L"title");
    return hub::FindHubWindow(t.kind.title);
}

std::wstring Text(const VARIANT& v)
{
    return v.vt == VT_BSTR && v.bstrVal ? std::wstring(v.bstrVal, ::SysStringLen(v.bstrVal)) : std::wstring();
}

} // namespace

TEST(HubNotify, ArgumentsReversedUnderDispid1AndTheLastSinkAnswers)
{
    HubTest t(testhub::kGuestLike);
    ASSERT_EQ(t.load, S_OK);
    t.host.Unadvise();
    // No sink: 0.
    EXPECT_EQ(t.Call(L"fire", {CComVariant(1), CComVariant(2)}), CComVariant(0L));

    CComQIPtr<IConnectionPointContainer> container(t.host.Object());
    CComPtr<IConnectionPoint> point;
    ASSERT_EQ(container->FindConnectionPoint(DIID__ITestHubEvents, &point), S_OK);
    ProbeSink first(S_OK), last(0x00040007);
    first.spoil = true;
    DWORD c1 = 0, c2 = 0;
    ASSERT_EQ(point->Advise(&first, &c1), S_OK);
    ASSERT_EQ(point->Advise(&last, &c2), S_OK);

    EXPECT_EQ(t.Call(L"fire", {CComVariant(L"one"), CComVariant(2)}), CComVariant(0x00040007L));
    for (ProbeSink* s : {&first, &last})
    {
        ASSERT_EQ(s->calls, 1);
        EXPECT_EQ(s->dispid, 1);
        EXPECT_TRUE(s->iidNull);
        EXPECT_EQ(s->locale, static_cast<LCID>(LOCALE_USER_DEFAULT));
        EXPECT_EQ(s->flags, DISPATCH_METHOD);
        EXPECT_TRUE(s->hadResult);
        EXPECT_EQ(s->named, 0u);
        ASSERT_EQ(s->args.size(), 3u);
    }
    // rgvarg[0] = param2, rgvarg[1] = param1, rgvarg[2] = the name; the second
    // sink sees them although the first cleared its own copies.
    EXPECT_EQ(last.args[0], CComVariant(2));
    EXPECT_EQ(last.args[1], CComVariant(L"one"));
    EXPECT_EQ(last.args[2], CComVariant(L"Fired"));
    EXPECT_EQ(first.args[2], CComVariant(L"Fired"));
    point->Unadvise(c1);
    point->Unadvise(c2);
    EXPECT_EQ(first.refs, 1);
    EXPECT_EQ(last.refs, 1);
}

TEST(HubNotify, SinkThatUnadvisesItselfAndAnotherDuringInvoke)
{
    HubTest t(testhub::kMainLike);
    ASSERT_EQ(t.load, S_OK);
    t.host.Unadvise();
    CComQIPtr<IConnectionPointContainer> container(t.host.Object());
    CComPtr<IConnectionPoint> point;
    ASSERT_EQ(container->FindConnectionPoint(DIID__ITestHubEvents, &point), S_OK);
    ProbeSink a(S_OK), b(S_OK), c(S_OK);
    DWORD ca = 0, cb = 0, cc = 0;
    ASSERT_EQ(point->Advise(&a, &ca), S_OK);
    ASSERT_EQ(point->Advise(&b, &cb), S_OK);
    ASSERT_EQ(point->Advise(&c, &cc), S_OK);
    a.unadvise = {{point.p, ca}, {point.p, cb}};

    t.Call(L"fire");
    // The walk was on a snapshot: everyone connected at the start got this one.
    EXPECT_EQ(a.calls, 1);
    EXPECT_EQ(b.calls, 1);
    EXPECT_EQ(c.calls, 1);
    t.Call(L"fire");
    EXPECT_EQ(a.calls, 1);
    EXPECT_EQ(b.calls, 1);
    EXPECT_EQ(c.calls, 2);
    EXPECT_EQ(a.refs, 1);
    EXPECT_EQ(b.refs, 1);
    point->Unadvise(cc);
}

TEST(HubHandBack, OwnerThreadFiresAtOnceWithoutAMessage)
{
    for (const Kind& kind : testhub::kHandBackKinds)
    {
        SCOPED_TRACE(kind.name);
        HubTest t(kind);
        ASSERT_EQ(t.load, S_OK);
        HandBackCounter counter(TitledWindow(t), kind.handBackMessage);
        ASSERT_TRUE(counter.Installed());

        CComBSTR name(7, L"Own\0Way");
        CComVariant result;
        ASSERT_EQ(t.host.CallVtable(CComBSTR(L"fireas"), CComVariant(name), CComVariant(0), &result), S_OK);
        // Delivered before the call returned, with no pumping.
        ASSERT_EQ(t.host.Events().size(), 1u);
        const hubhost::RecordedEvent& e = t.host.Events()[0];
        EXPECT_EQ(e.name, std::wstring(L"Own\0Way", 7));
        EXPECT_EQ(e.param1.vt, VT_EMPTY);
        EXPECT_EQ(e.param2.vt, VT_EMPTY);
        EXPECT_EQ(e.thread, ::GetCurrentThreadId());
        testsupport::PumpFor(0);
        EXPECT_EQ(counter.Count(), 0);

        // The same event from a worker goes through the message.
        ASSERT_EQ(t.host.CallVtable(CComBSTR(L"fireas"), CComVariant(name), CComVariant(1), &result), S_OK);
        ASSERT_TRUE(testsupport::PumpUntil([&] { return t.host.Events().size() == 2; }, 10000));
        const hubhost::RecordedEvent& w = t.host.Events()[1];
        EXPECT_EQ(w.name, std::wstring(L"Own\0Way", 7));
        EXPECT_EQ(w.param1.vt, VT_EMPTY);
        EXPECT_EQ(w.param2.vt, VT_EMPTY);
        EXPECT_EQ(w.thread, ::GetCurrentThreadId());
        EXPECT_GE(counter.Count(), 1);
    }
}

TEST(HubHandBack, EveryWorkerEventArrivesOnceInOrderOnTheHubThread)
{
    constexpr int kEvents = 25;
    for (const Kind& kind : testhub::kHandBackKinds)
    {
        for (int workers : {2, 5, 8})
        {
            SCOPED_TRACE(std::string(kind.name) + " x" + std::to_string(workers));
            HubTest t(kind);
            ASSERT_EQ(t.load, S_OK);
            testhub::WorkerStats stats(t.host.Module());
            HRESULT hr = E_FAIL;
            t.Call(L"spawn", {CComVariant(workers), CComVariant(kEvents)}, &hr);
            ASSERT_EQ(hr, S_OK);
            const size_t total = static_cast<size_t>(workers) * kEvents;
            ASSERT_TRUE(testsupport::PumpUntil([&] { return stats.Done() == workers; }, 20000));
            testsupport::PumpFor(0);
            EXPECT_EQ(stats.Fired(), static_cast<LONG>(total));
            ASSERT_EQ(t.host.Events().size(), total);

            std::map<std::wstring, int> next;
            for (const hubhost::RecordedEvent& e : t.host.Events())
            {
                EXPECT_EQ(e.name, L"Work");
                EXPECT_EQ(e.thread, ::GetCurrentThreadId());
                ASSERT_EQ(e.param1.vt, VT_BSTR);
                ASSERT_EQ(e.param2.vt, VT_I4);
                int& expected = next[Text(e.param1)];
                EXPECT_EQ(e.param2.lVal, expected) << "out of order for " << CW2A(Text(e.param1).c_str()).c_str();
                expected = e.param2.lVal + 1;
            }
            EXPECT_EQ(next.size(), static_cast<size_t>(workers));
            for (const auto& n : next) EXPECT_EQ(n.second, kEvents);
        }
    }
}

TEST(HubHandBack, NothingIsDeliveredOnceTheWindowIsGone)
{
    for (const Kind& kind : testhub::kHandBackKinds)
    {
        SCOPED_TRACE(kind.name);
        HubTest t(kind);
        ASSERT_EQ(t.load, S_OK);
        testhub::WorkerStats stats(t.host.Module());
        HRESULT hr = E_FAIL;
        t.Call(L"destroywindow", {}, &hr);
        ASSERT_EQ(hr, S_OK);
        t.Call(L"fireas", {CComVariant(L"Late"), CComVariant(1)}, &hr);
        ASSERT_EQ(hr, S_OK);
        ASSERT_TRUE(testsupport::PumpUntil([&] { return stats.Done() == 1; }, 10000));
        testsupport::PumpFor(0);
        EXPECT_EQ(stats.Dropped(), 1);
        EXPECT_TRUE(t.host.Events().empty());
    }
}

TEST(HubHandBack, NothingIsDeliveredOnceTheHubIsReleased)
{
    for (const Kind& kind : testhub::kHandBackKinds)
    {
        SCOPED_TRACE(kind.name);
        HubTest t(kind);
        ASSERT_EQ(t.load, S_OK);
        testhub::WorkerStats stats(t.host.Module());
        const std::wstring holdName = L"DeskshellTestHold" + std::to_wstring(::GetCurrentProcessId());
        common::unique_handle hold(::CreateEventW(nullptr, TRUE, FALSE, holdName.c_str()));
        ASSERT_TRUE(hold);
        t.Call(L"hold", {CComVariant(holdName.c_str())});
        t.Call(L"spawn", {CComVariant(3), CComVariant(4)});
        const size_t seen = t.host.Events().size();
        t.host.Release();
        ::SetEvent(hold.get());
        ASSERT_TRUE(testsupport::PumpUntil([&] { return stats.Done() == 3; }, 20000));
        EXPECT_EQ(stats.Dropped(), 12);
        EXPECT_EQ(stats.Fired(), 0);
        EXPECT_EQ(t.host.Events().size(), seen);
    }
}

TEST(HubHandBack, JunkHandBackMessagesFireNothing)
{
    for (const Kind& kind : testhub::kHandBackKinds)
    {
        SCOPED_TRACE(kind.name);
        HubTest t(kind);
        ASSERT_EQ(t.load, S_OK);
        HWND window = TitledWindow(t);
        ASSERT_NE(window, nullptr);

        // From another thread of this process, with arbitrary parameters.
        std::atomic<bool> done{false};
        std::thread sender([&] {
            for (WPARAM w : {WPARAM(0), WPARAM(0xDEADBEEF), ~WPARAM(0)})
            {
                DWORD_PTR answer = 0;
                ::SendMessageTimeoutW(window, kind.handBackMessage, w, static_cast<LPARAM>(w ^ 0x5555), SMTO_NORMAL,
                                      5000, &answer);
            }
            done = true;
        });
        EXPECT_TRUE(testsupport::PumpUntil([&] { return done.load(); }, 20000));
        sender.join();

        // From another process.
        const std::wstring cmd = testhub::HubProbe() + L" send \"" + kind.title + L"\" " +
                                 std::to_wstring(kind.handBackMessage) + L" 3735928559 305419896";
        atl_testing::ProcessResult r = atl_testing::RunProcess(cmd, L"", 20000);
        EXPECT_TRUE(r.finished);
        EXPECT_EQ(r.exitCode, 0u) << r.output;

        testsupport::PumpFor(0);
        EXPECT_TRUE(t.host.Events().empty());
        // The hub still works.
        t.Call(L"fire", {CComVariant(L"after")});
        ASSERT_EQ(t.host.Events().size(), 1u);
        EXPECT_EQ(t.host.Events()[0].name, L"Fired");
    }
}

TEST(HubHandBack, LibraryUnloadsAfterItsLastWorker)
{
    hubhost::ComApartment apartment;
    const std::wstring path = testhub::TestHubPath();
    const std::wstring holdName = L"DeskshellTestUnload" + std::to_wstring(::GetCurrentProcessId());
    common::unique_handle hold(::CreateEventW(nullptr, TRUE, FALSE, holdName.c_str()));
    ASSERT_TRUE(hold);
    {
        hubhost::HubHost host;
        ASSERT_EQ(host.Load(path), S_OK);
        ASSERT_EQ(host.Create(CLSID_MainLikeHub), S_OK);
        CComVariant result;
        ASSERT_EQ(host.Call(std::wstring(L"hold"), {CComVariant(holdName.c_str())}, &result), S_OK);
        ASSERT_EQ(host.Call(std::wstring(L"spawn"), {CComVariant(4), CComVariant(3)}, &result), S_OK);
        host.Unload(); // releases the hub and calls FreeLibrary
    }
    // The workers pin the library.
    EXPECT_NE(::GetModuleHandleW(path.c_str()), nullptr);
    ::SetEvent(hold.get());
    EXPECT_TRUE(testsupport::PumpUntil([&] { return ::GetModuleHandleW(path.c_str()) == nullptr; }, 20000));
}
