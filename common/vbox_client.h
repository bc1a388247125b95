// The client of the VirtualBox control tool: closes, checks or repairs the
// guest machine by starting the tool elevated with a verb and the machine's
// settings file, and reports whether the tool's exit code was 0.
#pragma once

#include <windows.h>

#include <atlstr.h>

#include "common/logging.h"

// Where CVBox finds its files, and how long it waits for the tool. The
// defaults are those of the running product; tests give their own.
struct VBoxToolSetup
{
    static constexpr DWORD kDefaultWaitMs = 120 * 1000;
    // A repair may clone disks.
    static constexpr DWORD kDefaultRepairWaitMs = 30 * 60 * 1000;

    // The host program's full path (ZynConfig.ini lies beside it, the machine
    // below its parent folder); empty: the running program.
    ATL::CStringW hostProgramPath;
    // Folder of the tool, with a trailing backslash; empty: the folder of the
    // module that contains this code.
    ATL::CStringW toolFolder;
    DWORD closeAndCheckWaitMs = kDefaultWaitMs;
    DWORD repairWaitMs = kDefaultRepairWaitMs;
};

// Short-lived: every object reads the configuration again. Each operation
// blocks the calling thread until the tool ends or its wait runs out; callers
// that must stay responsive call it from a worker thread.
class CVBox
{
public:
    DECLARE_CLASS_LOGGER(CVBox)

    CVBox();
    explicit CVBox(const VBoxToolSetup& setup);

    // Reads the machine's settings-file path: [ApkInfo]
    // android_image_path_filename of the ZynConfig.ini beside the host
    // program, in the AndroidImg folder of the product root. Stays empty when
    // that file does not exist.
    void Init();

    // 1 when the tool ran the verb and exited with 0; 0 when it could not be
    // started, failed, or had not ended when the wait ran out (it is then left
    // running, never ended halfway through its work).
    int Close();
    int Check();
    int Repair();

    const ATL::CStringW& GetVmPath() const noexcept { return m_strVmPath; }

private:
    int RunTool(const wchar_t* verb, const wchar_t* operation, const wchar_t* failurePrefix, DWORD waitMs);
    ATL::CStringW Prefix(const wchar_t* operation) const;

    ATL::CStringW m_strVmPath;
    VBoxToolSetup m_setup;
};

// Asks the tool to close the guest machine; the argument is not used. Always
// 0: the caller ends the engine's processes whatever the tool did. Fits a
// thread procedure.
DWORD WINAPI CloseVBoxVm(LPVOID unused);
