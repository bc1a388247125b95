// Joining a root folder and a relative name that came from outside (a zip
// entry, an id or file name from a server, a page or a command line) so the
// result stays under the root.
#pragma once

#include <atlstr.h>

#include <string>
#include <string_view>

namespace common
{

// A backslash or a forward slash: Windows takes either between path components.
inline bool IsPathSeparator(wchar_t c) noexcept
{
    return c == L'\\' || c == L'/';
}

// Sets `joined` to `root` + "\\" + `name` ("/" in the name becomes "\\") and
// returns true, or returns false and leaves `joined` empty when the name is
// refused:
//   - empty, or holding a NUL;
//   - absolute: a drive, a leading "\\" or "/", a UNC or "\\?\" prefix;
//   - holding ":" anywhere (drives, alternate data streams);
//   - a ".." component;
//   - a component that is a device name (IsDeviceName);
//   - a component that ends in a dot or a space;
//   - a joined path longer than MAX_PATH - 1 characters.
// An empty root is refused as well.
bool JoinUnderRoot(const ATL::CStringW& root, const ATL::CStringW& name, ATL::CStringW& joined);

// Whether `name` is one plain path component, so that an id or a package name
// from outside becomes exactly one file or folder below its root: the rules of
// JoinUnderRoot, with no separator at all ("\\" or "/") and no ":".
bool IsPlainPathComponent(std::wstring_view name);

// Whether `text` is an Android package name that can name a game's folder:
// a letter, then letters, digits and underscores, then one or more segments of
// "." and at least one letter, digit or underscore; at most 255 characters;
// and one plain path component (so "con.x", a device name, is refused).
bool IsAndroidPackageName(std::wstring_view text);

// Whether one path component names a device that Windows reserves in every
// folder: CON, PRN, AUX, NUL, CONIN$, CONOUT$, COM1-COM9, LPT1-LPT9 (also COM
// and LPT with the superscript digits one to three), in any case, with or
// without an extension, and with spaces before the extension ("con .txt").
bool IsDeviceName(std::wstring_view component);

// The file name of an address: the last component of its path (after "/" or
// "\\"), without query or fragment; empty when the address names a host only.
std::wstring AddressFileName(std::wstring_view address);

// The extension of a file named after an outside name (an address, an archive
// entry, a local file): "." and 1 to 8 ASCII letters or digits ending its last
// component; empty otherwise, so such a name never adds anything else to a
// path.
std::wstring PlainFileExtension(std::wstring_view name);

} // namespace common
