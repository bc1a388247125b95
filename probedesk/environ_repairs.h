// The environment repairs: one worker per CHECKREPAIRE (or resumed download).
// Items 4, 7, 8 and 9 download their runtime installer into RunLib through
// Fetchworks and run it once its SHA-256 is one of the pinned digests; item 5
// reinstalls the VirtualBox driver or runs the BlueStacks install helper; item 6
// repairs the guest machine through the control tool; the others have nothing
// to repair. One repair per item runs at a time.
#pragma once

#include <windows.h>

#include <atlstr.h>

#include <vector>

#include "probedesk/environ_state.h"
#include "probedesk/probedesk_settings.h"

namespace probedesk
{

// Starts the item's repair on a worker unless one of the item runs (then the
// request is dropped and logged). `why` names the request in that line.
bool StartRepair(CEnvironState& state, int item, const wchar_t* why);

// The body of a repair worker (the item's repair is marked running).
void RepairWorker(CEnvironState& state, int item);

// The installer's address on the runtime host for items 4, 7, 8 and 9 (item 4
// by the Windows width), else empty; its parameters; and every installer file
// name the item may have (both .NET installers for item 4).
ATL::CStringW RuntimeInstallerUrl(int item);
const wchar_t* RuntimeInstallerParams(int item);
std::vector<ATL::CStringW> RuntimeInstallerNames(int item);
// The last part of an address.
ATL::CStringW FileNameOfUrl(const ATL::CStringW& url);

// Lists the address, then runs the verified installer already in RunLib or
// downloads it.
void StartRuntimeDownload(CEnvironState& state, int item, const ATL::CStringW& url);
// The body of an install worker: runs the item's verified installer, hidden,
// elevated, waited; "CheckUpdateProEnd" before, "CheckInstallEnd" after.
void InstallWorker(CEnvironState& state, int item);

// Item 5, engine 0: msiexec removes and installs the driver package again; 2
// when VBoxDrv is then pending, else 1.
int RepairVBoxDriver(const Bounds& bounds);
// Item 5, other engines: the install helper, then both services started; 1
// when both run, else 0 with `text` naming each that does not.
int RepairBstServices(const ATL::CStringW& hostPath, const Bounds& bounds, ATL::CStringW& text);
// Item 6: the control tool's "repair".
int RepairGuestMachine(const ATL::CStringW& hostPath);

// The statistics event 5100 + item (result "%d", text).
void ReportRepair(int item, int result, const wchar_t* text);

} // namespace probedesk
