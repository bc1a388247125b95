#include "maindesk/update_bridge.h"

#include "common/handles.h"
#include "common/order_event.h"
#include "common/shared_names.h"
#include "maindesk/maindesk_core.h"
#include "maindesk/maindesk_settings.h"

namespace
{
// The update codes in the order they are registered, each with its event.
struct UpdateCode
{
    int code;
    const wchar_t* event;
};
constexpr UpdateCode kUpdateCodes[] = {
    {IPC_UPDATE_SET_URL, L"UpdateSetURL"},
    {IPC_UPDATE_SET_NEWS, L"UpdateSetNews"},
    {IPC_UPDATE_SET_SILENT, L"UpdateSetSilent"},
    {IPC_SET_MGR_TYPE, L"SetMgrType"},
    {IPC_UPDATE_READY, L"UpdateReady"},
    {IPC_SET_COUNT, L"SetCount"},
    {IPC_SET_UPDATE_INFO, L"SetUpdateInfo"},
    {IPC_FILE_COMPLETE, L"FileComplete"},
    {IPC_ALL_FILE_COMPLETE, L"AllFileComplete"},
    {IPC_UPDATE_FINISH, L"UpdateFinish"},
    {IPC_UPDATE_QUIT, L"UpdateQuit"},
};

const wchar_t* EventOf(int code)
{
    for (const UpdateCode& entry : kUpdateCodes)
        if (entry.code == code) return entry.event;
    return nullptr;
}
} // namespace

CUpdateMgr& GetUpdateMgr()
{
    static CUpdateMgr bridge;
    return bridge;
}

void CUpdateMgr::Connect(CMaindeskCore* hub)
{
    if (!hub) return;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_updateHub = hub->Shared();
        m_hub = hub;
    }
    if (CIpcChannel* bus = hub->Bus())
        for (const UpdateCode& entry : kUpdateCodes)
        {
            const int code = entry.code;
            bus->RegisterHandler(code, [code](ATL::CStringW text) { GetUpdateMgr().OnCode(code, text); },
                                 names::kUpdateCodesSender);
        }
    SetOrderEvent(names::kOrderUpdateBridgeReady);
}

void CUpdateMgr::Disconnect(CMaindeskCore* hub)
{
    std::shared_ptr<MaindeskShared> released; // freed outside the lock
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_hub != hub) return;
    released = std::move(m_updateHub);
    m_hub = nullptr;
}

int CUpdateMgr::IsVirtualBoxInstalled()
{
    HKEY key = nullptr;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, maindesk::VBoxInstallKey(), 0, KEY_READ | KEY_WOW64_64KEY, &key) !=
        ERROR_SUCCESS)
        return 0;
    ::RegCloseKey(key);
    return 1;
}

CMaindeskCore* CUpdateMgr::HubOnItsThread()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_updateHub && m_updateHub->OnOwnerThread() ? m_hub : nullptr;
}

int CUpdateMgr::Redispatch(int code, const ATL::CStringW& text)
{
    CMaindeskCore* hub = HubOnItsThread();
    CIpcChannel* bus = hub ? hub->Bus() : nullptr;
    return bus ? bus->InvokeHandler(code, text) : 0;
}

bool CUpdateMgr::MarshalBusCallback(int code, const ATL::CStringW& text)
{
    std::shared_ptr<MaindeskShared> state;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        state = m_updateHub;
    }
    if (!state)
    {
        LOG_DEBUG(L"update code " << code << L" dropped: no hub is connected");
        return false;
    }
    if (state->OnOwnerThread()) return true;
    // A busy hub's thread keeps the code queued for its next drain.
    const HRESULT hr =
        hub::SendToHub(*state, state->busCallbacks, BusCallback{code, std::wstring(text.GetString(), text.GetLength())});
    if (hr != S_OK) LOG_WARN(L"update code " << code << L" not handed to the hub's thread yet: 0x" << std::hex << hr);
    return false;
}

void CUpdateMgr::OnCode(int code, const ATL::CStringW& text)
{
    const ATL::CStringW copy(text.GetString(), text.GetLength());
    if (!MarshalBusCallback(code, copy)) return;
    CMaindeskCore* hub = HubOnItsThread();
    const wchar_t* event = EventOf(code);
    if (!hub || !event) return;
    if (code == IPC_ALL_FILE_COMPLETE)
    {
        // The update replaces files the engine holds open.
        hub->StopEngineProcesses();
        SetOrderEvent(names::kOrderUpdateDownloaded);
    }
    const CComVariant param1 = code == IPC_UPDATE_READY ? CComVariant() : CComVariant(copy.GetString());
    hub->FireNotifyToJs(CComBSTR(event), param1, hub::EmptyArg());
}

// 0x418: a code that a bus handler handed over; its handler runs again here.
void CMaindeskCore::OnBusCallback(BusCallback& item)
{
    GetUpdateMgr().Redispatch(item.code, CStringW(item.text.c_str(), static_cast<int>(item.text.size())));
}
