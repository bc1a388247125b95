// The host's Typecrate library: loaded by path without the registry, counted
// (hubs load it at start and again when they load their dependencies), and the
// instance factory behind every typed-data wrapper of the process.
#pragma once

#include <windows.h>

// Loads the library from path, or adds a use when it is loaded already (the
// path is then not looked at). False when it cannot be loaded.
bool LoadTypecrateDll(const wchar_t* path);

// Takes one use away (after asking the library's DllCanUnloadNow, whose answer
// is not used). Returns the uses left; at the last use the library is freed
// and the result is FreeLibrary's. 0 when nothing is loaded.
int UnloadTypecrateDll();

// Creates an object of class clsid, asked for iid, through the loaded
// library's class factory. False when out is null, the library is not loaded
// or any step fails.
bool CreateTypecrateInstance(REFCLSID clsid, REFIID iid, void** out);
