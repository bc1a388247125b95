// CZynStatus: the main hub's link to the game player over Peerlink. It tells
// the player what the main UI does with a game (JSON texts with a "cmd"
// member) and turns the player's reports into the hub's events. The link is one
// object per process, connected once at the first INIT and kept until the
// process ends, since Peerlink's delivery thread may call it at any time; each
// hub's INIT makes that hub the receiver of the player's reports, and its
// FinalRelease lets go of it.
#pragma once

#include <windows.h>

#include <atlstr.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include <json/value.h>

#include "common/logging.h"
#include "common/shared_names.h"
#include "maindesk/maindesk_state.h"
#include "maindesk/shared/ipc_peer_wrapper.h"

class CZynStatus final : public maindesk::CIPCPeerImpl<CZynStatus>, public maindesk::CIPCEvent<CZynStatus>
{
public:
    DECLARE_CLASS_LOGGER(CZynStatus)

    // The process's link.
    static CZynStatus& Instance();

    // Makes `hub` the receiver of the player's reports, (re)builds the
    // handler map and connects as peer `ownId` to `targetId` unless connected
    // already. 1 when connected, else 0.
    int Init(std::shared_ptr<MaindeskShared> hub, LONG ownId, LONG targetId);
    // The hub goes: reports are no longer handed to it.
    void Detach(const MaindeskShared* hub);

    // The messages to the player; each answers the send's result (E_UNEXPECTED
    // while unconnected).
    HRESULT OnLoadGameToBox(const CStringW& package, const CStringW& status);
    HRESULT OnCheckEvn(const CStringW& status);
    HRESULT OnInitReady(const CStringW& status);
    HRESULT OnLoadGameToVm(const CStringW& package, const CStringW& status);
    HRESULT OnStartedGame(const CStringW& package, const CStringW& status);

    // A message from a peer, on Peerlink's delivery thread (CIPCEvent).
    HRESULT OnPeerData(LONG sender, const char* data, LONG size);

private:
    using Handler = void (CZynStatus::*)(const Json::Value& message);

    CZynStatus() = default;

    HRESULT SendJsonData(const char* command, Json::Value message);
    HRESULT SendPackageStatus(const char* command, const CStringW& package, const CStringW& status);
    HRESULT SendStatus(const char* command, const CStringW& status, std::string CZynStatus::*lastStatus);
    void OnRemoteInstallGame(const Json::Value& message);
    void OnRemoteStartGame(const Json::Value& message);
    void OnRemoteInitReady(const Json::Value& message);
    void OnRemoteCheckEvn(const Json::Value& message);
    // Hands a reported package to the hub's thread through `mailbox`.
    void ReportGame(const wchar_t* debugFormat, hub::HubMailbox<PlayerGameReport> MaindeskShared::*mailbox,
                    const Json::Value& message);
    // Answers the player's question with the last status, when there is one.
    void AnswerStatus(const char* command, std::string CZynStatus::*lastStatus);

    // Held by every send and by the connection, never while a window message
    // is sent: the peer may be used from the UI thread and the delivery thread.
    std::mutex m_sendLock;
    // Guards what the delivery thread reads: the receiver, the ids, the
    // handlers and the two last statuses.
    std::mutex m_stateLock;
    std::shared_ptr<MaindeskShared> m_hub;
    LONG m_ownId = 0;
    LONG m_targetId = 0;
    std::map<std::string, Handler> m_handlers;
    std::string m_lastInitReady; // NOTIFYINITREADY's text, in the ANSI code page
    std::string m_lastCheckEvn;  // NOTIFYCHECKEVN's text
};
