// CSetupCore: the hub object behind the installer UI (library Installdesk),
// on the hub framework (common/hub/hub.h). The installation runs on one install
// thread (install_thread.h) that reaches the UI only through the hub's
// mailboxes; the bus peer "zynsetup" hands outside texts to the UI.
#pragma once

#include "common/hub/hub.h"
#include "common/ipc_channel.h"
#include "common/shared_names.h"
#include "installdesk/setup_state.h"
#include "maindesk/shared/shared_commands.h"

#include <atlstr.h>

#include <atomic>
#include <memory>

#include "installdesk.h"

// The installer hub's command words, in the order of its command table, each
// with its member handler.
#define INSTALLDESK_COMMANDS(X)                     \
    X(L"INIT", Init)                                \
    X(L"STARTINSTALL", StartInstall)                \
    X(L"GETDEFAULTDIR", GetDefaultDir)              \
    X(L"CANCEL", Cancel)                            \
    X(L"CHECKENV", CheckEnv)                        \
    X(L"KILLMAINPROC", KillMainProc)                \
    X(L"STARTPRO", StartProgram)                    \
    X(L"CHECKPATH", CheckPath)                      \
    X(L"CREATESHELLLINK", CreateDesktopLink)        \
    X(L"CREATEQUICKSTART", CreateProgramsLinks)     \
    X(L"RESTART", RestartSystem)                    \
    X(L"TRACE", Trace)                              \
    X(L"QUIT", Quit)

namespace installdesk
{

// [Selector] of the host's ZynConfig.ini as INIT read it last; process-wide.
struct SelectorValues
{
    std::atomic<int> mgrtype{0};  // engine type
    std::atomic<int> SkinType{0}; // a custom skin when not 0
    std::atomic<int> Express{0};  // the express edition when 1
};
inline SelectorValues g_selector;

// Default of [Setting] Customize as the installer reads it.
inline constexpr wchar_t kCustomizeDefault[] = L"null";
// Below a drive root: the default install folder.
inline constexpr wchar_t kDefaultInstallFolder[] = L"Brisko\\";

// Whether `folder` may be an install folder: a drive letter, ":\" and no
// character that is invalid in a path. The folder later reaches command
// lines and registry values.
bool IsInstallFolderText(const ATL::CStringW& folder);

// CHECKPATH's answer for `folder`: 0 when its drive root is missing or not
// "X:\", or the folder cannot be created; else -1 when its drive has less than
// 2 GiB free, 1 otherwise. The folder stays created.
int CheckInstallFolder(ATL::CStringW folder);

} // namespace installdesk

class ATL_NO_VTABLE CSetupCore
    : public hub::CHubObject<CSetupCore, ISetupCore, &IID_ISetupCore, &DIID__ISetupCoreEvents, &LIBID_InstalldeskLib,
                             &CLSID_SetupCore, installdesk::CSetupState>
{
public:
    static constexpr hub::HubSettings kHubSettings = {
        .className = L"CSetupCore",
        .windowClass = L"Deskshell.SetupCore",
        .windowTitle = names::kInstallerHubWindowTitle,
        .title = hub::TitleGiven::AtCreation,
        .unknownCommand = S_FALSE,
        .handBackMessage = 0, // workers reach the hub only through its mailboxes
        .handBack = hub::HandBack::Concurrent,
        .preTranslate = hub::PreTranslate::None,
        .logging = hub::HubLogging::DebugOutput,
    };

    DECLARE_NO_REGISTRY() // created through the library file only

    BEGIN_COM_MAP(CSetupCore)
        COM_INTERFACE_ENTRY(ISetupCore)
        HUB_COM_MAP_ENTRIES()
    END_COM_MAP()

    // 1026 and 0x83ED come from other processes and carry nothing; the
    // mailboxes' messages only wake the hub's thread.
    BEGIN_HUB_MSG_MAP(CSetupCore)
        MESSAGE_HANDLER(WM_ACTIVATE_MAIN_WND, OnActivateMainWnd)
        HUB_MAILBOX_HANDLER(progress, OnSetupProgress)
        HUB_MAILBOX_HANDLER(finished, OnSetupFinished)
        HUB_MAILBOX_HANDLER(texts, OnSetupText)
        HUB_MAILBOX_HANDLER(peerTexts, OnPeerText)
        MESSAGE_HANDLER(WM_SETUP_NEED_RESTART, OnNeedRestart)
        MESSAGE_HANDLER(WM_SETUP_QUIT, OnSetupQuit)
    END_MSG_MAP()

    // Joins the bus as "zynsetup".
    CSetupCore();

    HRESULT FinalConstruct();
    // Wakes the main hub's window once the hub window is gone.
    void FinalRelease();

    HUB_COMMAND_LIST(CSetupCore, INSTALLDESK_COMMANDS)

    // The members as they stand (tests).
    const ATL::CStringW& InstallRoot() const noexcept { return strInstallRoot; }
    const ATL::CStringW& HostDir() const noexcept { return strHostDir; }
    const ATL::CStringW& ConfigPath() const noexcept { return strConfigPath; }
    const ATL::CStringW& ProductName() const noexcept { return strProductName; }
    const ATL::CStringW& Customize() const noexcept { return strCustomize; }
    bool Silent() const noexcept { return bSilent != 0; }
    bool StartAfterInstall() const noexcept { return bStartAfterInstall != 0; }
    bool NoPackageWait() const noexcept { return bNoPackageWait != 0; }
    int Progress() const noexcept { return HubState().install.nProgress.load(); }
    bool Finished() const noexcept { return HubState().install.bFinished.load(); }
    bool Running() const noexcept { return HubState().install.running.load(); }

private:
    LRESULT OnActivateMainWnd(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnNeedRestart(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnSetupQuit(UINT, WPARAM, LPARAM, BOOL&);
    void OnSetupProgress(installdesk::ProgressItem& item);
    void OnSetupText(installdesk::TextItem& item);
    void OnPeerText(installdesk::TextItem& item);
    // The install thread has ended its work: SetupFinish, the bundling
    // edition's desktop step, progress 1000, the main program when asked, and
    // Quit when silent.
    void OnSetupFinished(installdesk::FinishToken& item);

    void RegisterBusHandlers();
    void ReadCommandLine();
    maindesk::CommandContext Context() const;
    // The bundling edition's list and desktop icon (shortcut_steps.cpp).
    void CreateBundleLinks();

    std::shared_ptr<CIpcChannel> ipc; // shared with the install thread
    ATL::CStringW strConfigPath;      // ZynConfig.ini beside the host program
    ATL::CStringW strHostDir;         // the host program's folder, with a backslash
    ATL::CStringW strInstallRoot;     // the install folder, with a backslash
    ATL::CStringW strProgramDir;      // root + "\\Program\\"
    ATL::CStringW strAppDataDir;      // root + "\\AppData"
    ATL::CStringW strProductName = names::kProductShortcutName;
    ATL::CStringW strGameName;        // a custom skin's game entry: nothing fills them yet
    ATL::CStringW strGameIcon;
    ATL::CStringW strGameExtra;
    ATL::CStringW strCustomize = installdesk::kCustomizeDefault;
    int bSilent = 0;            // "-hs"
    int bStartAfterInstall = 0; // "-a" or "-ha"
    int bNoPackageWait = 0;     // "-d"
};
