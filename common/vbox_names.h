// The product's own VirtualBox names: the client class, the product's guest
// machine ids and where VirtualBox is installed. Guestctl, the VirtualBox
// client and the tests use them; the VirtualBox stand-in includes this header
// (never the other way round). Only <windows.h> types.
#pragma once

#include <windows.h>

namespace vboxcom
{

// VirtualBox's client object, created in-process by class id.
inline constexpr CLSID kClientClassId = {
    0xDD3FC71D, 0x26C0, 0x4FE1, {0xBF, 0x6F, 0x67, 0xF6, 0x33, 0x26, 0x5B, 0xBA}};
inline constexpr wchar_t kClientClassIdText[] = L"{DD3FC71D-26C0-4FE1-BF6F-67F633265BBA}";

// The product's guest machine, and the older machine that a repair also looks for.
inline constexpr wchar_t kDefaultMachineId[] = L"{5fd73da8-4d68-415c-af29-3aeb75b6ddc6}";
inline constexpr wchar_t kOldMachineId[] = L"{1ede4f4c-e6b4-4ef5-99e1-ad16691f1fb5}";

// Where VirtualBox's service program lies: value InstallDir of this key under
// HKEY_LOCAL_MACHINE, in the native (64-bit) registry view.
inline constexpr wchar_t kInstallKey[] = L"SOFTWARE\\Oracle\\VirtualBox";
inline constexpr wchar_t kInstallDirValue[] = L"InstallDir";
inline constexpr wchar_t kServiceProgram[] = L"VBoxSVC.exe";

} // namespace vboxcom
