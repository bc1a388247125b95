// Whether the processor's hardware virtualisation can be used, found by the
// outside detection tool havtool.exe (with its driver detecthav.sys) from the
// folder "sources\<arch>" beside the module, which writes its verdict to a log.
// Vtprobe runs it; the web page plug-in links it too.
//
// Results: 0 detection failed, 1 enabled, 2 not supported by the processor,
// 3 supported but not enabled (the tool's value + 1); -1 no result line in the
// log or the log not read, -2 tool or driver missing, -3 the tool did not
// start, -4 no log, -5 the log does not open.
#pragma once

#include <windows.h>

#include <atlstr.h>

namespace vtprobe
{

// The tool gets at most this long: a hung driver tool must not hang the
// environment check that waits for the probe.
inline constexpr DWORD kHavToolWaitMs = 2 * 60 * 1000;

// One probe over the tool in `folder` (ending in a backslash): the tool
// "sources\amd64\havtool.exe" on 64-bit Windows, "sources\i386\havtool.exe"
// otherwise, and the log "detecthav.txt", both below the folder. A result of 0
// or more is remembered: later runs answer it without the tool.
class HavProbe
{
public:
    explicit HavProbe(const ATL::CStringW& folder, DWORD toolWaitMs = kHavToolWaitMs);

    int Run();

private:
    int Detect();
    // The tool's verdict from the log's bytes, or -1.
    static int ReadVerdict(HANDLE log);

    ATL::CStringW m_folder;
    DWORD m_toolWaitMs;
    int m_remembered = -1;
};

// The probe of the module that links this library: paths beside the module,
// the result remembered for the module's life in this process. `toolWaitMs`
// only counts at the first call.
int ProbeHav(DWORD toolWaitMs = kHavToolWaitMs);

} // namespace vtprobe
