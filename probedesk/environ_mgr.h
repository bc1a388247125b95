// CEnvironMgr: the environment hub (library Probedesk), on the hub framework
// (common/hub/hub.h). The main UI checks, item by item, whether the PC can run
// the product (CHECKINFO) and repairs what failed (CHECKREPAIRE); both run on
// workers (environ_checks.h, environ_repairs.h) and answer with events handed
// back to the hub's thread. The scripts also keep the last results in
// LocalConfig.ini (SAVECHECKRESULT, READCHECKRESULT).
//
// The window is untitled until INIT, so other processes find the hub only once
// it is initialised; WM_COPYDATA carries a forwarded command line, 1026 asks
// for the window.
#pragma once

#include "common/hub/hub.h"
#include "common/shared_names.h"
#include "maindesk/shared/shared_commands.h"
#include "probedesk/environ_state.h"

#include <atlstr.h>

#include "probedesk.h"

// The hub's command words, in the order of its command table.
#define PROBEDESK_COMMANDS(X)                    \
    X(L"INIT", Init)                             \
    X(L"CHECKINFO", CheckInfo)                   \
    X(L"CHECKREPAIRE", CheckRepair)              \
    X(L"VBOXINITED", OnVboxInited)               \
    X(L"SAVECHECKRESULT", SaveCheckResult)       \
    X(L"READCHECKRESULT", ReadCheckResult)       \
    X(L"GETCONFIG", GetConfig)                   \
    X(L"ISWOW64", IsWow64Cmd)                    \
    X(L"SETCONFIG", SetConfig)                   \
    X(L"RESTARTDESKSHELL", RestartDeskshell)     \
    X(L"GETCURMODULE", GetCurModule)             \
    X(L"GETEXPMODULE", GetExpModule)

class ATL_NO_VTABLE CEnvironMgr
    : public hub::CHubObject<CEnvironMgr, IEnvironMgr, &IID_IEnvironMgr, &DIID__IEnvironMgrEvents,
                             &LIBID_ProbedeskLib, &CLSID_EnvironMgr, probedesk::CEnvironState>
{
public:
    static constexpr hub::HubSettings kHubSettings = {
        .className = L"CEnvironMgr",
        .windowClass = L"Deskshell.EnvironMgr",
        .windowTitle = names::kEnvironmentHubWindowTitle,
        .title = hub::TitleGiven::ByTheHub, // at INIT
        .unknownCommand = S_OK,
        .handBackMessage = hub::WM_MARSHAL_NOTIFY,
        .handBack = hub::HandBack::Concurrent,
        .preTranslate = hub::PreTranslate::None,
        .logging = hub::HubLogging::LogOnly,
    };

    DECLARE_REGISTRY(CEnvironMgr, L"Probedesk.EnvironMgr.1", L"Probedesk.EnvironMgr", L"EnvironMgr Class",
                     THREADFLAGS_APARTMENT)

    BEGIN_COM_MAP(CEnvironMgr)
        COM_INTERFACE_ENTRY(IEnvironMgr)
        HUB_COM_MAP_ENTRIES()
    END_COM_MAP()

    BEGIN_HUB_MSG_MAP(CEnvironMgr)
        MESSAGE_HANDLER(WM_COPYDATA, OnCopyData)
        MESSAGE_HANDLER(WM_ACTIVATE_MAIN_WND, OnActivateMainWnd)
    END_MSG_MAP()

    HRESULT FinalConstruct();
    void FinalRelease();

    // Every handler of the list and InitCommandMap.
    HUB_COMMAND_LIST(CEnvironMgr, PROBEDESK_COMMANDS)

    // Fires "ShowWindow" (0 when an argument is "-h", else 1) and then
    // "ShowOnlyNormal" (1 when an argument is "-soa"), comparing every argument,
    // the program's too, whole and with case. Nothing when the text does not
    // split into arguments.
    void ParseCmdline(const ATL::CStringW& commandLine);

    // What INIT read (empty paths before INIT).
    probedesk::EnvironConfig Config() const { return HubState().Config(); }

private:
    // INIT's first step: the module folder and RunLib (first INIT only), the
    // files and the [Selector] settings.
    void LoadConfig();
    maindesk::CommandContext Context() const;

    LRESULT OnCopyData(UINT, WPARAM, LPARAM lParam, BOOL&);
    LRESULT OnActivateMainWnd(UINT, WPARAM, LPARAM, BOOL&);
};
