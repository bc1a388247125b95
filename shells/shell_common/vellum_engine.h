// The UI engine Vellum as the shells use it, and the runner that hands it a
// skin package.
//
// The engine is an outside library: only its class id, interface id and the
// vtable slots below are fixed (names in common/shared_names.h). The shells
// create it from "Vellum.dll" in their own folder and give it the process's
// main thread until the UI ends:
//
//   common::ScopedComInit apartment;   // each shell initialises an STA first
//   const CStringW package = common::HostRelativePath(names::kDeskshellSkin.package);
//   shells::RunVellumSkin(package, names::kDeskshellSkin.layout);
//
// The engine pumps the thread's messages during Run, so the hubs that the skin's
// scripts create there live on this thread.
#pragma once

#include <atlbase.h>

namespace shells
{

// The engine's interface, slot by slot (slots 0-2 are IUnknown's). The shells
// call 7, 10, 28 and 32; every other slot is a placeholder without arguments.
// Its id is names::kVellumInterfaceId.
struct IVellumEngine : public IUnknown
{
    virtual HRESULT STDMETHODCALLTYPE Slot3() = 0;
    virtual HRESULT STDMETHODCALLTYPE Slot4() = 0;
    virtual HRESULT STDMETHODCALLTYPE Slot5() = 0;
    virtual HRESULT STDMETHODCALLTYPE Slot6() = 0;
    // 7: prepares the engine. On failure only the release may follow.
    virtual HRESULT STDMETHODCALLTYPE Initialize() = 0;
    virtual HRESULT STDMETHODCALLTYPE Slot8() = 0;
    virtual HRESULT STDMETHODCALLTYPE Slot9() = 0;
    // 10: the skin package's full path and the name of its layout inside it.
    virtual HRESULT STDMETHODCALLTYPE OpenSkinPackage(const wchar_t* package, const wchar_t* layout) = 0;
    virtual HRESULT STDMETHODCALLTYPE Slot11() = 0;
    virtual HRESULT STDMETHODCALLTYPE Slot12() = 0;
    virtual HRESULT STDMETHODCALLTYPE Slot13() = 0;
    virtual HRESULT STDMETHODCALLTYPE Slot14() = 0;
    virtual HRESULT STDMETHODCALLTYPE Slot15() = 0;
    virtual HRESULT STDMETHODCALLTYPE Slot16() = 0;
    virtual HRESULT STDMETHODCALLTYPE Slot17() = 0;
    virtual HRESULT STDMETHODCALLTYPE Slot18() = 0;
    virtual HRESULT STDMETHODCALLTYPE Slot19() = 0;
    virtual HRESULT STDMETHODCALLTYPE Slot20() = 0;
    virtual HRESULT STDMETHODCALLTYPE Slot21() = 0;
    virtual HRESULT STDMETHODCALLTYPE Slot22() = 0;
    virtual HRESULT STDMETHODCALLTYPE Slot23() = 0;
    virtual HRESULT STDMETHODCALLTYPE Slot24() = 0;
    virtual HRESULT STDMETHODCALLTYPE Slot25() = 0;
    virtual HRESULT STDMETHODCALLTYPE Slot26() = 0;
    virtual HRESULT STDMETHODCALLTYPE Slot27() = 0;
    // 28: runs the UI on the calling thread and returns when it has ended;
    // `result` is set to 0.
    virtual HRESULT STDMETHODCALLTYPE Run(int* result) = 0;
    virtual HRESULT STDMETHODCALLTYPE Slot29() = 0;
    virtual HRESULT STDMETHODCALLTYPE Slot30() = 0;
    virtual HRESULT STDMETHODCALLTYPE Slot31() = 0;
    // 32: the folder (ending in a backslash) that the skin's libraries are
    // relative to; between 7 and 10.
    virtual HRESULT STDMETHODCALLTYPE SetBaseFolder(const wchar_t* folder) = 0;
};

// Creates the engine from the running program's path combined with
// "..\\Vellum.dll" (common::CoCreateInstanceFromDll), then runs the skin on it
// as the overload below. False when the engine cannot be created.
bool RunVellumSkin(const wchar_t* package, const wchar_t* layout, const wchar_t* baseFolder = nullptr);

// The steps on a created engine, whose reference it takes over: initialise (7);
// unless that failed, set the base folder (32, only with one), open the skin
// package (10) and run (28), whose answers are not judged; then release (2).
// Answers whether the UI ran (7 succeeded). COM must be initialised on the
// calling thread as a single-threaded apartment.
bool RunVellumSkin(ATL::CComPtr<IVellumEngine> engine, const wchar_t* package, const wchar_t* layout,
                   const wchar_t* baseFolder = nullptr);

} // namespace shells
