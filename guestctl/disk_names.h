// The product's guest-machine disk files: the default names, the names of a
// named machine, and which names the registry cleanup treats as its own.
#pragma once

#include <atlstr.h>

namespace guestctl
{

// The product's disks in attachment order: system, data, SD card.
inline constexpr int kDiskCount = 3;
inline constexpr const wchar_t* kDefaultDiskNames[kDiskCount] = {
    L"android_system_disk.vdi", L"android_data_disk.vdi", L"sdcard.vdi"};

// The machine the default settings file (v1.vbox) describes; its disks keep
// the default names in the cleanup.
inline constexpr wchar_t kDefaultMachineName[] = L"v1";

// "<machine>-disk<number>.vdi", number 1 to kDiskCount.
ATL::CStringW MachineDiskName(const ATL::CStringW& machine, int number);

// The disk file name at `index` (0-based): the default name for an empty
// machine name, else the named machine's.
ATL::CStringW DiskName(const ATL::CStringW& machine, int index);

// A settings file's folder, up to and including its last backslash (empty
// without one).
ATL::CStringW FolderOf(const ATL::CStringW& path);

// Whether a machine name from outside (the command line or a settings file's
// title) is one plain name whose disk files stay in `folder`: no "\\", "/" or
// ":", neither "." nor "..", no device name, and every "<name>-diskN.vdi"
// accepted under `folder` by the path containment helper.
bool IsPlainMachineName(const ATL::CStringW& name, const ATL::CStringW& folder);

} // namespace guestctl

// Whether a medium name is one of the product's disks: the default names, or
// with `vmName` set and not "v1" that machine's disk names instead. Exact,
// case-sensitive comparison.
bool IsToolDiskName(const ATL::CStringW& mediumName, const ATL::CStringW& vmName);
