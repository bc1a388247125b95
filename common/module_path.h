// Paths relative to the module that contains the running code. The library is
// linked statically into every hub and program, so "the module" is the DLL or
// EXE it was linked into, never the host program.
//
// The rule: a module's full file path combined (PathCombineW) with "..\\name"
// names a file in the module's own folder, "..\\..\\name" one in the folder
// above (the product root, since every module lies in Program\).
//
// Paths are limited to MAX_PATH - 1 characters. A module path that fills the
// whole buffer, or a combination that would not fit, gives an empty string,
// never a cut path: callers then refuse to read or write (the profile functions
// would use the Windows folder for an empty or relative path).
#pragma once

#include <windows.h>

#include <atlbase.h>
#include <atlstr.h>

namespace common
{

// The module that contains this code (the DLL or EXE the library is linked into).
inline HMODULE ThisModule() noexcept
{
    return ATL::AtlGetThisModule();
}

// Full path of `module` (nullptr: the host program); empty when it does not fit
// in MAX_PATH characters.
ATL::CStringW GetModulePath(HMODULE module = ThisModule());

// `path` combined (PathCombineW) with `relative`; empty when `path` is empty
// or the result would not fit.
ATL::CStringW CombinePath(const wchar_t* path, const wchar_t* relative);

// `module`'s full path combined with `relative` (e.g. L"..\\..\\AppData");
// empty when either step fails.
ATL::CStringW ModuleRelativePath(const wchar_t* relative, HMODULE module = ThisModule());

// The same, from the host program's path (files that lie next to the program
// that loaded the module, such as AndroidProp.ini).
inline ATL::CStringW HostRelativePath(const wchar_t* relative)
{
    return ModuleRelativePath(relative, nullptr);
}

// Keeps `module` loaded until the process ends (GET_MODULE_HANDLE_EX_FLAG_PIN),
// for code whose addresses outlive every reference to the module: threads that
// never end, receivers handed to another library. Pinning again is harmless.
// False, with the reason in GetLastError, when the module cannot be pinned.
bool PinModule(HMODULE module = ThisModule()) noexcept;

} // namespace common

// Folder of the module that contains the calling code, with a trailing
// backslash (C:\P\Program\ for C:\P\Program\Maindesk.dll); empty on failure.
ATL::CStringW GetModuleDir();
