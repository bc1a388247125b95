// CGuestctl: Guestctl's client of the VirtualBox COM API. It knows the product's
// guest machine, its settings file, disks and shared folder. One object per run:
// connected (InitCom), given the settings-file path (SetVmPath), then one
// operation per verb.
#pragma once

#include <windows.h>
#include <oaidl.h>

#include <atlbase.h>
#include <atlstr.h>

#include "common/logging.h"
#include "guestctl/timing.h"

// VirtualBox's folder with a trailing backslash: value InstallDir of
// HKLM\SOFTWARE\Oracle\VirtualBox, read in the 64-bit registry view under WOW64
// and in the default view otherwise. Empty on any failure.
ATL::CStringW GetVirtualBoxInstallDir();

// The folder AndroidImg in the product root (the program's full path combined
// with "..\\..\\AndroidImg"); empty when the program path cannot be had.
ATL::CStringW GetDefaultVmFolder();

class CGuestctl
{
public:
    // Lock types of LockMachine.
    static constexpr LONG kLockShared = 1;
    static constexpr LONG kLockWrite = 2;

    explicit CGuestctl(const guestctl::Timing& timing = guestctl::Timing::FromEnvironment());
    ~CGuestctl();
    CGuestctl(const CGuestctl&) = delete;
    CGuestctl& operator=(const CGuestctl&) = delete;

    // Connection: creates VirtualBox's client and reads its VirtualBox and Session
    // objects. 1 connected, 0 not; what was obtained before a failure stays.
    int InitCom();
    // Starts VirtualBox's service program, elevated and shown, without waiting.
    void StartVboxSvc();

    // Machine lookup (an empty name is the default machine id). Both unlock the
    // session every time. Null when not found.
    CComPtr<IDispatch> FindMachine(const ATL::CStringW& name);
    CComPtr<IDispatch> FindOldMachine();

    // Locks `machine` for the session and gives the session's machine (null when
    // it cannot be read, whatever the lock did).
    CComPtr<IDispatch> LockAndGetSessionMachine(LONG lockType, IDispatch* machine);
    void UnLockMachine();
    void SaveSettings(IDispatch* machine);

    // Power operations. A successful start leaves the session locked.
    int StartMachine(IDispatch* machine);
    void ShutdownMachine(IDispatch* machine);
    int ResetMachine(IDispatch* machine);
    // 1 when the machine's state is 5 to 18, 0 otherwise or when it cannot be read.
    int IsVmRunning(IDispatch* machine);

    // Writes the failed call's error description (or why there is none) to
    // standard output; `rc` is overwritten with the error object's results.
    void printError(HRESULT& rc);

    // The settings file to work on; an empty path means AndroidImg\v1.vbox.
    void SetVmPath(const ATL::CStringW& path);
    const ATL::CStringW& VmPath() const noexcept { return m_strVmPath; }

    // Check, repair, disk replacement and cloning (guestctl_pending.cpp until built).
    int CheckVm();
    int Repair(const ATL::CStringW& name);
    int Repairhdd(const ATL::CStringW& diskNumber);
    int CopyHdd(const ATL::CStringW& source, const ATL::CStringW& destination);

    // The end of a run: releases the session, the VirtualBox object and the client
    // (in that order), then ends COM on the thread if InitCom began it.
    void ReleaseObjects();

private:
    DECLARE_CLASS_LOGGER(CGuestctl)

    // "[<address>][CGuestctl::<method>] ", the start of every record.
    ATL::CStringW RecordPrefix(const char* method) const;

    HRESULT CreateClient();
    // FindMachine and FindOldMachine; `method` and `foundText` for the records.
    CComPtr<IDispatch> FindMachineById(const wchar_t* id, const char* method, const wchar_t* foundText);
    // WaitForCompletion with a bound, then completed and resultCode: S_OK only
    // for a completed progress whose result code is 0.
    HRESULT WaitForProgress(IDispatch* progress, DWORD boundMs);
    // The session's UnlockMachine without records (its result is not looked at).
    void UnlockSession();

    ATL::CStringW m_strVmPath;
    ATL::CStringW m_strVmName;
    CComPtr<IDispatch> m_dpVirtualBoxClient;
    CComPtr<IDispatch> m_dpVirtualBox;
    CComPtr<IDispatch> m_dpSession;
    CComVariant m_varSession;

    guestctl::Timing m_timing;
    bool m_comInitialized = false;
};
