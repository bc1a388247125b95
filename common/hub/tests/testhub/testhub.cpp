// Test hubs on the hub framework: one class, three settings sets (main-like,
// guest-like and uninstall-like), with commands that drive the frame.
#include "common/hub/hub.h"
#if defined(DESKSHELL_HUB_TEST_HOOKS)
#include "common/hub/hub_test_settings.h"
#endif

#include <atlstr.h>

#include <atomic>
#include <new>
#include <stdexcept>

#include "testhub.h"

namespace
{

// Outcomes of workers' hand-backs, readable after the hub is gone.
std::atomic<LONG> g_workerFired{0};
std::atomic<LONG> g_workerDropped{0};
std::atomic<LONG> g_workersDone{0};
std::atomic<LONG> g_workerMismatches{0};
std::atomic<LONG> g_workerTimeouts{0};

// What FinalConstruct throws ("" nothing; see ThrowIfAsked).
std::atomic<const wchar_t*> g_throwOnConstruct{L""};

// Throws what `what` names: "bad_alloc", "length_error", "hresult"
// (ATL::AtlThrow(E_ACCESSDENIED)), "unknown" (an int); nothing for anything else.
void ThrowIfAsked(const CStringW& what)
{
    if (what == L"bad_alloc") throw std::bad_alloc();
    if (what == L"length_error") throw std::length_error("too long");
    if (what == L"hresult") ATL::AtlThrow(E_ACCESSDENIED);
    if (what == L"unknown") throw 42;
}

// The message that the test hubs report as handled in PreTranslateMessage.
constexpr UINT kHandledMessage = WM_APP + 1;

struct MainLike
{
    static constexpr const CLSID* clsid = &CLSID_MainLikeHub;
    static constexpr hub::HubSettings settings = {
        .className = L"CMainLikeHub",
        .windowClass = L"DeskshellTestMainLikeHub",
        .windowTitle = L"{28F705F4-AF32-4F89-BD7B-D684C340E383}",
        .title = hub::TitleGiven::ByTheHub,
        .unknownCommand = S_OK,
        .handBackMessage = hub::WM_FIRE_NOTIFY,
        .handBack = hub::HandBack::OneAtATime,
        .preTranslate = hub::PreTranslate::ResultHandled,
        .logging = hub::HubLogging::ConfigureInFinalConstruct,
    };
};

struct GuestLike
{
    static constexpr const CLSID* clsid = &CLSID_GuestLikeHub;
    static constexpr hub::HubSettings settings = {
        .className = L"CGuestLikeHub",
        .windowClass = L"DeskshellTestGuestLikeHub",
        .windowTitle = L"{4680D827-3755-4F7E-BC0E-98AEBF035F8F}",
        .title = hub::TitleGiven::AtCreation,
        .unknownCommand = S_FALSE,
        .handBackMessage = hub::WM_MARSHAL_NOTIFY,
        .handBack = hub::HandBack::Concurrent,
        .preTranslate = hub::PreTranslate::None,
        .logging = hub::HubLogging::ConfigureInFinalConstruct,
    };
};

struct UninstallLike
{
    static constexpr const CLSID* clsid = &CLSID_UninstallLikeHub;
    static constexpr hub::HubSettings settings = {
        .className = L"CUninstallLikeHub",
        .windowClass = L"DeskshellTestUninstallLikeHub",
        .windowTitle = L"deskshell-test-uninstall-like",
        .title = hub::TitleGiven::AtCreation,
        .unknownCommand = S_FALSE,
        .handBackMessage = 0,
        .handBack = hub::HandBack::Concurrent,
        .preTranslate = hub::PreTranslate::ResultUntouched,
        .logging = hub::HubLogging::DebugOutput,
    };
};

// One item of the test hubs' mailbox: a deep copy travels, never an address.
struct TestItem
{
    std::wstring text;
    int sequence = 0;
};

constexpr UINT kMailboxMessage = WM_APP + 20;

// The test hubs' shared state: the framework's, with one mailbox.
struct CTestHubState : hub::HubShared
{
    using HubShared::HubShared;
    hub::HubMailbox<TestItem> items{*this, kMailboxMessage};
};

// The test hubs' words, in the order of their table.
#define TESTHUB_COMMANDS(X)                   \
    X(L"ARGS", Args)                          \
    X(L"RUNS", Runs)                          \
    X(L"FIRE", Fire)                          \
    X(L"FIREAS", FireAs)                      \
    X(L"FIRETYPED", FireTyped)                \
    X(L"HOLD", Hold)                          \
    X(L"SPAWN", Spawn)                        \
    X(L"TITLE", Title)                        \
    X(L"DESTROYWINDOW", DestroyHubWindow)     \
    X(L"THROW", Throw)                        \
    X(L"LASTMSG", LastMsg)                    \
    X(L"QUEUE", Queue)                        \
    X(L"RUNHERE", RunHere)                    \
    X(L"BLOCK", Block)                        \
    X(L"TESTSETTINGS", TestSettings)          \
    X(L"NOTBUILT", NotBuilt)                  \
    X(L"CMDLINE", CmdLine)

template <class Kind>
class ATL_NO_VTABLE CTestHub
    : public hub::CHubObject<CTestHub<Kind>, ITestHub, &IID_ITestHub, &DIID__ITestHubEvents, &LIBID_TestHubLib,
                             Kind::clsid, CTestHubState>
{
public:
    static constexpr hub::HubSettings kHubSettings = Kind::settings;

    BEGIN_COM_MAP(CTestHub)
        COM_INTERFACE_ENTRY(ITestHub)
        HUB_COM_MAP_ENTRIES()
    END_COM_MAP()

    BEGIN_HUB_MSG_MAP(CTestHub)
        HUB_MAILBOX_HANDLER(items, OnItem)
    END_MSG_MAP()

    HRESULT FinalConstruct()
    {
        ThrowIfAsked(g_throwOnConstruct.load());
        return CTestHub::HubObject::FinalConstruct();
    }

    HUB_COMMAND_LIST(CTestHub, TESTHUB_COMMANDS)

    bool OnPreTranslateMessage(const MSG& msg)
    {
        m_lastMsg = msg;
        return msg.message == kHandledMessage;
    }

    // A mailbox item on the hub's thread: Item(text, sequence), fired here.
    void OnItem(TestItem& item)
    {
        CComBSTR name(L"Item");
        this->Fire_Notify(name, CComVariant(item.text.c_str()), CComVariant(item.sequence));
    }

private:
    static void Count(HRESULT hr)
    {
        if (hr == S_OK)
            ++g_workerFired;
        else
            ++g_workerDropped;
    }

    long m_runs = 0;
    CStringW m_hold;
    MSG m_lastMsg = {};
};

// The argument types as the handler sees them: "<vt1>|<vt2>".
template <class Kind>
HRESULT CTestHub<Kind>::Args(const VARIANT& p1, const VARIANT& p2, VARIANT* result)
{
    ++m_runs;
    CStringW text;
    text.Format(L"%u|%u", static_cast<unsigned>(p1.vt), static_cast<unsigned>(p2.vt));
    return hub::SetResult(result, CComVariant(text.GetString()));
}

// How often ARGS ran.
template <class Kind>
HRESULT CTestHub<Kind>::Runs(const VARIANT&, const VARIANT&, VARIANT* result)
{
    return hub::SetResult(result, CComVariant(m_runs));
}

// Fires Fired(p1, p2) here; the answer of the sinks in result.
template <class Kind>
HRESULT CTestHub<Kind>::Fire(const VARIANT& p1, const VARIANT& p2, VARIANT* result)
{
    HRESULT hr = this->FireEvent(L"Fired", p1, p2);
    return hub::SetResult(result, CComVariant(static_cast<long>(hr)));
}

// Fires Typed twice with values that script engines do not all take: a VT_I8
// that a double holds and a VT_DATE, then a VT_ERROR and a VT_I8 that it does not.
template <class Kind>
HRESULT CTestHub<Kind>::FireTyped(const VARIANT&, const VARIANT&, VARIANT*)
{
    CComVariant exact;
    exact.vt = VT_I8;
    exact.llVal = 1234567890123LL;
    CComVariant date;
    date.vt = VT_DATE;
    date.date = 43832.5; // 2020-01-02 12:00
    HRESULT hr = this->FireEvent(L"Typed", exact, date);
    if (FAILED(hr)) return hr;
    CComVariant error;
    error.vt = VT_ERROR;
    error.scode = DISP_E_PARAMNOTFOUND;
    CComVariant large;
    large.vt = VT_I8;
    large.llVal = (1LL << 60) + 1;
    return this->FireEvent(L"Typed", error, large);
}

// Fires the event named p1 (kept whole) without arguments; p2 = 1 from a worker.
template <class Kind>
HRESULT CTestHub<Kind>::FireAs(const VARIANT& p1, const VARIANT& p2, VARIANT*)
{
    CStringW text = hub::ArgText(p1);
    CComBSTR name(text.GetLength(), text.GetString());
    if (hub::ArgInt32(p2) != 1) return this->FireFromAnyThread(name);
    return this->StartWorker([name](hub::HubShared& shared) {
        Count(hub::FireFromAnyThread(shared, name.m_str, hub::EmptyArg(), hub::EmptyArg()));
        ++g_workersDone;
    });
}

// Later SPAWN and QUEUE workers wait for the named event p1 ("" for none).
template <class Kind>
HRESULT CTestHub<Kind>::Hold(const VARIANT& p1, const VARIANT&, VARIANT*)
{
    m_hold = hub::ArgText(p1);
    return S_OK;
}

namespace
{
void WaitForHold(const CStringW& hold)
{
    if (hold.IsEmpty()) return;
    HANDLE h = ::OpenEventW(SYNCHRONIZE, FALSE, hold);
    if (!h) return;
    ::WaitForSingleObject(h, 30000);
    ::CloseHandle(h);
}
} // namespace

// p1 workers, each firing p2 events Work("w<worker>", <sequence>).
template <class Kind>
HRESULT CTestHub<Kind>::Spawn(const VARIANT& p1, const VARIANT& p2, VARIANT*)
{
    const int workers = hub::ArgInt32(p1);
    const int events = hub::ArgInt32(p2);
    for (int w = 0; w < workers; ++w)
    {
        CStringW hold = m_hold;
        HRESULT hr = this->StartWorker([w, events, hold](hub::HubShared& shared) {
            WaitForHold(hold);
            CStringW id;
            id.Format(L"w%d", w);
            CComBSTR name(L"Work");
            for (int i = 0; i < events; ++i)
                Count(hub::FireFromAnyThread(shared, name, CComVariant(id.GetString()), CComVariant(i)));
            ++g_workersDone;
        });
        if (FAILED(hr)) return hr;
    }
    return S_OK;
}

// One worker that hands p2 items to the hub's thread by the way p1 names:
// "send" and "post" queue mailbox items Item("w", i), "run" runs closures that
// fire Ran("w", i). Each answer is counted (fired or dropped); a closure that
// RunOnHubThread reported as run but that had not run when it returned, or a
// timeout, is counted apart (TestHubWorkerChecks).
template <class Kind>
HRESULT CTestHub<Kind>::Queue(const VARIANT& p1, const VARIANT& p2, VARIANT*)
{
    const CStringW mode = hub::ArgText(p1);
    const int count = hub::ArgInt32(p2);
    if (mode != L"send" && mode != L"post" && mode != L"run") return E_INVALIDARG;
    CStringW hold = m_hold;
    return this->StartWorker([mode, count, hold](CTestHubState& state) {
        WaitForHold(hold);
        for (int i = 0; i < count; ++i)
        {
            HRESULT hr = S_OK;
            if (mode == L"send")
                hr = hub::SendToHub(state, state.items, TestItem{L"w", i});
            else if (mode == L"post")
                hr = hub::PostToHub(state, state.items, TestItem{L"w", i});
            else
            {
                bool ran = false;
                hr = hub::RunOnHubThread(state, [&state, &ran, i] {
                    ran = true;
                    CComBSTR name(L"Ran");
                    hub::FireFromAnyThread(state, name, CComVariant(L"w"), CComVariant(i));
                });
                if ((hr == S_OK) != ran) ++g_workerMismatches;
                if (hr == HRESULT_FROM_WIN32(ERROR_TIMEOUT)) ++g_workerTimeouts;
            }
            Count(hr);
        }
        ++g_workersDone;
    });
}

// RunOnHubThread on the hub's own thread: result "<hr>|<ran before return>".
template <class Kind>
HRESULT CTestHub<Kind>::RunHere(const VARIANT&, const VARIANT&, VARIANT* result)
{
    bool ran = false;
    const HRESULT hr = this->RunOnHubThread([&ran] { ran = true; });
    CStringW text;
    text.Format(L"%ld|%d", static_cast<long>(hr), ran ? 1 : 0);
    return hub::SetResult(result, CComVariant(text.GetString()));
}

// Keeps the hub's thread busy for p1 ms without pumping.
template <class Kind>
HRESULT CTestHub<Kind>::Block(const VARIANT& p1, const VARIANT&, VARIANT*)
{
    ::Sleep(static_cast<DWORD>(hub::ArgInt32(p1)));
    return S_OK;
}

// Applies p1 ("key=value;...") to this library's framework test settings;
// result: the hand-back wait now in force.
template <class Kind>
HRESULT CTestHub<Kind>::TestSettings(const VARIANT& p1, const VARIANT&, VARIANT* result)
{
    CStringW text;
    HRESULT hr = hub::OptionalText(p1, &text);
    if (FAILED(hr)) return hr;
#if defined(DESKSHELL_HUB_TEST_HOOKS)
    if (!text.IsEmpty()) hub::test::ApplyFrameworkSettings(text.GetString());
#else
    if (!text.IsEmpty()) return E_NOTIMPL;
#endif
    return hub::SetResult(result, CComVariant(static_cast<long>(hub::HandBackWaitMs())));
}

template <class Kind>
HRESULT CTestHub<Kind>::Title(const VARIANT& p1, const VARIANT&, VARIANT*)
{
    if (p1.vt == VT_EMPTY) return this->SetHubTitle() ? S_OK : E_FAIL;
    return this->SetHubTitle(hub::ArgText(p1)) ? S_OK : E_FAIL;
}

template <class Kind>
HRESULT CTestHub<Kind>::DestroyHubWindow(const VARIANT&, const VARIANT&, VARIANT*)
{
    return this->DestroyWindow() ? S_OK : E_FAIL;
}

template <class Kind>
HRESULT CTestHub<Kind>::Throw(const VARIANT& p1, const VARIANT&, VARIANT*)
{
    ThrowIfAsked(hub::ArgText(p1));
    throw std::runtime_error("test failure");
}

// A word without work yet, as HUB_COMMAND_NOT_BUILT writes it for a plain class.
template <class Kind>
HRESULT CTestHub<Kind>::NotBuilt(const VARIANT&, const VARIANT&, VARIANT*)
{
    return this->CommandNotBuilt(L"NOTBUILT");
}

// The last MSG that PreTranslateMessage saw: "hwnd|message|wParam|lParam" in hex.
template <class Kind>
HRESULT CTestHub<Kind>::LastMsg(const VARIANT&, const VARIANT&, VARIANT* result)
{
    CStringW text;
    text.Format(L"%Ix|%x|%Ix|%Ix", reinterpret_cast<UINT_PTR>(m_lastMsg.hwnd), m_lastMsg.message,
                static_cast<UINT_PTR>(m_lastMsg.wParam), static_cast<UINT_PTR>(m_lastMsg.lParam));
    return hub::SetResult(result, CComVariant(text.GetString()));
}

// The host program's command line, as a hub reads its host's switches.
template <class Kind>
HRESULT CTestHub<Kind>::CmdLine(const VARIANT&, const VARIANT&, VARIANT* result)
{
    return hub::SetResult(result, CComVariant(::GetCommandLineW()));
}

typedef CTestHub<MainLike> CMainLikeHub;
typedef CTestHub<GuestLike> CGuestLikeHub;
typedef CTestHub<UninstallLike> CUninstallLikeHub;

const hub::HubRegistration kRegistration = {nullptr, nullptr, nullptr};

} // namespace

OBJECT_ENTRY_AUTO(CLSID_MainLikeHub, CMainLikeHub)
OBJECT_ENTRY_AUTO(CLSID_GuestLikeHub, CGuestLikeHub)
OBJECT_ENTRY_AUTO(CLSID_UninstallLikeHub, CUninstallLikeHub)

HUB_DEFINE_DLL_EXPORTS(kRegistration)

// Hand-backs of workers: fired, dropped, and workers that ended.
extern "C" void WINAPI TestHubWorkerStats(LONG* fired, LONG* dropped, LONG* done)
{
    if (fired) *fired = g_workerFired.load();
    if (dropped) *dropped = g_workerDropped.load();
    if (done) *done = g_workersDone.load();
}

// Closures that RunOnHubThread reported wrongly (run but not run, or the
// reverse), and its timeouts.
extern "C" void WINAPI TestHubWorkerChecks(LONG* mismatches, LONG* timeouts)
{
    if (mismatches) *mismatches = g_workerMismatches.load();
    if (timeouts) *timeouts = g_workerTimeouts.load();
}

// What the next hubs' FinalConstruct throws (see ThrowIfAsked; null or "" for nothing).
extern "C" void WINAPI TestHubThrowOnConstruct(const wchar_t* what)
{
    static std::wstring kept;
    kept = what ? what : L"";
    g_throwOnConstruct.store(kept.c_str());
}
