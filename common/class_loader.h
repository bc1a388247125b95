// Creating a COM object from a library file, without the registry: the class id
// is looked up only inside that library (DllGetClassObject), so the library need
// not be registered. The hubs load Typecrate, the guest machine hub its manager
// library and the shells the UI engine this way.
#pragma once

#include <unknwn.h>
#include <windows.h>

namespace common
{

// The steps after loading: the library's "DllGetClassObject" for clsid's class
// factory, then the factory's CreateInstance (no outer object) asked for iid.
// E_POINTER for a null `out` or module; E_FAIL when the export is missing or the
// library refuses the class (its own code is not passed on); otherwise the
// answer of CreateInstance unchanged (E_NOINTERFACE for a class without iid),
// with *out as it left it. The factory is released before returning.
HRESULT CreateInstanceFromModule(HMODULE module, REFCLSID clsid, REFIID iid, void** out) noexcept;

// Loads the library with LoadLibraryW(dllPath) (the standard search order for a
// relative path) and creates the object as CreateInstanceFromModule. E_POINTER
// for a null `out` (nothing loaded), E_FAIL when the library does not load. The
// library is never freed here: once loaded it stays for the life of the
// process, also when a later step fails, and each call adds one load. Logs
// nothing: callers log the result. Does not initialise COM.
HRESULT CoCreateInstanceFromDll(const wchar_t* dllPath, REFCLSID clsid, REFIID iid, void** out) noexcept;

// The typed form: `Itf` names the interface asked (its IID through __uuidof).
//   CComPtr<IVellumEngine> engine;
//   HRESULT hr = common::CoCreateInstanceFromDll(&engine, path, CLSID_VellumEngine);
template <class Itf>
HRESULT CoCreateInstanceFromDll(Itf** out, const wchar_t* dllPath, REFCLSID clsid) noexcept
{
    return CoCreateInstanceFromDll(dllPath, clsid, __uuidof(Itf), reinterpret_cast<void**>(out));
}

} // namespace common
