// The host's Typecrate library: loaded by path without the registry, counted
// (hubs load it at start and again when they load their dependencies), and the
// instance factory behind every typed-data wrapper of the process.
#pragma once

#include <windows.h>

// Loads the library from path, or adds a use when it is loaded already (the
// path is then not looked at). False when it cannot be loaded.
bool LoadTypecrateDll(const wchar_t* path);

// Takes one use away and returns the uses left. At the last use the library is
// freed, answering FreeLibrary's result, only when its DllCanUnloadNow answers
// S_OK: objects handed to scripts may outlive every use, and freeing the code
// under them would crash their next call. Otherwise it stays loaded, the
// answer is 0, and the next load takes the same handle. 0 when no use is held.
int UnloadTypecrateDll();

// Creates an object of class clsid, asked for iid, through the loaded
// library's class factory. False when out is null, the library is not loaded
// or any step fails.
bool CreateTypecrateInstance(REFCLSID clsid, REFIID iid, void** out);
