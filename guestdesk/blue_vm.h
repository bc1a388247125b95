// CBlueVm: the BlueStacks-based engine (any mgrtype but 0). It drives the
// runtime's player GamepaneBst by command lines (hide mode, install, run an
// app, uninstall), started from the runtime's InstallDir and never waited for,
// and learns the player's progress from status records that the player sends
// over Peerlink. Its base CIPCDataRecv is the Peerlink sink: peer 101, which
// takes BEN-encoded Typecrate maps from the runtime's peers 101, 102 and 103
// and dispatches them by their CmdID.
//
// Android readiness and the install result travel from Peerlink's delivery
// thread to the play thread through two manual-reset events. Every wait is
// bounded (BlueVmOptions). A folder that is empty or not absolute starts
// nothing, and texts from a game record go onto the player's command line only
// when they cannot leave their quotes.
//
// The selector makes one CBlueVm per process and never destroys it; the
// destructor exists for tests, and waits for the engine's threads.
#pragma once

#include "common/handles.h"
#include "common/logging.h"
#include "guestdesk/vm_engine.h"
#include "maindesk/shared/ipc_peer_wrapper.h"

#include <atlbase.h>
#include <atlstr.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace guestdesk
{

// What the engine reaches outside itself, and how long it waits for the
// player. The defaults are the product's; tests shorten and replace them.
struct BlueVmOptions
{
    // Peerlink's library; empty: the wrapper's (beside this library).
    ATL::CStringW peerlinkPath;
    // Reads the runtime's UserDataDir and InstallDir, each with a trailing
    // backslash; empty: common::ReadBstRuntimeFolders (the registry).
    std::function<void(ATL::CStringW& userDataDir, ATL::CStringW& installDir)> readFolders;
    DWORD androidReadyWaitMs = 2 * 60 * 1000;
    DWORD installWaitMs = 10 * 60 * 1000;
};

} // namespace guestdesk

// The Peerlink sink: the peer's connection (CIPCPeerImpl), the sink's slots
// (CIPCEvent, which counts no references) and the command table. Records are
// taken only from the peers it was connected to.
class CIPCDataRecv : public maindesk::CIPCPeerImpl<CIPCDataRecv>, public maindesk::CIPCEvent<CIPCDataRecv>
{
public:
    DECLARE_CLASS_LOGGER(CIPCDataRecv)

    CIPCDataRecv();
    virtual ~CIPCDataRecv();
    CIPCDataRecv(const CIPCDataRecv&) = delete;
    CIPCDataRecv& operator=(const CIPCDataRecv&) = delete;

    // Slot 6 through CIPCEvent: a record from `sender`; E_FAIL when it does
    // not decode (or anything fails), else 0.
    HRESULT OnPeerData(LONG sender, const char* data, LONG size);
    // Slot 8: a send that failed; passed to OnIPCEvent, which ignores it.
    STDMETHOD(OnSendFailed)(LONG offset, LONG target, LONG result) override;

    // kind 1 "OnReceiveData" with {Buffer (VT_I8 address), BufferSize,
    // SenderID}: decodes BufferSize bytes at Buffer as BEN and calls the
    // handler of its CmdID. kind 0 "OnSendFailed": nothing. 0, or E_FAIL for
    // a record that does not decode.
    virtual HRESULT OnIPCEvent(int kind, const char* name, tesk::sim_class::typecrate& data);
    // Command kBstStatusCommand: a status record. Only answers 1 here.
    virtual int OnVmStatus(tesk::sim_class::typecrate& record);

protected:
    // Connects as `ownId` to `targetIds`, whose records are then taken.
    int Connect(LONG ownId, const std::vector<LONG>& targetIds, const ATL::CStringW& library);

private:
    typedef int (CIPCDataRecv::*Handler)(tesk::sim_class::typecrate& record);

    HRESULT Dispatch(const char* data, int64_t size);

    std::map<int32_t, Handler> m_mapCmd;
    std::mutex m_sendersLock;
    std::vector<LONG> m_senders;
};

class CBlueVm final : public IVm, public CIPCDataRecv
{
public:
    DECLARE_CLASS_LOGGER(CBlueVm)

    CBlueVm();
    explicit CBlueVm(guestdesk::BlueVmOptions options);
    ~CBlueVm() override;

    // Reads the runtime's folders again and starts the player in hide mode on
    // a thread of its own. Answers 1.
    int Init() override;
    // Sets the record's onlyInstall to "1", then as playgame. Answers 1.
    int installapk(tesk::sim_class::typecrate& record) override;
    // The player's uninstall command for pkg_name: 1 when started.
    int uninstallapk(tesk::sim_class::typecrate& record) override;
    // The player's runapp command for pkg_name and activity_name: 1 when started.
    int startapk(tesk::sim_class::typecrate& record) override;
    // 1 when the app list holds the quoted pkg_name, else 0.
    int checkapkInstalled(tesk::sim_class::typecrate& record) override;
    // Starts the play thread on a copy of the record; refused while one runs.
    // Answers 0.
    int playgame(tesk::sim_class::typecrate& record) override;
    void SetCallBack(IVmCallBack* callback) override { m_pCallBack.store(callback); }

    // Sets the events and hands the record on unchanged. Answers 1.
    int OnVmStatus(tesk::sim_class::typecrate& record) override;

    // Tests: a copy of the play thread's handle (empty when there is none),
    // and waits until every Init thread has ended.
    common::unique_handle PlayThreadForTest() const;
    bool WaitInitThreadsForTest(DWORD ms) const;

private:
    enum class WaitEnd
    {
        Signalled,
        TimedOut,
        Stopped,
    };

    void InitThread();
    DWORD PlayGameThread();
    int _installapk(tesk::sim_class::typecrate& record);

    // Starts "<InstallDir>GamepaneBst.exe" with `arguments` (after the quoted
    // program) and `show`; closes its handles at once. False when the folder
    // is not usable or the start failed. `commandLine` is what was started.
    bool StartPlayer(const std::wstring& arguments, WORD show, std::wstring& commandLine);
    WaitEnd WaitFor(HANDLE event, DWORD timeoutMs) const;

    void Folders(ATL::CStringW& userDataDir, ATL::CStringW& installDir) const;

    const guestdesk::BlueVmOptions m_options;

    mutable std::mutex m_folderLock;
    ATL::CStringW m_strUserDataDir;
    ATL::CStringW m_strInstallDir;

    std::atomic<IVmCallBack*> m_pCallBack{nullptr};

    // Made once, unnamed, manual-reset and not signalled.
    common::unique_handle m_hInstallDone;
    common::unique_handle m_hHandleAndroidReady;
    common::unique_handle m_hQuit; // the destructor's
    std::atomic<int> m_nInstallResult{0};

    mutable std::mutex m_threadLock; // the play and Init thread handles
    common::unique_handle m_playgameHandle;
    std::vector<common::unique_handle> m_initThreads;

    // The request's record; the play thread works on its own copy.
    guestdesk::GuardedRecord m_gameData;
};
