// CUninstallCore: the hub object of the uninstaller UI (library Removaldesk), on
// the hub framework (common/hub/hub.h). It closes the main program, removes the
// installation on a worker and hands over to the uninstaller's second stage.
#pragma once

#include "common/hub/hub.h"
#include "common/shared_names.h"
#include "maindesk/shared/shared_commands.h"

#include <atlstr.h>

#include <atomic>

#include "removaldesk.h"

// The hub's own window messages, sent by its workers (wParam 0, lParam 0): the
// data travels in the mailboxes below, so a message from anywhere else finds
// an empty mailbox and fires nothing.
inline constexpr UINT WM_UNINSTALL_COMPLETE = 1025;
inline constexpr UINT WM_KILL_PROCESS_COMPLETE = 1026;

// What the uninstall worker hands back: whether AppData was spared.
struct UninstallDone
{
    bool spared = false;
};
// The close-main worker's completion token.
struct KillDone
{
};

// The state the hub shares with its workers.
struct CUninstallCoreState : hub::HubShared
{
    using HubShared::HubShared;
    hub::HubMailbox<UninstallDone> uninstallDone{*this, WM_UNINSTALL_COMPLETE};
    hub::HubMailbox<KillDone> killDone{*this, WM_KILL_PROCESS_COMPLETE};
    // An uninstall worker runs (one at a time).
    std::atomic<bool> uninstalling{false};
};

// The uninstall hub's command words, in the order of its command table.
#define REMOVALDESK_COMMANDS(X)                         \
    X(L"INIT", Init)                                    \
    X(L"UNINIT", Uninit)                                \
    X(L"TRACE", Trace)                                  \
    X(L"CHECKDESKSHELLEXIST", CheckDeskshellExist)      \
    X(L"KILLDESKSHELLPROCESS", KillDeskshellProcess)    \
    X(L"FEEDBACK", Feedback)                            \
    X(L"ADDSTAT", AddStat)                              \
    X(L"STARTUNINSTALL", StartUninstall)                \
    X(L"DELETESELF", DeleteSelf)                        \
    X(L"GETCONFIG", GetConfig)

class ATL_NO_VTABLE CUninstallCore
    : public hub::CHubObject<CUninstallCore, IUninstallCore, &IID_IUninstallCore, &DIID__IUninstallCoreEvents,
                             &LIBID_RemovaldeskLib, &CLSID_UninstallCore, CUninstallCoreState>
{
public:
    static constexpr hub::HubSettings kHubSettings = {
        .className = L"CUninstallCore",
        .windowClass = L"Deskshell.UninstallCore",
        .windowTitle = names::kUninstallHubWindowTitle,
        .title = hub::TitleGiven::AtCreation,
        .unknownCommand = S_FALSE,
        .handBackMessage = 0, // the workers report through the mailboxes only
        .handBack = hub::HandBack::Concurrent,
        .preTranslate = hub::PreTranslate::ResultUntouched,
        .logging = hub::HubLogging::DebugOutput,
    };

    DECLARE_REGISTRY(CUninstallCore, L"Removaldesk.UninstallCore.1", L"Removaldesk.UninstallCore",
                     L"UninstallCore Class", THREADFLAGS_APARTMENT)

    BEGIN_COM_MAP(CUninstallCore)
        COM_INTERFACE_ENTRY(IUninstallCore)
        HUB_COM_MAP_ENTRIES()
    END_COM_MAP()

    BEGIN_HUB_MSG_MAP(CUninstallCore)
        HUB_MAILBOX_HANDLER(uninstallDone, OnUninstallDone)
        HUB_MAILBOX_HANDLER(killDone, OnKillDone)
    END_MSG_MAP()

    CUninstallCore();

    HRESULT FinalConstruct();

    const CStringW& HostProgramPath() const noexcept { return m_hostPath; }
    const CStringW& ConfigPath() const noexcept { return m_configPath; }
    // [Selector] mgrtype as the last INIT of any hub of this library read it;
    // empty before.
    static CStringW EngineType();

    // What the shared commands (maindesk/shared) need of this hub.
    maindesk::CommandContext Context() const;

    HUB_COMMAND_LIST(CUninstallCore, REMOVALDESK_COMMANDS)

private:
    void OnUninstallDone(UninstallDone& item);
    void OnKillDone(KillDone& item);

    CStringW m_hostPath;   // the process's executable
    CStringW m_configPath; // host program path + "..\\ZynConfig.ini"
};
