// CGuestctl: Guestctl's client of the VirtualBox COM API. It knows the product's
// guest machine, its settings file, disks and shared folder. One object per run:
// connected (InitCom), given the settings-file path (SetVmPath), then one
// operation per verb.
#pragma once

#include <windows.h>
#include <oaidl.h>

#include <atlbase.h>
#include <atlstr.h>

#include <vector>

#include "common/logging.h"
#include "guestctl/timing.h"

// VirtualBox's folder with a trailing backslash: value InstallDir of
// HKLM\SOFTWARE\Oracle\VirtualBox, read in the 64-bit registry view under WOW64
// and in the default view otherwise. Empty on any failure.
ATL::CStringW GetVirtualBoxInstallDir();

// The folder AndroidImg in the product root (the program's full path combined
// with "..\\..\\AndroidImg"); empty when the program path cannot be had.
ATL::CStringW GetDefaultVmFolder();

// Attribute settingsFilePath of `machine`; empty when it cannot be read.
ATL::CStringW GetSettingsFilePath(IDispatch* machine);

// What the check reads of one medium.
struct MediumInfo
{
    ATL::CStringW strMediumName;
    ATL::CStringW strMediumPath;
    int nMediumState = -1; // after a refresh; -1 when not read
};

class CGuestctl
{
public:
    // Lock types of LockMachine.
    static constexpr LONG kLockShared = 1;
    static constexpr LONG kLockWrite = 2;
    // Medium state of a disk whose file cannot be reached.
    static constexpr LONG kMediumInaccessible = 4;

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

    // The check (check.cpp): 1 when the registered default machine can be
    // started as it is. A missing or wrong shared folder is set up on the spot.
    int CheckVm();
    // 1 when the machine's settings file lies in the default machine folder.
    int CheckRegedVmPath(IDispatch* machine);
    // 1 when the machine has at least three attachments and none is inaccessible.
    int CheckVmDiskList(IDispatch* machine);
    void GetMediumInfo(IDispatch* medium, MediumInfo& info);
    // 1 when the machine has "ShareFolder" on the product's AppData folder.
    int CheckShareFolder(IDispatch* machine);
    int CheckShareFolderNameAndPath(IDispatch* sharedFolder);
    // (Re)creates "ShareFolder" under a write lock; 1 on success.
    int AddShareFolder(IDispatch* machine);
    // The product root's AppData folder, created (one level) when missing.
    ATL::CStringW GetDefaultShareFolderPath();

    // The repair (repair.cpp): registers the machine anew from m_strVmPath with
    // its controller, disks and shared folder. `name` is a machine name or id;
    // empty: the default machine and the default disk names.
    int Repair(const ATL::CStringW& name);
    void UnRegisterMachine(IDispatch* machine);
    void CloseDiskListFromArray(const std::vector<CComPtr<IDispatch>>& media);
    // Closes inaccessible media and media named like the product's disks.
    void ClearInValidHardDisk();
    int AddMachine(const ATL::CStringW& vmFilePath, const ATL::CStringW& name);
    // 1 when the settings file exists or was restored from "<path>-prev".
    int TryRepairVmSettingFile(const ATL::CStringW& vmFilePath);
    int DetachAndCloseInvaliableDisk(IDispatch* machine);
    int AddIDEController(IDispatch* machine);
    void AddVirtualHardDisk(IDispatch* machine, const ATL::CStringW& diskFilePath, LONG port, LONG device);
    void CloseMedium(IDispatch* medium);

    // Disk replacement and cloning (disks.cpp).
    // Replaces disk "1", "2" or "3" of the settings file's machine with a copy
    // of the matching default disk, then repairs the machine; 1 on success.
    int Repairhdd(const ATL::CStringW& diskNumber);
    // Copies a disk file (overwriting) and gives the copy a new image id; 1 on success.
    int CopyHdd(const ATL::CStringW& source, const ATL::CStringW& destination);
    // Powers down, unregisters and cleans up the machine so named; its disk
    // names count as the product's own from now on.
    void DetachMachine(const ATL::CStringW& name);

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
    // A machine name from outside picks disk files beside the settings file:
    // empty or one plain name (else an ERROR record for `method` and false).
    bool AcceptMachineName(const ATL::CStringW& name, const char* method);
    // OpenMedium of a disk file: hard disk, read-write, a new image id or not.
    HRESULT OpenHardDisk(const ATL::CStringW& path, bool newId, CComPtr<IDispatch>& medium);
    // Close of a medium, recorded for `method` with `closedText`, or with
    // printError and `notClosedText`.
    void CloseMediumRecorded(IDispatch* medium, const char* method, const wchar_t* closedText,
                             const wchar_t* notClosedText);

    ATL::CStringW m_strVmPath;
    ATL::CStringW m_strVmName;
    CComPtr<IDispatch> m_dpVirtualBoxClient;
    CComPtr<IDispatch> m_dpVirtualBox;
    CComPtr<IDispatch> m_dpSession;
    CComVariant m_varSession;

    guestctl::Timing m_timing;
    bool m_comInitialized = false;
};
