// What the installer hub shares with its install thread and its bus handlers:
// the framework's shared state with the hub's mailboxes (a window message never
// carries an address: the sender queues an item and the message only wakes the
// hub's thread, so a 1027, 1028, 1031 or 1032 from another process finds an
// empty mailbox and fires nothing), and the install's progress and flags.
#pragma once

#include "common/hub/hub.h"
#include "common/shared_names.h"

#include <atlstr.h>

#include <atomic>

namespace installdesk
{

// WM_SETUP_PROGRESS: a progress value, 0 to 1000.
struct ProgressItem
{
    int value = 0;
};

// WM_SETUP_TEXT (the install thread's text) and WM_SETUP_PEER_TEXT (a bus
// peer's text, which the hub prefixes).
struct TextItem
{
    ATL::CStringW text;
};

// WM_SETUP_FINISHED: the install thread has reached its end.
struct FinishToken
{
};

// The install's progress and flags, written by the install thread and read on
// the hub's thread.
struct InstallState
{
    std::atomic<int> nProgress{0};      // thousandths, 0 to 1000
    std::atomic<bool> bFinished{false}; // the install thread passed statistics event 2101
    std::atomic<bool> running{false};   // an install thread runs: a second STARTINSTALL is refused
};

class CSetupState : public hub::HubShared
{
public:
    using HubShared::HubShared;

    hub::HubMailbox<ProgressItem> progress{*this, WM_SETUP_PROGRESS};
    hub::HubMailbox<FinishToken> finished{*this, WM_SETUP_FINISHED};
    hub::HubMailbox<TextItem> texts{*this, WM_SETUP_TEXT};
    hub::HubMailbox<TextItem> peerTexts{*this, WM_SETUP_PEER_TEXT};
    InstallState install;
};

} // namespace installdesk
