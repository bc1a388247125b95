#include "removaldesk/uninstall_steps.h"

#include <shlobj.h>
#include <shlwapi.h>

#include "common/elevated_launch.h"
#include "common/file_mgr.h"
#include "common/handles.h"
#include "common/ini.h"
#include "common/module_path.h"
#include "common/os_version.h"
#include "common/private_copy.h"
#include "common/process_mgr.h"
#include "common/process_wait.h"
#include "common/product_root.h"
#include "common/service_control.h"
#include "common/shared_names.h"
#include "common/special_folders.h"
#include "common/vbox_driver.h"
#include "common/hub/hub_window.h"
#include "removaldesk/removaldesk_settings.h"
#include "removaldesk/uninstall_core.h"

namespace removaldesk
{

namespace
{
constexpr DWORD kWindowPollMs = 100;

std::wstring Text(const wchar_t* a, const ATL::CStringW& b, const wchar_t* c = L"")
{
    return std::wstring(a) + b.GetString() + c;
}

// Waits at most `boundMs` for the window titled `title` to go; true once it is gone.
bool WaitWindowGone(const ATL::CStringW& title, DWORD boundMs)
{
    const ULONGLONG start = ::GetTickCount64();
    while (hub::FindHubWindow(title))
    {
        if (::GetTickCount64() - start >= boundMs) return false;
        ::Sleep(kWindowPollMs);
    }
    return true;
}

// `path` with long names and without a trailing backslash, for comparing folders.
ATL::CStringW LongFolder(const ATL::CStringW& path)
{
    wchar_t longName[MAX_PATH] = {};
    const DWORD n = ::GetLongPathNameW(path, longName, MAX_PATH);
    ATL::CStringW folder(n > 0 && n < MAX_PATH ? longName : path.GetString());
    folder.TrimRight(L'\\');
    return folder;
}

bool SameFolder(const ATL::CStringW& a, const ATL::CStringW& b)
{
    const ATL::CStringW x = LongFolder(a), y = LongFolder(b);
    return !x.IsEmpty() && ::CompareStringOrdinal(x, x.GetLength(), y, y.GetLength(), TRUE) == CSTR_EQUAL;
}

// The root the workers act on, or empty (one ERROR line) when it may not be
// removed.
ATL::CStringW RemovableRoot(const ATL::CStringW& hostPath, const wchar_t* what)
{
    const ATL::CStringW root = ProductRoot(hostPath);
    ATL::CStringW reason = L"no product root";
    if (!root.IsEmpty() && MayRemoveRoot(root, reason)) return root;
    UninstallLog(hub::LogLevel::Error,
                 std::wstring(what) + L": refused for \"" + root.GetString() + L"\": " + reason.GetString());
    return ATL::CStringW();
}

// The VirtualBox driver: msiexec removes its package from the native Program
// Files folder, then the product's folder there goes.
void RemoveVBoxDriver(const WorkerJob& job)
{
    ::OutputDebugStringW(L"UninstallVIdov..\n");
    if (common::UninstallVBoxDriverPackage(job.vistaOrLater, MsiexecWaitMs()) == common::WaitResult::Failed)
        UninstallLog(hub::LogLevel::Error, L"the driver package was not removed");
    const ATL::CStringW programFiles = common::GetNativeProgramFilesDir();
    if (programFiles.IsEmpty() || !common::IsAbsolutePath(programFiles.GetString())) return;
    CFileMgr::DeleteDir(std::wstring((programFiles + L"\\" + names::kProgramFilesProductFolder).GetString()),
                        nullptr);
}

// The BlueStacks quit tool beside this library, waited for within its bound.
void RunQuitTool(const WorkerJob& job)
{
    if (job.moduleDir.IsEmpty()) return;
    const ATL::CStringW tool = job.moduleDir + names::kBstQuitToolBesideModule;
    if (::PathFileExistsW(tool)) ExecuteAsAdmin(tool, L"", FALSE, TRUE, QuitToolWaitMs());
}

void DeleteProductRoot(const WorkerJob& job)
{
    const ATL::CStringW root = RemovableRoot(job.context.hostPath, L"deleting the product");
    if (root.IsEmpty()) return;
    CFileMgr::DeleteDir(std::wstring(root.GetString()), job.keep ? names::kAppDataFolder : nullptr);
    ATL::CStringW line;
    line.Format(L"Delete Folder: [%s]\n", root.GetString());
    ::OutputDebugStringW(line);
}
} // namespace

void UninstallLog(hub::LogLevel level, const std::wstring& text) noexcept
{
    hub::HubLog(CUninstallCore::kHubSettings, level, text);
}

bool KeepFlag(const VARIANT& arg) noexcept
{
    unsigned long long value = 0;
    switch (arg.vt)
    {
    case VT_I1: value = static_cast<unsigned char>(arg.cVal); break;
    case VT_UI1: value = arg.bVal; break;
    case VT_I2: value = static_cast<unsigned short>(arg.iVal); break;
    case VT_UI2: value = arg.uiVal; break;
    case VT_I4: value = static_cast<unsigned long>(arg.lVal); break;
    case VT_UI4: value = arg.ulVal; break;
    case VT_I8: value = static_cast<unsigned long long>(arg.llVal); break;
    case VT_UI8: value = arg.ullVal; break;
    case VT_INT: value = static_cast<unsigned int>(arg.intVal); break;
    case VT_UINT: value = arg.uintVal; break;
    default: return false;
    }
    return (value & 0xFF) == 1;
}

ATL::CStringW ProductRoot(const ATL::CStringW& hostPath)
{
    ATL::CStringW root = common::CombinePath(hostPath, L"..\\..\\");
    if (!root.IsEmpty() && root[root.GetLength() - 1] != L'\\') root += L'\\';
    return root;
}

bool DeleteDesktopLink(const ATL::CStringW& link)
{
    auto refuse = [&](const wchar_t* why) {
        UninstallLog(hub::LogLevel::Warn, Text(L"desktop link \"", link, L"\" left alone: ") + why);
        return false;
    };
    if (!common::IsAbsolutePath(link.GetString())) return refuse(L"not a full path");
    wchar_t full[MAX_PATH] = {};
    const DWORD n = ::GetFullPathNameW(link, MAX_PATH, full, nullptr);
    if (n == 0 || n >= MAX_PATH) return refuse(L"not a usable path");
    ATL::CStringW parent(full);
    ::PathRemoveFileSpecW(parent.GetBuffer());
    parent.ReleaseBuffer();
    if (!SameFolder(parent, GetSpecialFolder(CSIDL_DESKTOPDIRECTORY))) return refuse(L"not in the desktop folder");

    const wchar_t* why = nullptr;
    if (!common::DeleteRegularLinkFile(full, &why)) return refuse(why);
    return true;
}

void CloseMainProgram(const WorkerJob& job)
{
    const CComVariant none;
    maindesk::KillMainProc(job.context, none, none, nullptr);
    const ATL::CStringW& title = job.context.mainTitle;
    const DWORD bound = CloseMainWaitMs();
    if (WaitWindowGone(title, bound)) return;
    UninstallLog(hub::LogLevel::Warn, L"the main window is still there after " + std::to_wstring(bound) + L" ms");
    // Only the product's own main program, by its full path: a program of that
    // name elsewhere is not ours to end.
    const ATL::CStringW root = ProductRoot(job.context.hostPath);
    if (!root.IsEmpty())
    {
        const int ended = KillProcessByPath(root + names::kMainProgramInRoot);
        UninstallLog(hub::LogLevel::Info, L"main program processes ended: " + std::to_wstring(ended));
    }
    if (!WaitWindowGone(title, kAfterKillWaitMs))
        UninstallLog(hub::LogLevel::Warn, L"the main window is still there; going on");
}

void RemoveInstallation(const WorkerJob& job)
{
    ::OutputDebugStringW(L"StartUninstall..\n");
    const ATL::CStringW linkIni = common::CombinePath(job.context.hostPath, names::kDeskLinkIniFromHost);
    const ATL::CStringW link = common::ReadIniString(linkIni, names::kSectionSetting, names::kKeyDeskLink, L"");
    if (!link.IsEmpty() && DeleteDesktopLink(link))
        UninstallLog(hub::LogLevel::Info, Text(L"desktop link deleted: ", link));

    if (job.engineType == L"0")
        RemoveVBoxDriver(job);
    else if (job.engineType == L"1")
        maindesk::RunBstUninstall(job.context, job.vistaOrLater);

    RunQuitTool(job);
    DeleteProductRoot(job);
}

bool HandOverToSecondStage(const ATL::CStringW& hostPath, bool keep, bool vistaOrLater)
{
    const ATL::CStringW root = RemovableRoot(hostPath, L"handing over");
    if (root.IsEmpty()) return false;
    const ATL::CStringW params = common::BuildUninstallerStageParams(root, keep, ::GetCurrentProcessId());
    ATL::CStringW copy;
    if (!common::StartPrivateCopy(hostPath, params, vistaOrLater ? L"runas" : nullptr, &copy))
    {
        UninstallLog(hub::LogLevel::Error, Text(L"the second stage did not start from ", hostPath));
        return false;
    }
    UninstallLog(hub::LogLevel::Info, Text(L"second stage started: ", copy, L" ") + params.GetString());
    return true;
}

} // namespace removaldesk
