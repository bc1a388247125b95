#include "guestctl/disk_names.h"

#include "common/path_guard.h"

#include <string_view>

namespace guestctl
{

ATL::CStringW MachineDiskName(const ATL::CStringW& machine, int number)
{
    ATL::CStringW name = machine;
    name += L"-disk";
    name += static_cast<wchar_t>(L'0' + number);
    name += L".vdi";
    return name;
}

ATL::CStringW DiskName(const ATL::CStringW& machine, int index)
{
    return machine.IsEmpty() ? ATL::CStringW(kDefaultDiskNames[index]) : MachineDiskName(machine, index + 1);
}

ATL::CStringW FolderOf(const ATL::CStringW& path)
{
    const int slash = path.ReverseFind(L'\\');
    return slash < 0 ? ATL::CStringW() : path.Left(slash + 1);
}

bool IsPlainMachineName(const ATL::CStringW& name, const ATL::CStringW& folder)
{
    if (name.IsEmpty() || name.FindOneOf(L"\\/:") >= 0) return false;
    if (name == L"." || name == L"..") return false;
    if (common::IsDeviceName(std::wstring_view(name.GetString(), static_cast<size_t>(name.GetLength()))))
        return false;
    for (int number = 1; number <= kDiskCount; ++number)
    {
        ATL::CStringW joined;
        if (!common::JoinUnderRoot(folder, MachineDiskName(name, number), joined)) return false;
    }
    return true;
}

} // namespace guestctl

bool IsToolDiskName(const ATL::CStringW& mediumName, const ATL::CStringW& vmName)
{
    // The default machine's own disks keep the default names.
    const ATL::CStringW machine = vmName == guestctl::kDefaultMachineName ? ATL::CStringW() : vmName;
    for (int i = 0; i < guestctl::kDiskCount; ++i)
        if (mediumName == guestctl::DiskName(machine, i)) return true;
    return false;
}
