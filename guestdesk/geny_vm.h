// CGenyVm: the VirtualBox-based engine (mgrtype 0). It drives the guest
// machine through the outside manager library Hostrig (hostrig_abi.h): at Init
// a thread loads Hostrig beside this library, takes its first machine, checks
// and repairs it with the VirtualBox control tool (CVBox), lets the machine's
// program through the firewall, subscribes to the machine's guest messages and
// boots it. Games are then installed, started, queried and uninstalled on
// worker threads; each stage goes to the hub as a status word (vm_engine.h).
//
// The guest answers through the event sink (this object's IDispatch) with named
// messages that set events and results. Every wait of the engine also ends on
// m_hStop ("HIDEGAMEPANE") and is bounded (GenyVmOptions); waits on the hub's
// thread let messages sent to that thread through, so a report from another
// thread, which the hub hands to its thread with SendMessage, never deadlocks a
// command that waits for the guest. No thread is ever ended from outside: each
// ends by itself once its wait ends.
//
// The selector makes one CGenyVm per process and never destroys it; the
// destructor exists for tests, and waits for the engine's threads.
#pragma once

#include "common/handles.h"
#include "common/logging.h"
#include "common/vbox_client.h"
#include "guestdesk/firewall.h"
#include "guestdesk/hostrig_abi.h"
#include "guestdesk/vm_engine.h"

#include <atlbase.h>
#include <atlstr.h>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace guestdesk
{

// What the engine reaches outside itself, and how long it waits for the
// guest. The defaults are the product's; tests shorten and replace them.
struct GenyVmOptions
{
    // Hostrig's library; empty: "..\\Hostrig.dll" combined with this library's path.
    ATL::CStringW hostrigPath;
    // Where CVBox finds the control tool and the machine.
    VBoxToolSetup vboxTool;
    // The pause after a failed repair; empty: a wait that the destructor ends.
    std::function<void(DWORD ms)> sleep;
    // Bounds of the waits for the guest's answers.
    DWORD androidReadyWaitMs = 5 * 60 * 1000;
    DWORD installWaitMs = 10 * 60 * 1000;
    DWORD uninstallWaitMs = 5 * 60 * 1000;
    DWORD startWaitMs = 2 * 60 * 1000;
    DWORD queryWaitMs = 30 * 1000;
    firewall::FirewallFactory firewall = firewall::FirewallFactory::System();
};

} // namespace guestdesk

class CGenyVm final : public IVm, public IDispatch
{
public:
    DECLARE_CLASS_LOGGER(CGenyVm)

    CGenyVm();
    explicit CGenyVm(guestdesk::GenyVmOptions options);
    ~CGenyVm() override;
    CGenyVm(const CGenyVm&) = delete;
    CGenyVm& operator=(const CGenyVm&) = delete;

    // Starts the initialisation thread. Once it runs or has found a machine, a
    // later Init only logs "already initialised"; after one that ended without
    // a machine, Init tries again. Answers 1.
    int Init() override;
    // Start(false) / Close(false) on the machine: 1 when Hostrig took it.
    int startvm(tesk::sim_class::typecrate& record) override;
    int closevm(tesk::sim_class::typecrate& record) override;
    // Sets the record's onlyInstall to "1", then as playgame.
    int installapk(tesk::sim_class::typecrate& record) override;
    // Queues the record's package for the uninstall thread. Answers 1.
    int uninstallapk(tesk::sim_class::typecrate& record) override;
    // Starts the record's game and waits for the guest's answer: 1 started.
    int startapk(tesk::sim_class::typecrate& record) override;
    // 1 installed, 0 not (or no machine, or bForceInstall "1"), -1 stopped,
    // -2 no answer within the query's bound.
    int checkapkInstalled(tesk::sim_class::typecrate& record) override;
    // Starts the play thread for the record; refused while one runs. Answers 1.
    int playgame(tesk::sim_class::typecrate& record) override;
    void SetCallBack(IVmCallBack* callback) override { m_pCallBack.store(callback); }
    // xpixel and ypixel to the machine when both are above 0. Answers 1.
    int SetResolution(tesk::sim_class::typecrate& record) override;

    // 1 once Android in the guest is ready; 0 when stopped or out of time.
    virtual int WaitAndroidReady();

    // The event sink for the machine's guest messages. Its reference count
    // counts nothing: the sink lives as long as the engine.
    STDMETHOD(QueryInterface)(REFIID riid, void** ppv) override;
    STDMETHOD_(ULONG, AddRef)() override { return 1; }
    STDMETHOD_(ULONG, Release)() override { return 1; }
    STDMETHOD(GetTypeInfoCount)(UINT*) override { return E_NOTIMPL; }
    STDMETHOD(GetTypeInfo)(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    STDMETHOD(GetIDsOfNames)(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override;
    STDMETHOD(Invoke)(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*) override;

    // One guest message: 1 without acting when param1 is not a BSTR, else 0
    // (names are matched without case; unknown ones do nothing).
    int OnNotify(const wchar_t* name, const VARIANT& param1, const VARIANT& param2);

    // Tests: waits until the initialisation thread has ended; a copy of the
    // play thread's handle (empty when there is none).
    bool WaitInitThreadForTest(DWORD ms) const;
    common::unique_handle PlayThreadForTest() const;

private:
    enum class WaitEnd
    {
        Signalled,
        Stopped,
        TimedOut,
        Failed,
    };
    enum class InitState
    {
        NotRun,
        Running,
        Found,     // a machine, subscribed and booted
        NoMachine, // ended without one: a later Init tries again
    };
    typedef int (CGenyVm::*Handler)(const std::wstring& argument);

    // Initialisation.
    void InitThread();
    bool FindMachine();
    void CheckAndRepair();
    void AllowThroughFirewall(IVBoxVm* machine);

    // Play, install and uninstall.
    int PlayGameLoop();
    int _installapk(tesk::sim_class::typecrate& record);
    int InstallStep(const ATL::CStringW& apkPath, const ATL::CStringW& dataPackage, const ATL::CStringW& x86);
    void UninstallGameThread();
    int _uninstallapk(const std::wstring& package);

    // Waits: `first`, m_hStop or destruction, within `timeoutMs`, letting
    // messages sent to the calling thread through.
    WaitEnd WaitFor(HANDLE first, DWORD timeoutMs);
    int WaitInitReady();
    int waitApkInstalled();
    int waitApkUnInstalled();
    int waitApkStarted();
    int waitApkStatus();

    // Status records to the callback: for the current game, or for `package`.
    void updateVmStatus(const char* word);
    void updateVmStatus(const char* word, const std::wstring& package);


    ATL::CComPtr<IVBoxVm> Machine() const;
    void SleepBetweenRepairs(DWORD ms);

    // Guest messages.
    int OnNothing(const std::wstring&) { return 1; }
    int OnRunApp(const std::wstring& package);
    int OnHasApk(const std::wstring&);
    int OnNoApk(const std::wstring&);
    int OnInstallResult(const std::wstring& package);
    int OnRunResult(const std::wstring& result);
    int OnUninstallResult(const std::wstring& result);
    int OnAndroidReady(const std::wstring&);
    int OnHideGamePane(const std::wstring&);
    int OnGamePaneCrash(const std::wstring& argument);

    const guestdesk::GenyVmOptions m_options;

    mutable std::mutex m_vmLock;
    ATL::CComPtr<IVBoxVm> m_spVm;
    DWORD m_dwCookie = 0;

    mutable std::mutex m_threadLock; // the play and uninstall thread handles
    common::unique_handle m_hThreadPlayGame;
    common::unique_handle m_hThreadUninstallGame;

    mutable std::mutex m_initLock;
    InitState m_initState = InitState::NotRun;
    common::unique_handle m_hThreadInit;

    guestdesk::GuardedRecord m_gameData;

    std::atomic<IVmCallBack*> m_pCallBack{nullptr};

    // Made once, unnamed and non-signalled.
    common::unique_handle m_hAndroidReady;
    common::unique_handle m_vmInitReady;
    common::unique_handle m_hApkStatus;
    common::unique_handle m_hInstallResult;
    common::unique_handle m_hUninstallResult; // auto-reset
    common::unique_handle m_hRunResult;
    common::unique_handle m_hStop;
    common::unique_handle m_hQuit; // the destructor's: never reset

    std::atomic<int> m_nApkStatus{0};
    std::atomic<int> m_nUninstallResult{0};
    std::atomic<int> m_nInstallResult{0};
    std::atomic<int> m_nRunResult{0};

    std::map<std::wstring, Handler> m_mapCmd;

    // The uninstall queue, and whether a thread takes from it: set when one is
    // started, cleared by the thread in the same lock in which it finds the
    // queue empty, so no package is left behind by a thread that is ending.
    ATL::CComAutoCriticalSection m_csUninstall;
    std::vector<std::wstring> m_vecUninstall;
    bool m_uninstallRunning = false;

    std::mutex m_runAppLock;
    std::wstring m_strRunApp;
};
