// The environment checks: one worker per CHECKINFO runs one item and answers
// "CheckInfoOK" (item, "<1|0>|<text>"); a failed item is also the statistics
// event 5000 + item, and a failed runtime item whose download was cut short
// resumes its repair.
#pragma once

#include <windows.h>

#include <atlstr.h>

#include "probedesk/environ_state.h"
#include "probedesk/probedesk_settings.h"

namespace probedesk
{

struct CheckOutcome
{
    int result = 0; // 1 passed, 0 failed
    ATL::CStringW text;
};

// The body of a check worker: the item's check, its statistics, the resume of
// an interrupted repair and the event.
void CheckWorker(CEnvironState& state, int item);

// The item's function and the text the table gives its result. An item
// outside 0 to 9 fails with an empty text.
CheckOutcome RunCheck(const CEnvironState& state, int item, const Bounds& bounds);

// Item 1: Shadeprobe beside the host program ends with 0 within the bound and
// TmpConfig.ini [Shadeprobe] version begins (after blanks) with a digit above 1.
int CheckOpenGl(const ATL::CStringW& hostPath, DWORD waitMs);
// Item 2: the guest machine's files, by the engine type beside the host program.
int CheckKeyFiles(const ATL::CStringW& hostPath);
// Item 3: Vtprobe's exit code; `text` as the table gives it. A probe that runs
// out of its bound is ended and counts as exit code 0.
int CheckVtx(const ATL::CStringW& hostPath, DWORD waitMs, ATL::CStringW& text);
// Item 5: the engine's services run (the BlueStacks-based engine's are started
// first); `text` starts as the passed text and names what did not run.
int CheckServices(const ATL::CStringW& hostPath, DWORD retryMs, ATL::CStringW& text);
// Item 6: after VBOXINITED (or the bound), the control tool's "check".
int CheckGuestMachine(const ATL::CStringW& hostPath, DWORD vmInitedWaitMs);
// Item 8: the Flash control's class id has a ProgID.
int CheckFlash();

// The statistics event 5000 + item ("0", text) when the item failed.
void ReportCheckFailure(int item, int result, const ATL::CStringW& text);
// After a failed check of item 4, 7, 8 or 9: when RunLib holds the download
// engine's partial file of the item's installer, its repair starts again.
void ResumeRepairDownload(CEnvironState& state, int item, int result);

} // namespace probedesk
