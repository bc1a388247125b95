// Disk replacement ("repairhd") and disk cloning ("clonehdd").
#include "guestctl/guestctl.h"

#include "common/format.h"
#include "guestctl/disk_names.h"
#include "guestctl/guestctl_log.h"
#include "guestctl/late_bound.h"

#include <shlwapi.h>

using guestctl::CallMethod;
using guestctl::NumberArg;
using guestctl::TextArg;

namespace
{
// The disk number "1", "2" or "3" (exactly) as an index into the disk table; -1 otherwise.
int DiskIndex(const ATL::CStringW& diskNumber)
{
    for (int i = 0; i < guestctl::kDiskCount; ++i)
    {
        const wchar_t text[] = {static_cast<wchar_t>(L'1' + i), L'\0'};
        if (diskNumber == text) return i;
    }
    return -1;
}

// The settings file's title: its file name without the part from the last full stop on.
ATL::CStringW MachineNameOf(const ATL::CStringW& settingsFile)
{
    const ATL::CStringW file = settingsFile.Mid(settingsFile.ReverseFind(L'\\') + 1);
    const int dot = file.ReverseFind(L'.');
    return dot < 0 ? ATL::CStringW() : file.Left(dot);
}
} // namespace

int CGuestctl::Repairhdd(const ATL::CStringW& diskNumber)
{
    const ATL::CStringW name = MachineNameOf(m_strVmPath);
    const ATL::CStringW folder = guestctl::FolderOf(m_strVmPath);
    const int index = DiskIndex(diskNumber);
    const ATL::CStringW defaultFolder = GetDefaultVmFolder();
    ATL::CStringW source;
    if (index >= 0 && !defaultFolder.IsEmpty()) source = defaultFolder + L"\\" + guestctl::kDefaultDiskNames[index];
    if (source.IsEmpty())
    {
        GUESTCTL_LOG(ERROR, L"Repairhdd failed because srcHddPath==NULL");
        return 0;
    }
    // The title picks the disk file to overwrite.
    if (!AcceptMachineName(name, __func__)) return 0;
    const ATL::CStringW destination = folder + guestctl::MachineDiskName(name, index + 1);
    GUESTCTL_LOG(INFO, common::FormatW(L"srcHddPath:%s destHddPath:%s", source.GetString(), destination.GetString())
                           .GetString());

    DetachMachine(name);
    if (!CopyHdd(source, destination))
    {
        GUESTCTL_LOG(ERROR, L"Repairhdd failed because CopyHdd failed");
        return 0;
    }
    if (!Repair(name))
    {
        GUESTCTL_LOG(ERROR, L"Repairhdd failed because Repair failed");
        return 0;
    }
    return 1;
}

void CGuestctl::DetachMachine(const ATL::CStringW& name)
{
    GUESTCTL_LOG(INFO, L"DetachMachine begin!");
    // From now on the cleanup treats this machine's disk names as the product's own.
    m_strVmName = name;
    if (!m_dpVirtualBox)
    {
        GUESTCTL_LOG(INFO, L"DetachMachine failed because m_dpVirtualBox==NULL----May be InitCom failed");
        return;
    }
    CComPtr<IDispatch> machine = FindMachine(name);
    if (!machine) return;
    GUESTCTL_LOG(INFO, L"find Exist Machine");
    ShutdownMachine(machine);
    UnRegisterMachine(machine);
    ClearInValidHardDisk();
}

int CGuestctl::CopyHdd(const ATL::CStringW& source, const ATL::CStringW& destination)
{
    if (source.IsEmpty() || !::PathFileExistsW(source))
    {
        GUESTCTL_LOG(ERROR, L"CloneHdd failed because src Disk not exists!");
        return 0;
    }
    if (!::CopyFileW(source, destination, FALSE))
    {
        GUESTCTL_LOG(ERROR, L"CopyHdd failed because CopyFile failed!");
        return 0;
    }
    // The copy stays even when VirtualBox cannot take it.
    CComPtr<IDispatch> medium;
    HRESULT hr = OpenHardDisk(destination, true, medium);
    if (FAILED(hr))
    {
        printError(hr);
        GUESTCTL_LOG(INFO, L"CopyHdd failed because OpenMedium failed!");
        return 0;
    }
    LONG state = 0;
    guestctl::CallNumberMethod(medium, L"RefreshState", state);
    // A new random image id; the parent id stays.
    hr = CallMethod(medium, L"SetIds", {NumberArg(1), TextArg(L""), NumberArg(0), TextArg(L"")});
    if (FAILED(hr))
    {
        printError(hr);
        GUESTCTL_LOG(ERROR, L"CopyHdd failed because setIds failed!");
        return 0;
    }
    // The medium stays open in VirtualBox's registry.
    return 1;
}
