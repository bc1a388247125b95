// Removalshell, the uninstaller. Started normally it is the first stage: one
// instance that shows the uninstaller UI, whose scripts drive the uninstall hub
// in this process. Started as
//   -u <folder> <pid>
// (the first "-u", compared exactly) it is the second stage, a copy started
// from a temporary folder once the first stage is done: it waits for process
// <pid>, then removes what a running uninstaller cannot remove from itself (the
// product's registry keys, shortcuts, services and the folder) and ends what
// still runs from the product's Program folder.
//
// The second stage may run elevated and its command line may come from
// anywhere, so <folder> must be the product root or its Program folder
// (common::IsRemovableProductRoot) before anything is touched; <pid> is ended
// only when it runs from that Program folder.
#include <shlobj.h>
#include <shlwapi.h>
#include <windows.h>

#include <atlstr.h>

#include <string>
#include <vector>

#include "common/com_init.h"
#include "common/file_mgr.h"
#include "common/format.h"
#include "common/handles.h"
#include "common/module_path.h"
#include "common/process_mgr.h"
#include "common/product_registry.h"
#include "common/product_root.h"
#include "common/service_control.h"
#include "common/shared_names.h"
#include "shells/shell_common/hand_over.h"
#include "shells/shell_common/shell_startup.h"
#include "shells/shell_common/shell_test_settings.h"
#include "shells/shell_common/vellum_engine.h"

namespace
{

constexpr int kExitDone = 0;
constexpr int kExitAnotherInstance = 1;
// A second stage refused: its folder is not the product's, or a value is missing.
constexpr int kExitRefused = 2;
// The first stage gets this long to end before it is ended.
constexpr DWORD kFirstStageExitWaitMs = 20000;
// Lets the processes just ended release their files before the second deletion.
constexpr DWORD kAfterKillPauseMs = 200;
constexpr wchar_t kServicesKey[] = L"SYSTEM\\CurrentControlSet\\services\\";
// shell32's test whether a file name has a program's extension, exported by ordinal only.
constexpr WORD kPathIsExeOrdinal = 43;

void DebugLine(const ATL::CStringW& text)
{
    ::OutputDebugStringW(L"Removalshell: " + text + L"\n");
}

// The first stage: the uninstaller UI, one at a time; a second start tells nobody.
int RunFirstStage()
{
    const shells::SingleInstance instance(shells::ShellMutexName(names::kUninstallerMutex));
    if (instance.AnotherRuns()) return kExitAnotherInstance;
    common::ScopedComInit apartment(COINIT_APARTMENTTHREADED);
    shells::RunVellumSkin(common::HostRelativePath(names::kUninstallSkin.package), names::kUninstallSkin.layout);
    return kExitDone;
}

// The full path of `folder` with each run of separators made one and no
// trailing separator (a drive root keeps its own); empty when it does not resolve.
ATL::CStringW CanonicalFolder(const std::wstring& folder)
{
    const ATL::CStringW full = shells::CanonicalPath(folder.c_str());
    if (full.IsEmpty()) return full;
    // A UNC path keeps its two leading backslashes.
    const int keep = full.GetLength() >= 2 && full[0] == L'\\' && full[1] == L'\\' ? 2 : 0;
    ATL::CStringW result = full.Left(keep);
    for (int i = keep; i < full.GetLength(); ++i)
    {
        const wchar_t c = full[i] == L'/' ? L'\\' : full[i];
        if (c == L'\\' && result.GetLength() > keep && result[result.GetLength() - 1] == L'\\') continue;
        result += c;
    }
    while (result.GetLength() > keep + 1 && result[result.GetLength() - 1] == L'\\' && !::PathIsRootW(result))
        result.Truncate(result.GetLength() - 1);
    return result;
}

// What the second stage works on, once checked: the folder to delete (the
// product root R or R\Program) and R's Program folder.
struct Removal
{
    ATL::CStringW folder;
    ATL::CStringW programFolder;
};

// Accepts `argument` only when it names the product root R or R\Program and R
// may be removed as the product's (checked against `installPath`, the
// InstallPath read before the product key goes). `reason` tells why not.
bool CheckFolder(const std::wstring& argument, const ATL::CStringW& installPath, Removal& removal,
                 ATL::CStringW& reason)
{
    const ATL::CStringW folder = CanonicalFolder(argument);
    if (folder.IsEmpty())
    {
        reason = L"no folder named";
        return false;
    }
    ATL::CStringW root = folder;
    if (::lstrcmpiW(::PathFindFileNameW(folder), names::kProgramFolder) == 0)
        root = folder.Left(static_cast<int>(::PathFindFileNameW(folder) - folder.GetString()) - 1);
    if (!common::IsRemovableProductRoot(root, installPath, reason)) return false;
    removal.folder = folder;
    removal.programFolder = root + L'\\' + names::kProgramFolder;
    return true;
}

// The first stage gets its time to end; it is ended only when it runs from the
// product's Program folder.
void WaitForFirstStage(DWORD pid, const ATL::CStringW& programFolder)
{
    ATL::CStringW image;
    switch (shells::WaitForHandOver(pid, programFolder + L'\\', shells::ProcessWaitMs(kFirstStageExitWaitMs), image))
    {
    case shells::HandOverWait::EndedHere:
        DebugLine(common::FormatW(L"process %lu still ran: ended", static_cast<unsigned long>(pid)));
        break;
    case shells::HandOverWait::LeftRunning:
        DebugLine(common::FormatW(L"process %lu (%s) still runs and is not the product's: left running",
                                  static_cast<unsigned long>(pid), image.GetString()));
        break;
    default:
        break;
    }
}

void DeleteProductKey(const ATL::CStringW& keyPath)
{
    const LSTATUS status = ::RegDeleteKeyExW(HKEY_LOCAL_MACHINE, keyPath, names::kProductRegistryView, 0);
    if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND)
        DebugLine(common::FormatW(L"key %s not deleted, error %ld", keyPath.GetString(), static_cast<long>(status)));
}

// Deletes the named files of `folder` where they exist; with `announce` each
// deleted path is announced to the shell as an updated folder.
void DeleteShortcuts(const ATL::CStringW& folder, const std::vector<ATL::CStringW>& names, bool announce)
{
    if (folder.IsEmpty()) return;
    for (const ATL::CStringW& name : names)
    {
        const ATL::CStringW path = folder + L'\\' + name;
        if (!::DeleteFileW(path)) continue;
        if (announce) ::SHChangeNotify(SHCNE_UPDATEDIR, SHCNF_PATHW | SHCNF_FLUSH, path.GetString(), nullptr);
    }
}

ATL::CStringW WithoutTrailingSeparators(ATL::CStringW folder)
{
    while (!folder.IsEmpty() && (folder[folder.GetLength() - 1] == L'\\' || folder[folder.GetLength() - 1] == L'/'))
        folder.Truncate(folder.GetLength() - 1);
    return folder;
}

// The product's desktop shortcuts, and its program-menu folders (the default
// edition's and DZ_SOLEN's) with their two shortcuts each; a folder is removed
// only once it is empty.
void DeleteAllShortcuts()
{
    const ATL::CStringW ext = names::kShortcutExtension;
    const ATL::CStringW desktop = WithoutTrailingSeparators(shells::DesktopFolder());
    DeleteShortcuts(desktop,
                    {ATL::CStringW(names::kProductShortcutName) + ext,
                     ATL::CStringW(names::kSolenProductShortcutName) + ext,
                     ATL::CStringW(names::kMainProgramDesktopShortcut)},
                    false);
    const ATL::CStringW programs = WithoutTrailingSeparators(shells::ProgramsFolder());
    if (programs.IsEmpty()) return;
    for (const wchar_t* product : {names::kProductShortcutName, names::kSolenProductShortcutName})
    {
        const ATL::CStringW folder = programs + L'\\' + product;
        const ATL::CStringW link = ATL::CStringW(product) + ext;
        DeleteShortcuts(folder, {link, names::kUninstallShortcutPrefix + link}, true);
        ::RemoveDirectoryW(folder);
    }
}

// A service is deleted only when its key opens for reading and writing.
void DeleteService(const std::wstring& name)
{
    HKEY key = nullptr;
    const std::wstring keyPath = kServicesKey + name;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, keyPath.c_str(), 0, KEY_READ | KEY_WRITE, &key) != ERROR_SUCCESS) return;
    ::RegCloseKey(key);
    const int deleted = DeleteServiceByName(name.c_str());
    DebugLine(common::FormatW(L"service %s deleted: %d", name.c_str(), deleted));
}

// Ends every process whose image is a program file of `programFolder`, then
// the player, VirtualBox, adb and the installer shell.
void EndProductProcesses(const ATL::CStringW& programFolder)
{
    using PathIsExeFn = BOOL(WINAPI*)(LPCWSTR);
    PathIsExeFn isProgram = nullptr;
    if (HMODULE shell32 = ::GetModuleHandleW(L"shell32.dll"))
        isProgram = reinterpret_cast<PathIsExeFn>(
            reinterpret_cast<void*>(::GetProcAddress(shell32, MAKEINTRESOURCEA(kPathIsExeOrdinal))));
    if (isProgram)
    {
        CFileMgr::EnumFiles(programFolder, [&](const ATL::CStringW& path, int kind) {
            if (kind == CFileMgr::kEnumFile && isProgram(path)) KillProcessByPath(path);
        });
    }
    CProcessMgr& processes = CProcessMgr::GetInstance();
    processes.KillAll();
    processes.KillProcessByName(names::kInstallerShellExe);
}

int RunSecondStage(const std::wstring& folderArgument, const std::wstring& pidText)
{
    // Read before the key is deleted: the check and any later look compare with it.
    const ATL::CStringW productKey = shells::ProductKeyPath();
    const ATL::CStringW installPath = GetRegText(productKey, names::kValueInstallPath);
    Removal removal;
    ATL::CStringW reason;
    if (!CheckFolder(folderArgument, installPath, removal, reason))
    {
        DebugLine(common::FormatW(L"refused to remove \"%s\": %s", folderArgument.c_str(), reason.GetString()));
        return kExitRefused;
    }
    DebugLine(common::FormatW(L"removing %s (%s)", removal.folder.GetString(), reason.GetString()));

    WaitForFirstStage(shells::LeadingProcessId(pidText), removal.programFolder);
    DeleteProductKey(productKey);
    DeleteAllShortcuts();
    DeleteProductKey(shells::UninstallKeyPath());
    DeleteService(shells::BstDriverServiceName());
    DeleteService(shells::BstServiceName());

    CFileMgr::DeleteDir(removal.folder.GetString(), nullptr);
    if (::PathIsDirectoryW(removal.programFolder))
    {
        // What still runs from the Program folder holds its files: end it, then delete again.
        EndProductProcesses(removal.programFolder);
        ::Sleep(kAfterKillPauseMs);
        CFileMgr::DeleteDir(removal.folder.GetString(), nullptr);
    }
    DebugLine(L"done");
    return kExitDone;
}

} // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int)
{
    shells::HardenDllSearch();
    const std::vector<std::wstring> args = shells::CommandLineArguments();
    for (size_t i = 1; i < args.size(); ++i)
    {
        if (args[i] != names::kUninstallerStageSwitch) continue;
        if (args.size() - i - 1 < 2)
        {
            DebugLine(L"refused: \"-u\" needs a folder and a process id");
            return kExitRefused;
        }
        return RunSecondStage(args[i + 1], args[i + 2]);
    }
    return RunFirstStage();
}
