// Test hubs on the hub framework: one class, three settings sets (main-like,
// guest-like and uninstall-like), with commands that drive the frame.
#include "common/hub/hub.h"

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

// The message that the test hubs report as handled in PreTranslateMessage.
constexpr UINT kHandledMessage = WM_APP + 1;

struct MainLike
{
    static constexpr const CLSID* clsid = &CLSID_MainLikeHub;
    static constexpr hub::HubSettings settings = {
        L"CMainLikeHub",
        L"DeskshellTestMainLikeHub",
        L"{28F705F4-AF32-4F89-BD7B-D684C340E383}",
        false,
        S_OK,
        hub::WM_FIRE_NOTIFY,
        true,
        hub::PreTranslate::ResultHandled,
        hub::HubLogging::ConfigureInFinalConstruct,
    };
};

struct GuestLike
{
    static constexpr const CLSID* clsid = &CLSID_GuestLikeHub;
    static constexpr hub::HubSettings settings = {
        L"CGuestLikeHub",
        L"DeskshellTestGuestLikeHub",
        L"{4680D827-3755-4F7E-BC0E-98AEBF035F8F}",
        true,
        S_FALSE,
        hub::WM_MARSHAL_NOTIFY,
        false,
        hub::PreTranslate::None,
        hub::HubLogging::ConfigureInFinalConstruct,
    };
};

struct UninstallLike
{
    static constexpr const CLSID* clsid = &CLSID_UninstallLikeHub;
    static constexpr hub::HubSettings settings = {
        L"CUninstallLikeHub",
        L"DeskshellTestUninstallLikeHub",
        L"deskshell-test-uninstall-like",
        true,
        S_FALSE,
        0,
        false,
        hub::PreTranslate::ResultUntouched,
        hub::HubLogging::DebugOutput,
    };
};

template <class Kind>
class ATL_NO_VTABLE CTestHub
    : public hub::CHubObject<CTestHub<Kind>, ITestHub, &IID_ITestHub, &DIID__ITestHubEvents, &LIBID_TestHubLib,
                             Kind::clsid>
{
public:
    static constexpr hub::HubSettings kHubSettings = Kind::settings;

    BEGIN_COM_MAP(CTestHub)
        COM_INTERFACE_ENTRY(ITestHub)
        HUB_COM_MAP_ENTRIES()
    END_COM_MAP()

    void InitCommandMap()
    {
        auto& t = this->m_commands;
        t.Clear();
        t.Add(L"ARGS", &CTestHub::Args);
        t.Add(L"RUNS", &CTestHub::Runs);
        t.Add(L"FIRE", &CTestHub::Fire);
        t.Add(L"FIREAS", &CTestHub::FireAs);
        t.Add(L"HOLD", &CTestHub::Hold);
        t.Add(L"SPAWN", &CTestHub::Spawn);
        t.Add(L"TITLE", &CTestHub::Title);
        t.Add(L"DESTROYWINDOW", &CTestHub::DestroyHubWindow);
        t.Add(L"THROW", &CTestHub::Throw);
        t.Add(L"LASTMSG", &CTestHub::LastMsg);
    }

    bool OnPreTranslateMessage(const MSG& msg)
    {
        m_lastMsg = msg;
        return msg.message == kHandledMessage;
    }

    // The argument types as the handler sees them: "<vt1>|<vt2>".
    HRESULT Args(const VARIANT& p1, const VARIANT& p2, VARIANT* result)
    {
        ++m_runs;
        CStringW text;
        text.Format(L"%u|%u", static_cast<unsigned>(p1.vt), static_cast<unsigned>(p2.vt));
        return hub::SetResult(result, CComVariant(text.GetString()));
    }
    // How often ARGS ran.
    HRESULT Runs(const VARIANT&, const VARIANT&, VARIANT* result) { return hub::SetResult(result, CComVariant(m_runs)); }
    // Fires Fired(p1, p2) here; the answer of the sinks in result.
    HRESULT Fire(const VARIANT& p1, const VARIANT& p2, VARIANT* result)
    {
        HRESULT hr = this->FireEvent(L"Fired", p1, p2);
        return hub::SetResult(result, CComVariant(static_cast<long>(hr)));
    }
    // Fires the event named p1 (kept whole) without arguments; p2 = 1 from a worker.
    HRESULT FireAs(const VARIANT& p1, const VARIANT& p2, VARIANT*)
    {
        CStringW text = hub::ArgText(p1);
        CComBSTR name(text.GetLength(), text.GetString());
        if (hub::ArgInt32(p2) != 1) return this->FireFromAnyThread(name);
        return this->StartWorker([name](hub::HubShared& shared) {
            Count(hub::FireFromAnyThread(shared, name.m_str, hub::EmptyArg(), hub::EmptyArg()));
            ++g_workersDone;
        });
    }
    // Later SPAWN workers wait for the named event p1 ("" for none).
    HRESULT Hold(const VARIANT& p1, const VARIANT&, VARIANT*)
    {
        m_hold = hub::ArgText(p1);
        return S_OK;
    }
    // p1 workers, each firing p2 events Work("w<worker>", <sequence>).
    HRESULT Spawn(const VARIANT& p1, const VARIANT& p2, VARIANT*)
    {
        const int workers = hub::ArgInt32(p1);
        const int events = hub::ArgInt32(p2);
        for (int w = 0; w < workers; ++w)
        {
            CStringW hold = m_hold;
            HRESULT hr = this->StartWorker([w, events, hold](hub::HubShared& shared) {
                if (!hold.IsEmpty())
                {
                    HANDLE h = ::OpenEventW(SYNCHRONIZE, FALSE, hold);
                    if (h)
                    {
                        ::WaitForSingleObject(h, 30000);
                        ::CloseHandle(h);
                    }
                }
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
    HRESULT Title(const VARIANT& p1, const VARIANT&, VARIANT*)
    {
        if (p1.vt == VT_EMPTY) return this->SetHubTitle() ? S_OK : E_FAIL;
        return this->SetHubTitle(hub::ArgText(p1)) ? S_OK : E_FAIL;
    }
    HRESULT DestroyHubWindow(const VARIANT&, const VARIANT&, VARIANT*)
    {
        return this->DestroyWindow() ? S_OK : E_FAIL;
    }
    HRESULT Throw(const VARIANT& p1, const VARIANT&, VARIANT*)
    {
        if (hub::ArgText(p1) == L"bad_alloc") throw std::bad_alloc();
        throw std::runtime_error("test failure");
    }
    // The last MSG that PreTranslateMessage saw: "hwnd|message|wParam|lParam" in hex.
    HRESULT LastMsg(const VARIANT&, const VARIANT&, VARIANT* result)
    {
        CStringW text;
        text.Format(L"%Ix|%x|%Ix|%Ix", reinterpret_cast<UINT_PTR>(m_lastMsg.hwnd), m_lastMsg.message,
                    static_cast<UINT_PTR>(m_lastMsg.wParam), static_cast<UINT_PTR>(m_lastMsg.lParam));
        return hub::SetResult(result, CComVariant(text.GetString()));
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
