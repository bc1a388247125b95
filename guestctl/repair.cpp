// The repair: VirtualBox's registration of the guest machine rebuilt from the
// settings file in the product folder, and the cleanup of its media registry.
#include "guestctl/guestctl.h"

#include "common/logging.h"
#include "guestctl/disk_names.h"
#include "guestctl/guestctl_log.h"
#include "guestctl/late_bound.h"
#include "guestctl/output.h"

#include <shlwapi.h>

#include <cstdio>

using guestctl::CallMethod;
using guestctl::CallNumberMethod;
using guestctl::GetListProperty;
using guestctl::GetNumberProperty;
using guestctl::GetObjectProperty;
using guestctl::GetTextProperty;
using guestctl::NumberArg;
using guestctl::ObjectArg;
using guestctl::ReadObject;
using guestctl::TextArg;

namespace
{
constexpr wchar_t kControllerName[] = L"IDE";
constexpr LONG kIdeBus = 1;
constexpr LONG kDeviceHardDisk = 3;
constexpr LONG kAccessReadWrite = 2;
// Unregister: the machine lets go of its media and hands its hard disks back.
constexpr LONG kCleanupDetachAllReturnHardDisksOnly = 3;

// Where the system, data and SD-card disks sit on the IDE controller.
struct DiskPlace
{
    LONG port;
    LONG device;
};
constexpr DiskPlace kDiskPlaces[guestctl::kDiskCount] = {{0, 0}, {0, 1}, {1, 0}};

constexpr size_t kExpectedAttachments = guestctl::kDiskCount;
} // namespace

int CGuestctl::Repair(const ATL::CStringW& name)
{
    GUESTCTL_LOG(INFO, L"Repair begin!");
    if (!AcceptMachineName(name, __func__)) return 0;
    if (!m_dpVirtualBox)
    {
        GUESTCTL_LOG(INFO, L"Repair failed because m_dpVirtualBox==NULL----May be InitCom failed");
        return 0;
    }
    CComPtr<IDispatch> machine = FindMachine(name);
    if (machine)
    {
        GUESTCTL_LOG(INFO, L"find Exists QV Machine");
    }
    else
    {
        GUESTCTL_LOG(INFO, L"Not find Exists QV Machine");
        machine = FindOldMachine();
        if (machine) GUESTCTL_LOG(INFO, L"but find Exists old QV Machine");
    }
    if (machine)
    {
        ShutdownMachine(machine);
        UnRegisterMachine(machine);
        ClearInValidHardDisk();
    }
    const int result = AddMachine(m_strVmPath, name);

    HRESULT hr = CallMethod(m_dpSession, L"UnlockMachine");
    if (FAILED(hr)) printError(hr);
    return result;
}

bool CGuestctl::AcceptMachineName(const ATL::CStringW& name, const char* method)
{
    if (name.IsEmpty() || guestctl::IsPlainMachineName(name, guestctl::FolderOf(m_strVmPath))) return true;
    GUESTCTL_LOG_AS(ERROR, method, method << L" failed because the machine name is not one plain name: "
                                          << common::LogSafe(std::wstring_view(name.GetString(),
                                                                               static_cast<size_t>(name.GetLength()))));
    return false;
}

void CGuestctl::UnRegisterMachine(IDispatch* machine)
{
    GUESTCTL_LOG(INFO, L"UnRegisterMachine begin");
    if (!machine)
    {
        GUESTCTL_LOG(INFO, L"UnRegisterMachine failed becuse pMachine==NULL");
        return;
    }
    CComVariant media;
    HRESULT hr = CallMethod(machine, L"Unregister", {NumberArg(kCleanupDetachAllReturnHardDisksOnly)}, &media);
    if (FAILED(hr))
    {
        printError(hr);
        GUESTCTL_LOG(INFO, L"UnRegisterMachine failed becuse Unregister failed");
        return;
    }
    if ((media.vt & VT_ARRAY) && media.parray)
    {
        GUESTCTL_LOG(DEBUG, L"spvarArrAMedia is not NULL");
        std::vector<CComPtr<IDispatch>> list;
        guestctl::ReadList(media, list);
        CloseDiskListFromArray(list);
    }
    else
    {
        GUESTCTL_LOG(DEBUG, L"spvarArrAMedia is NULL!");
    }
    SaveSettings(machine);
}

void CGuestctl::CloseDiskListFromArray(const std::vector<CComPtr<IDispatch>>& media)
{
    GUESTCTL_LOG(INFO, L"begin.");
    if (media.empty())
    {
        GUESTCTL_LOG(INFO, L"Machine HDD list is NULL, No need to close");
        return;
    }
    for (const CComPtr<IDispatch>& medium : media)
    {
        if (SUCCEEDED(CallMethod(medium, L"Close")))
            GUESTCTL_LOG(INFO, L"find HDD and close it success!");
        else
            GUESTCTL_LOG(INFO, L"find HDD but close it failed!");
    }
    GUESTCTL_LOG(INFO, L"Delete Hdd list success!");
}

void CGuestctl::ClearInValidHardDisk()
{
    GUESTCTL_LOG(INFO, L"ClearInValidHardDisk begin!");
    CComVariant value;
    HRESULT hr = guestctl::GetProperty(m_dpVirtualBox, L"hardDisks", &value);
    if (FAILED(hr))
    {
        printError(hr);
        GUESTCTL_LOG(INFO, L"ClearInValidHardDisk return because get hardDisks failed");
        return;
    }
    // A value that is not a list counts as an empty list.
    std::vector<CComPtr<IDispatch>> disks;
    guestctl::ReadList(value, disks);
    if (disks.empty())
    {
        GUESTCTL_LOG(INFO, L"ClearInValidHardDisk return because HDD list NUll!");
        return;
    }
    for (const CComPtr<IDispatch>& medium : disks)
    {
        LONG state = -1;
        // A medium whose refresh fails does not count as inaccessible.
        if (SUCCEEDED(CallNumberMethod(medium, L"RefreshState", state)) && state == kMediumInaccessible)
        {
            CloseMediumRecorded(medium, __func__, L"find inaccessible hdd and Closed it!",
                                L"find inaccessible hdd but not Close it!");
            continue;
        }
        MediumInfo info;
        GetMediumInfo(medium, info);
        if (IsToolDiskName(info.strMediumName, m_strVmName))
        {
            CloseMediumRecorded(medium, __func__, L"find a hdd which name is the same as qv hdds and Closed it!",
                                L"find a hdd which name is the same as qv hdds but not Close it!");
        }
    }
    GUESTCTL_LOG(INFO, L"ClearInValidHardDisk end!");
}

// Closing takes a medium out of VirtualBox's registry; its file stays.
void CGuestctl::CloseMediumRecorded(IDispatch* medium, const char* method, const wchar_t* closedText,
                                    const wchar_t* notClosedText)
{
    HRESULT hr = CallMethod(medium, L"Close");
    if (FAILED(hr))
    {
        printError(hr);
        GUESTCTL_LOG_AS(INFO, method, notClosedText);
        return;
    }
    GUESTCTL_LOG_AS(INFO, method, closedText);
}

// The disks attached are those of `name`, or the default names when it is
// empty. A plain repair (the only form the hubs send) therefore attaches the
// default names even after a disk replacement left the machine on its own
// "<name>-diskN.vdi" files: the product's layout uses the default names, and
// attaching other files on a guess could attach the wrong user disk. The disk
// replacement repairs under the machine's name itself.
int CGuestctl::AddMachine(const ATL::CStringW& vmFilePath, const ATL::CStringW& name)
{
    GUESTCTL_LOG(INFO, L"AddMachine begin");
    if (vmFilePath.IsEmpty())
    {
        guestctl::WriteOutput(guestctl::kVmPathEmptyOutput);
        GUESTCTL_LOG(INFO, L"AddMachine  return FALSE because strVmFilePath is NULL");
        return 0;
    }
    if (!TryRepairVmSettingFile(vmFilePath))
    {
        GUESTCTL_LOG(ERROR, L"AddMachine  return FALSE because TryRepairVmSettingFile failed! May be the pre Vm "
                            L"Setting file also lost!");
        return 0;
    }
    ClearInValidHardDisk();

    CComVariant opened;
    CComPtr<IDispatch> machine;
    HRESULT hr = CallMethod(m_dpVirtualBox, L"OpenMachine", {TextArg(vmFilePath)}, &opened);
    if (SUCCEEDED(hr)) hr = ReadObject(opened, machine);
    if (SUCCEEDED(hr) && !machine) hr = E_POINTER;
    if (FAILED(hr))
    {
        printError(hr);
        GUESTCTL_LOG(INFO, L"AddMachine return FALSE because OpenMachine failed!");
        return 0;
    }
    // Neither result stops the repair: a settings file may describe the
    // controller already.
    DetachAndCloseInvaliableDisk(machine);
    AddIDEController(machine);

    hr = CallMethod(m_dpVirtualBox, L"RegisterMachine", {ObjectArg(machine)});
    if (FAILED(hr))
    {
        printError(hr);
        GUESTCTL_LOG(INFO, L"AddMachine return FALSE because RegisterMachine failed!");
        return 0;
    }

    const ATL::CStringW folder = guestctl::FolderOf(vmFilePath);
    for (int i = 0; i < guestctl::kDiskCount; ++i)
        AddVirtualHardDisk(machine, folder + guestctl::DiskName(name, i), kDiskPlaces[i].port, kDiskPlaces[i].device);

    if (AddShareFolder(machine))
    {
        GUESTCTL_LOG(INFO, L"AddMachine return TRUE");
        return 1;
    }
    GUESTCTL_LOG(ERROR, L"AddMachine failed! because AddShareFolder failed!");
    return 0;
}

int CGuestctl::TryRepairVmSettingFile(const ATL::CStringW& vmFilePath)
{
    if (::PathFileExistsW(vmFilePath)) return 1;
    GUESTCTL_LOG(INFO, L"Vm setting file lost, try to copy it from prev!");
    const ATL::CStringW backup = vmFilePath + L"-prev";
    if (!::PathFileExistsW(backup)) return 0;
    // Never over a file that appeared meanwhile.
    ::CopyFileW(backup, vmFilePath, TRUE);
    return 1;
}

int CGuestctl::DetachAndCloseInvaliableDisk(IDispatch* machine)
{
    std::vector<CComPtr<IDispatch>> attachments;
    HRESULT hr = GetListProperty(machine, L"mediumAttachments", attachments);
    if (FAILED(hr))
    {
        printError(hr);
        GUESTCTL_LOG(INFO, L"DetachAndCloseInvaliableDisk return false becuse get mediumAttachments failed");
        return 0;
    }
    if (attachments.size() < kExpectedAttachments)
        GUESTCTL_LOG(INFO, L"DetachAndCloseInvaliableDisk and discover HDD lost!");
    if (attachments.empty())
    {
        GUESTCTL_LOG(INFO, L"DetachAndCloseInvaliableDisk return false because HDD list NUll");
        return 0;
    }
    // A failed read or call is reported and stops the walk.
    const auto failed = [this](HRESULT result, const wchar_t* text) {
        if (SUCCEEDED(result)) return false;
        printError(result);
        if (text) GUESTCTL_LOG_AS(INFO, "DetachAndCloseInvaliableDisk", text);
        return true;
    };
    for (const CComPtr<IDispatch>& attachment : attachments)
    {
        CComPtr<IDispatch> medium;
        if (failed(GetObjectProperty(attachment, L"medium", medium), L"Get medium failed")) break;
        LONG state = -1;
        if (failed(CallNumberMethod(medium, L"RefreshState", state), L"Refresh disk State failed")) break;
        char line[32] = {};
        std::snprintf(line, sizeof(line), "disk status:%d\n", static_cast<int>(state));
        guestctl::WriteOutput(line);
        if (state != kMediumInaccessible) continue;

        ATL::CStringW controller;
        LONG port = 0;
        LONG device = 0;
        if (failed(GetTextProperty(attachment, L"controller", controller), L"Get varMediumCtrlName failed") ||
            failed(GetNumberProperty(attachment, L"port", port), L"Get varMediumPort failed") ||
            failed(GetNumberProperty(attachment, L"device", device), L"Get varMediumDevice failed") ||
            failed(CallMethod(machine, L"DetachDevice", {TextArg(controller), NumberArg(port), NumberArg(device)}),
                   nullptr))
            break;
        SaveSettings(machine);
        CloseMedium(medium);
    }
    return 1;
}

void CGuestctl::CloseMedium(IDispatch* medium)
{
    if (!medium) return;
    CloseMediumRecorded(medium, __func__, L"CloseMedium success", L"CloseMedium Failed");
}

int CGuestctl::AddIDEController(IDispatch* machine)
{
    GUESTCTL_LOG(INFO, L"AddIDEController begin!");
    if (!machine)
    {
        GUESTCTL_LOG(INFO, L"AddIDEController failed because pMachine==NUll !");
        return 0;
    }
    HRESULT hr = CallMethod(machine, L"AddStorageController", {TextArg(kControllerName), NumberArg(kIdeBus)});
    if (FAILED(hr))
    {
        printError(hr);
        GUESTCTL_LOG(INFO, L"AddIDEController return false because AddStorageController failed!");
        return 0;
    }
    return 1;
}

HRESULT CGuestctl::OpenHardDisk(const ATL::CStringW& path, bool newId, CComPtr<IDispatch>& medium)
{
    medium.Release();
    CComVariant opened;
    HRESULT hr = CallMethod(m_dpVirtualBox, L"OpenMedium",
                            {TextArg(path), NumberArg(kDeviceHardDisk), NumberArg(kAccessReadWrite),
                             NumberArg(newId ? 1 : 0)},
                            &opened);
    if (SUCCEEDED(hr)) hr = ReadObject(opened, medium);
    if (SUCCEEDED(hr) && !medium) hr = E_POINTER;
    return hr;
}

void CGuestctl::AddVirtualHardDisk(IDispatch* machine, const ATL::CStringW& diskFilePath, LONG port, LONG device)
{
    GUESTCTL_LOG(INFO, L"AddVirtualHardDisk begin");
    if (diskFilePath.IsEmpty())
    {
        GUESTCTL_LOG(INFO, L"AddVirtualHardDisk failed because diskFilePath is NULL!");
        return;
    }
    if (!::PathFileExistsW(diskFilePath))
    {
        GUESTCTL_LOG(INFO, L"AddVirtualHardDisk failed because diskFilePath not exists!");
        return;
    }
    CComPtr<IDispatch> medium;
    HRESULT hr = OpenHardDisk(diskFilePath, false, medium);
    if (FAILED(hr))
    {
        printError(hr);
        GUESTCTL_LOG(INFO, L"AddVirtualHardDisk failed because OpenMedium failed!");
        return;
    }
    CComPtr<IDispatch> sessionMachine = LockAndGetSessionMachine(kLockWrite, machine);
    if (!sessionMachine)
    {
        GUESTCTL_LOG(ERROR, L"AddVirtualHardDisk failed! beause pSessionMachine==NULL, May be the Vm is Launched!");
        return;
    }
    hr = CallMethod(sessionMachine, L"AttachDevice",
                    {TextArg(kControllerName), NumberArg(port), NumberArg(device), NumberArg(kDeviceHardDisk),
                     ObjectArg(medium)});
    if (FAILED(hr))
    {
        printError(hr);
        GUESTCTL_LOG(INFO, L"AddVirtualHardDisk failed because AttachDevice failed!");
    }
    SaveSettings(sessionMachine);
    UnLockMachine();
    GUESTCTL_LOG(INFO, L"AddVirtualHardDisk end");
}
