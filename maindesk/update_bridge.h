// The update bridge: the update hub (another process) reports its progress on
// the shared-memory bus with coded texts to the main hub's peer; the bridge
// turns each into a Notify event of its own name, on the hub's thread. It also
// tells the update hub when it may start talking (order event 8192) and, once
// all files are downloaded, stops the guest engine and lets the update hub
// apply the update (order event 12292).
#pragma once

#include <windows.h>

#include <atlstr.h>

#include <memory>
#include <mutex>

#include "common/logging.h"

class CMaindeskCore;
class MaindeskShared;

class CUpdateMgr
{
public:
    DECLARE_CLASS_LOGGER(CUpdateMgr)

    CUpdateMgr() = default;
    CUpdateMgr(const CUpdateMgr&) = delete;
    CUpdateMgr& operator=(const CUpdateMgr&) = delete;

    // On the hub's thread. Null: nothing. Otherwise the hub takes the update
    // codes: the handlers are registered with the hub's bus channel (the first
    // registration of a code stays), each accepting only the update hub as
    // sender, then order event 8192 is set.
    void Connect(CMaindeskCore* hub);
    // On the hub's thread, before the hub closes its channel: codes that arrive
    // from now on are dropped. Nothing when another hub is connected.
    void Disconnect(CMaindeskCore* hub);
    // 1 when VirtualBox's install key opens for reading in the 64-bit view, else 0.
    static int IsVirtualBoxInstalled();
    // On the hub's thread: runs the handler registered for `code` with `text`
    // there and then (CIpcChannel::InvokeHandler of the connected hub's
    // channel). 1 when a handler ran, else 0.
    int Redispatch(int code, const ATL::CStringW& text);

private:
    // Every code's handler; the bus thread calls it first, the hub's thread again.
    void OnCode(int code, const ATL::CStringW& text);
    // True on the hub's thread (fire here). Elsewhere hands the code and the text
    // to the hub's thread (WM_BUS_CALLBACK, waiting while the hub handles it)
    // and answers false.
    bool MarshalBusCallback(int code, const ATL::CStringW& text);
    // The connected hub when the caller runs on its thread, else null.
    CMaindeskCore* HubOnItsThread();

    std::mutex m_lock;
    std::shared_ptr<MaindeskShared> m_updateHub; // the connected hub's shared state
    CMaindeskCore* m_hub = nullptr;              // used only on that hub's thread
};

// The process's one bridge.
CUpdateMgr& GetUpdateMgr();
