// The adb client for phones: finds a phone connected over USB through the
// Android SDK tool adb.exe and installs an APK onto it. Every adb command runs
// hidden through CChildProcess and is judged by fixed texts in its output.
#pragma once

#include <windows.h>

#include <atlstr.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "common/logging.h"

// What CAdb asks of the system, and how long it waits; the defaults are the
// real calls. Tests give their own.
struct AdbSetup
{
    // Ids of the processes that own local TCP port 5037, in the order of the
    // system's TCP table (one per row, so a process may appear twice).
    std::function<std::vector<DWORD>()> portOwners;
    // The pause after a search that found nothing.
    std::function<void(DWORD ms)> sleep;

    DWORD startServerMs = 30 * 1000;
    DWORD devicesMs = 30 * 1000;
    // For the install command's whole output, across both reads.
    DWORD installMs = 5 * 60 * 1000;
    // For each kill-server command, before its runner is closed.
    DWORD killServerMs = 10 * 1000;
};

namespace common
{

// The ids of the processes that own local TCP port `port` (IPv4), in table
// order, from GetExtendedTcpTable. Empty when the table cannot be read.
std::vector<DWORD> GetTcpPortOwners(USHORT port);

// Whether `serial` is a serial the client passes to adb: 1 to 64 characters
// of A-Z, a-z, 0-9, '.', '_', ':' and '-'.
bool IsValidAdbSerial(const std::string& serial);

// The phone serials of an "adb devices" listing: the lines after the header
// whose state is exactly "device", without guests reached at 127.0.0.1,
// emulators and serials that IsValidAdbSerial refuses. False (and no serial)
// when the header is missing.
bool ParseAdbDevices(const std::string& output, std::vector<std::string>& serials);

} // namespace common

// One object per hub. A search and an install may run on different threads:
// the device list and the active adb path are guarded, and the install works
// on copies of them.
class CAdb
{
public:
    DECLARE_CLASS_LOGGER(CAdb)

    CAdb();
    explicit CAdb(AdbSetup setup);
    CAdb(const CAdb&) = delete;
    CAdb& operator=(const CAdb&) = delete;

    // The client's own adb.exe (beside the host program).
    void SetAdbPath(const wchar_t* path);

    // Looks for a phone with the client's own adb, then with the adb that
    // owns port 5037. True when one was found: the device list and the active
    // adb path then describe it. Pauses 3 s before answering false.
    bool FindMobileDevice();

    // Installs the APK onto the first phone of the last successful search,
    // through the adb that found it. False with an empty device list.
    bool InstallToMobile(const wchar_t* apkPath);

    // Starts the server of `adbPath` (after ending every adb server on port
    // 5037 when it is the client's own adb) and lists its phones into
    // `devices`. 1 when at least one phone serial is in the list.
    int GetDevices(std::vector<std::string>& devices, const ATL::CStringW& adbPath);

    // "adb -s <serial> install <apk>": 1 when adb's output holds "Success".
    // 0 without running anything when a text is empty, the serial is not
    // valid or the APK path holds a double quote.
    int Install(const ATL::CStringW& adbPath, const ATL::CStringW& apkPath, const ATL::CStringW& serial);

    // Runs "kill-server" with every adb that owns port 5037.
    void KillServer();

    // The image path of the first adb that owns port 5037; `path` is left
    // unchanged when there is none.
    void GetPortOwnerPath(ATL::CStringW& path);

    // Copies of the last search's result.
    std::vector<std::string> GetDeviceList() const;
    ATL::CStringW GetActiveAdbPath() const;

private:
    // The image path of process `pid` when it is an adb: a file named adb.exe
    // (in any letter case) that exists. Another program on the port is never
    // run.
    bool GetAdbImage(DWORD pid, ATL::CStringW& path);
    ATL::CStringW OwnAdbPath() const;

    // Guards the three texts below.
    mutable std::mutex m_lock;
    ATL::CStringW m_adbPath;
    std::vector<std::string> m_devices;
    ATL::CStringW m_activeAdbPath;

    AdbSetup m_setup;
};
