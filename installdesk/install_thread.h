// The installation itself: one run of the install thread over an immutable job.
// The thread never touches the hub object; it holds the hub's shared state
// (through the framework's worker) and the bus peer, and reaches the UI only
// through CSetupReporter. No step's success is tested and nothing is rolled
// back: a step that fails leaves its part missing and the next one runs.
//
// Steps, in order: statistics 2001; the install folder to zynbander and "2|0"
// to riduvedoz; product registration; the adb port variable; drop-folder
// shortcuts; the engine test and the copy budget; the machine list and the disk
// images put aside; the package unpacked and copied; the machine list back; the
// uninstall entry; the engine steps by engine type; the runtime; the web page
// plug-in; statistics 2101 and finished; progress 1000 and WM_SETUP_FINISHED;
// "3|100" to riduvedoz; the edition's shortcut clean-up.
#pragma once

#include "common/handles.h"
#include "common/ipc_channel.h"
#include "installdesk/setup_reporter.h"
#include "installdesk/setup_state.h"

#include <atlstr.h>

#include <memory>

namespace installdesk
{

// What STARTINSTALL hands the thread, fixed for the run.
struct InstallJob
{
    ATL::CStringW strInstallRoot; // the install folder, ending in a backslash
    ATL::CStringW strProgramDir;  // root + "\\Program\\"
    ATL::CStringW strAppDataDir;  // root + "\\AppData"
    ATL::CStringW strHostDir;     // the host program's folder, ending in a backslash
    int mgrtype = 0;              // engine type: 0 VirtualBox, 1 BlueStacks, 2 both
    int SkinType = 0;
    int Express = 0;
    ATL::CStringW strCustomize;   // the edition code ("null" when unset)
    ATL::CStringW strProductName; // shortcut and program-menu name
    ATL::CStringW strGameName;    // a custom skin's uninstall entry
    ATL::CStringW strGameIcon;
    bool bNoPackageWait = false;  // the host was started with "-d"
    DWORD packageWaitMs = 0;      // bound of the wait for the package supplier
};

// One runtime redistributable: its name among the installed products, its
// archive and its installer below the install folder.
struct RuntimePackage
{
    const wchar_t* displayName;
    const wchar_t* archiveInRoot;
    const wchar_t* installerInRoot;
};

// The copy budget: the progress the package copy ends on.
inline constexpr int kBudgetFull = 1000;
inline constexpr int kBudgetWithDriverStep = 500;

class CInstallThread
{
public:
    CInstallThread(const InstallJob& job, CSetupState& state, CIpcChannel& ipc) noexcept
        : m_job(job), m_state(state), m_reporter(state, ipc)
    {
    }
    CInstallThread(const CInstallThread&) = delete;
    CInstallThread& operator=(const CInstallThread&) = delete;

    // Every step in order.
    void Run();

    // Pieces of the procedure.
    void SetProgress(int value, const ATL::CStringW& text) { m_reporter.SetProgress(value, text); }
    // With `save`, the file is moved aside to its "_bak" name (over an older
    // one); otherwise a "_bak" copy replaces the file. The machine list only in
    // edition DZ_TEV, the disk images in every other edition.
    void BackupVmList(bool save);
    void BackupVmImages(bool save);
    // The machine-wide variable GAMEPANE_ADB_SERVER_PORT; nothing is broadcast.
    void WriteAdbPortVariable(const wchar_t* value);
    // Waits (bounded) for the package supplier, then unpacks Package.zip beside
    // the host program.
    void UnpackPackage();
    // Copies the unpacked package into the install folder within `budget`.
    void CopyPackage(int budget);

    // Whether the engine needs no VirtualBox driver step: the BlueStacks-based
    // engine, or VirtualBox 4.3 present.
    bool EngineReady();
    // The engine steps by engine type, then the runtime and the web page
    // plug-in.
    void RunEngineSteps(bool engineReady);

    // Engine and runtime steps (engine_steps.cpp).
    int IsVirtualBox43Installed();
    void InstallVBoxDriver();
    void RunSignTool();
    void RunBstInstHelper();
    void InstallVcRedist();
    void RegisterPagectl();

    // Shortcut steps of the install thread (shortcut_steps.cpp).
    void CreateDropFolderLinks();
    void RemoveEditionLinks();

    const InstallJob& Job() const noexcept { return m_job; }

private:
    bool WaitForPackageSupplier();
    bool StartMsiexec(const ATL::CStringW& parameters, common::unique_handle& process);
    // Waits at most `boundMs` for the tool, then goes on (logged) and lets it run.
    void WaitForTool(common::unique_handle& process, const wchar_t* what, DWORD boundMs);
    void InstallRuntime(const RuntimePackage& runtime);
    void MoveAside(const wchar_t* relative, bool save);
    void UnpackAndDelete(const wchar_t* relative, bool keep);

    const InstallJob m_job;
    CSetupState& m_state;
    CSetupReporter m_reporter;
};

} // namespace installdesk
