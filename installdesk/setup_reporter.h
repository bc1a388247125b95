// How an installation reports: progress and texts to the installer UI through
// the hub's mailboxes (each event fired on the hub's thread before the sender
// goes on), and its status to the outside bus peers. Used by the install thread
// and, for the last progress step, by the hub's thread itself.
#pragma once

#include "common/ipc_channel.h"
#include "installdesk/setup_state.h"

#include <atlstr.h>

namespace installdesk
{

// The texts the UI shows, as the installer UI expects them.
inline constexpr wchar_t kUnpackingText[] = L"\u6B63\u5728\u89E3\u538B\u6587\u4EF6..."; // "unpacking files..."
inline constexpr wchar_t kInstallingPrefix[] = L"\u6B63\u5728\u5B89\u88C5";              // "installing"

// Pause after each progress message, so the UI's bar moves visibly.
inline constexpr DWORD kProgressStepSleepMs = 10;

class CSetupReporter
{
public:
    CSetupReporter(CSetupState& state, CIpcChannel& ipc) noexcept : m_state(state), m_ipc(ipc) {}

    // Moves the progress to `value` in five messages (four even steps from the
    // current value, then `value` itself), sets it, sends `text` when there is
    // one, and tells the bus peer riduvedoz "2|" + value / 10.
    void SetProgress(int value, const ATL::CStringW& text);
    // WM_SETUP_TEXT: the UI's UpdateStr with `text`.
    void SendText(const ATL::CStringW& text);
    // WM_SETUP_FINISHED.
    void SendFinished();
    // IPC_PLUGIN_STATUS to riduvedoz.
    void SendPluginStatus(const ATL::CStringW& text);
    // IPC_SETUP_TEXT to zynbander: the install folder.
    void SendInstallFolder(const ATL::CStringW& root);

private:
    void SendProgress(int value);

    CSetupState& m_state;
    CIpcChannel& m_ipc;
};

} // namespace installdesk
