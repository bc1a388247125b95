// The check of the registered guest machine, and its shared folder.
#include "guestctl/guestctl.h"

#include "common/module_path.h"
#include "guestctl/guestctl_log.h"
#include "guestctl/late_bound.h"
#include "guestctl/program_path.h"

#include <shlwapi.h>

using guestctl::CallMethod;
using guestctl::GetListProperty;
using guestctl::GetTextProperty;
using guestctl::NumberArg;
using guestctl::ReadObject;
using guestctl::TextArg;

namespace
{
// The guest's shared folder: the product root's AppData, writable, mounted
// automatically.
constexpr wchar_t kShareFolderName[] = L"ShareFolder";
constexpr LONG kShareFolderWritable = 1;
constexpr LONG kShareFolderAutoMount = 1;

// The attachments a usable machine has at least: system, data and SD-card disks.
constexpr size_t kRequiredAttachments = 3;
} // namespace

ATL::CStringW GetSettingsFilePath(IDispatch* machine)
{
    ATL::CStringW path;
    if (FAILED(GetTextProperty(machine, L"settingsFilePath", path))) path.Empty();
    return path;
}

int CGuestctl::CheckVm()
{
    GUESTCTL_LOG(INFO, L"CheckVm begin!");
    if (!m_dpVirtualBox)
    {
        GUESTCTL_LOG(INFO, L"CheckVm return false because m_dpVirtualBox==NULL----May be InitCom failed");
        return 0;
    }
    CComPtr<IDispatch> machine = FindMachine(L"");
    if (!machine)
    {
        GUESTCTL_LOG(INFO, L"CheckVm return false because FindMachine return NUll, Maybe the VM not exists");
        return 0;
    }
    if (!CheckRegedVmPath(machine))
    {
        GUESTCTL_LOG(INFO, L"CheckVm return false because CheckRegedVmPath return FALSE, Current register VM is not "
                           L"below install dir");
        return 0;
    }
    if (!CheckVmDiskList(machine))
    {
        GUESTCTL_LOG(INFO, L"CheckVm return false because CheckVmDiskList failed");
        return 0;
    }
    if (!CheckShareFolder(machine))
    {
        // The folder can be changed only on a machine that is off.
        if (IsVmRunning(machine)) ShutdownMachine(machine);
        if (!AddShareFolder(machine))
        {
            GUESTCTL_LOG(INFO, L"CheckVm return false because AddShareFolder failed");
            return 0;
        }
    }
    return 1;
}

int CGuestctl::CheckRegedVmPath(IDispatch* machine)
{
    const ATL::CStringW settingsFile = GetSettingsFilePath(machine);
    const int slash = settingsFile.ReverseFind(L'\\');
    const ATL::CStringW folder = slash < 0 ? ATL::CStringW() : settingsFile.Left(slash);
    GUESTCTL_LOG(INFO, folder.GetString());
    const ATL::CStringW defaultFolder = GetDefaultVmFolder();
    GUESTCTL_LOG(INFO, defaultFolder.GetString());
    return folder.CompareNoCase(defaultFolder) == 0 ? 1 : 0;
}

int CGuestctl::CheckVmDiskList(IDispatch* machine)
{
    std::vector<CComPtr<IDispatch>> attachments;
    HRESULT hr = GetListProperty(machine, L"mediumAttachments", attachments);
    if (FAILED(hr))
    {
        printError(hr);
        GUESTCTL_LOG(INFO, L"CheckVmDiskList return false becuse get mediumAttachments failed");
        return 0;
    }
    if (attachments.size() < kRequiredAttachments)
    {
        GUESTCTL_LOG(INFO, L"CheckVmDiskList return false because HDD lost!");
        return 0;
    }
    for (const CComPtr<IDispatch>& attachment : attachments)
    {
        CComVariant value;
        CComPtr<IDispatch> medium;
        hr = guestctl::GetProperty(attachment, L"medium", &value);
        if (SUCCEEDED(hr)) hr = ReadObject(value, medium);
        if (FAILED(hr))
        {
            // A disk that could not be read is not vouched for: the check fails
            // and leads to a repair.
            printError(hr);
            GUESTCTL_LOG(INFO, L"Get medium failed");
            return 0;
        }
        // An empty drive (no medium) passes.
        MediumInfo info;
        GetMediumInfo(medium, info);
        if (info.nMediumState == kMediumInaccessible)
        {
            GUESTCTL_LOG(INFO, L"CheckVmDiskList return false becuse has Invalid Disk");
            return 0;
        }
    }
    return 1;
}

void CGuestctl::GetMediumInfo(IDispatch* medium, MediumInfo& info)
{
    info.strMediumName.Empty();
    info.strMediumPath.Empty();
    info.nMediumState = -1;
    if (!medium)
    {
        GUESTCTL_LOG(ERROR, L"GetMediumInfo failed, because pMedium==NULL");
        return;
    }
    HRESULT hr = GetTextProperty(medium, L"name", info.strMediumName);
    if (FAILED(hr))
    {
        printError(hr);
        GUESTCTL_LOG(ERROR, L"Get Medium Name failed");
        return;
    }
    GUESTCTL_LOG(INFO, L"Name:" << info.strMediumName.GetString());
    hr = GetTextProperty(medium, L"location", info.strMediumPath);
    if (FAILED(hr))
    {
        printError(hr);
        GUESTCTL_LOG(ERROR, L"Get Medium path failed");
        return;
    }
    GUESTCTL_LOG(INFO, L"Path:" << info.strMediumPath.GetString());
    LONG state = -1;
    hr = guestctl::CallNumberMethod(medium, L"RefreshState", state);
    if (FAILED(hr))
    {
        printError(hr);
        GUESTCTL_LOG(INFO, L"Refresh disk State failed");
    }
    else
    {
        info.nMediumState = state;
    }
    GUESTCTL_LOG(INFO, L"State:" << info.nMediumState);
}

int CGuestctl::CheckShareFolder(IDispatch* machine)
{
    std::vector<CComPtr<IDispatch>> folders;
    HRESULT hr = GetListProperty(machine, L"sharedFolders", folders);
    if (FAILED(hr))
    {
        printError(hr);
        return 0;
    }
    if (folders.empty())
    {
        GUESTCTL_LOG(INFO, L"Unfind ShareFolders");
        return 0;
    }
    for (const CComPtr<IDispatch>& folder : folders)
    {
        if (CheckShareFolderNameAndPath(folder))
        {
            GUESTCTL_LOG(INFO, L"CheckShareFolder Success!");
            return 1;
        }
    }
    GUESTCTL_LOG(INFO, L"CheckShareFolder Failed!");
    return 0;
}

int CGuestctl::CheckShareFolderNameAndPath(IDispatch* sharedFolder)
{
    if (!sharedFolder)
    {
        GUESTCTL_LOG(ERROR, L"GetShareFolderName failed, because pSF==NULL");
        return 0;
    }
    ATL::CStringW name;
    HRESULT hr = GetTextProperty(sharedFolder, L"name", name);
    if (FAILED(hr))
    {
        printError(hr);
        GUESTCTL_LOG(ERROR, L"Get ShareFolder Name failed");
        return 0;
    }
    GUESTCTL_LOG(INFO, name.GetString());
    if (name != kShareFolderName) return 0;

    ATL::CStringW hostPath;
    hr = GetTextProperty(sharedFolder, L"hostPath", hostPath);
    if (FAILED(hr))
    {
        printError(hr);
        GUESTCTL_LOG(ERROR, L"Get ShareFolder Path failed");
        return 0;
    }
    GUESTCTL_LOG(INFO, hostPath.GetString());
    if (hostPath != GetDefaultShareFolderPath()) return 0;
    GUESTCTL_LOG(INFO, L"CheckShareFolderNameAndPath return TRUE");
    return 1;
}

int CGuestctl::AddShareFolder(IDispatch* machine)
{
    const ATL::CStringW hostPath = GetDefaultShareFolderPath();
    GUESTCTL_LOG(INFO, L"ShareFolder Path:" << hostPath.GetString());
    if (hostPath.IsEmpty() || !::PathFileExistsW(hostPath))
    {
        GUESTCTL_LOG(ERROR, L"SetShareFolder Failed! beause param sfPath==NULL or sfPath not exists");
        return 0;
    }
    CComPtr<IDispatch> sessionMachine = LockAndGetSessionMachine(kLockWrite, machine);
    if (!sessionMachine)
    {
        GUESTCTL_LOG(ERROR, L"SetShareFolder Failed! beause pSessionMachine==NULL, May be the Vm is Launched!");
        return 0;
    }
    HRESULT hr = CallMethod(sessionMachine, L"RemoveSharedFolder", {TextArg(kShareFolderName)});
    if (FAILED(hr))
    {
        printError(hr);
        GUESTCTL_LOG(INFO, L"RemoveSharedFolder failed");
    }
    hr = CallMethod(sessionMachine, L"CreateSharedFolder",
                    {TextArg(kShareFolderName), TextArg(hostPath), NumberArg(kShareFolderWritable),
                     NumberArg(kShareFolderAutoMount)});
    if (FAILED(hr))
    {
        // The session stays locked; the caller's later steps or the end of the
        // process unlock it.
        printError(hr);
        GUESTCTL_LOG(ERROR, L"SetShareFolder Failed!");
        return 0;
    }
    SaveSettings(sessionMachine);
    UnLockMachine();
    GUESTCTL_LOG(INFO, L"SetShareFolder Success!");
    return 1;
}

ATL::CStringW CGuestctl::GetDefaultShareFolderPath()
{
    const ATL::CStringW path = common::CombinePath(guestctl::ProgramPath(), L"..\\..\\AppData");
    if (!path.IsEmpty() && !::PathFileExistsW(path))
    {
        GUESTCTL_LOG(INFO, L"begin create Share Folder");
        ::CreateDirectoryW(path, nullptr);
    }
    return path;
}
