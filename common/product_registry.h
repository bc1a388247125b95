// The product's registry records: where it is installed, its URL protocol and
// its entry in the list of installed programs (key and value names in
// common/shared_names.h). Every HKLM key is opened in the 32-bit view, so
// both builds read and write where the shipping build does.
#pragma once

#include <windows.h>

#include <atlstr.h>

namespace common
{

// `root` and `relative` (such as L"Program\\Deskshell.exe") joined with
// exactly one backslash, whether or not the root ends in one.
ATL::CStringW JoinRootPath(const ATL::CStringW& root, const wchar_t* relative);

// The URL protocol's open command for the program at `programPath`: the
// program in quotes, a blank and "%1" in quotes, so a path with blanks names
// one file and the link arrives as one argument.
ATL::CStringW BuildOpenCommand(const ATL::CStringW& programPath);

// The uninstall entry's command: the uninstaller below `root`, in quotes.
ATL::CStringW BuildUninstallCommand(const ATL::CStringW& root);

// Creates the URL protocol key and its icon and open-command subkeys for the
// program at `programPath`, writing their values. A key that cannot be
// opened is logged and passed over; without the protocol key no subkey is
// written. True when every key was written.
bool WriteUrlProtocol(const ATL::CStringW& programPath);

// Records `programPath` as the product's main program (the product key's
// LastProPath), creating the key when needed. A key that cannot be opened is
// logged and passed over. True when the value was written.
bool WriteLastProPath(const ATL::CStringW& programPath);

} // namespace common

// The string value `valueName` of the HKLM key `keyPath` (32-bit view), read
// with the key opened for reading only; creates nothing. Empty when the key or
// value is missing, is not a string, or is longer than 259 characters.
ATL::CStringW GetRegText(const wchar_t* keyPath, const wchar_t* valueName);

// Records the product installed at `root` (its installation folder): the
// product key, the compatibility layer of the main program on Windows 7 and
// later unless `skipCompat` is non-zero, and the URL protocol. A key that
// cannot be opened (no administrator rights) is logged and passed over.
void RegisterProduct(const ATL::CStringW& root, BOOL skipCompat);

// Writes the uninstall entry for the product at `root`. With `custom`, the
// caller's display name (left out when null) and icon path; otherwise the
// default name and the main program's icon. Answers 1 when the key could be
// opened, else 0.
int WriteUninstallEntry(BOOL custom, const ATL::CStringW& root, const wchar_t* displayName,
                        const wchar_t* iconPath);
