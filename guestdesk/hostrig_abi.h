// The outside guest-machine manager library Hostrig, as the VirtualBox-based
// engine calls it: its manager class, the manager and machine interfaces and
// the machine's event interface. The library is not ours and ships no header;
// this is our own statement of the members we call, with their ids. The real
// library has further members between these: the slots below are to be checked
// against it before it is used, since a slot out of place calls the wrong
// member. Every member answers an HRESULT; a negative one is a failure. Only
// LONG, BSTR and VARIANT_BOOL cross the interface, so it is the same for the
// 32-bit and the 64-bit build.
//
// The Hostrig stand-in of the tests (platform/hostrig) implements this header.
#pragma once

#include <oaidl.h>
#include <windows.h>

namespace hostrig
{

// The manager's class, created from "Hostrig.dll" without the registry.
inline constexpr CLSID kManagerClassId = {
    0xCD7139F1, 0x3B9A, 0x4E9E, {0xA6, 0xE4, 0xF7, 0xFE, 0x01, 0x59, 0xE1, 0x89}};

// The machine's event dispinterface: DISPID 1 Notify(name, param1, param2),
// all three usually BSTRs.
inline constexpr IID kEventsId = {0x6C945E8B, 0x7938, 0x49B0, {0xBB, 0x30, 0x57, 0x48, 0x76, 0xB8, 0xF0, 0x6C}};
inline constexpr DISPID kNotifyDispid = 1;

} // namespace hostrig

// The manager: how many guest machines there are, and each of them.
struct IHostrig : public IDispatch
{
    virtual HRESULT STDMETHODCALLTYPE get_vmCount(LONG* count) = 0;
    virtual HRESULT STDMETHODCALLTYPE Init() = 0;
    // The machine object; query it for IVBoxVm.
    virtual HRESULT STDMETHODCALLTYPE GetVmByIndex(LONG index, IDispatch** vm) = 0;
};
__CRT_UUID_DECL(IHostrig, 0xCA07577A, 0x9DB0, 0x4BE8, 0xA7, 0xBF, 0x1B, 0x9D, 0xA0, 0x1C, 0xD3, 0xA6)

// One guest machine. The install, uninstall, query and start calls only hand
// the request over: the outcome arrives later as a guest message through the
// machine's connection point for hostrig::kEventsId.
struct IVBoxVm : public IDispatch
{
    virtual HRESULT STDMETHODCALLTYPE SetGuestProperty(BSTR name, BSTR value) = 0;
    // The full path of the program that runs the machine.
    virtual HRESULT STDMETHODCALLTYPE get_ProcessPath(BSTR* path) = 0;
    virtual HRESULT STDMETHODCALLTYPE Start(VARIANT_BOOL flag) = 0;
    virtual HRESULT STDMETHODCALLTYPE Close(VARIANT_BOOL flag) = 0;
    virtual HRESULT STDMETHODCALLTYPE InstallApk(BSTR apkPath) = 0;
    virtual HRESULT STDMETHODCALLTYPE UninstallApk(BSTR package) = 0;
    // The answer comes as the guest message "HASAPK" or "NOAPK"; `installed` is not read.
    virtual HRESULT STDMETHODCALLTYPE IsApkInstalled(BSTR package, VARIANT_BOOL* installed) = 0;
    virtual HRESULT STDMETHODCALLTYPE StartApk(BSTR package) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetResolution(LONG width, LONG height) = 0;
};
__CRT_UUID_DECL(IVBoxVm, 0x48ECC9CE, 0xACE9, 0x48F4, 0xAA, 0x0A, 0x46, 0xB1, 0x6B, 0x72, 0xC1, 0x51)
