// How long Guestctl waits for others: the single-instance mutex, VirtualBox's
// progress objects, its service, and the guest after a power-down.
#pragma once

#include <windows.h>

namespace guestctl
{

struct Timing
{
    // A second instance waits this long for the first one to end.
    DWORD mutexWaitMs = 100 * 1000;
    // Bounds of the launch's and the power-down's progress.
    DWORD launchWaitMs = 180 * 1000;
    DWORD powerDownWaitMs = 60 * 1000;
    // Between the client-creation attempts after VBoxSVC.exe was started.
    DWORD serviceRetryIntervalMs = 2000;
    // Pauses after a power-down that completed, and after one whose wait failed.
    DWORD afterPowerDownMs = 1000;
    DWORD afterFailedPowerDownMs = 200;

    // The defaults, shortened by the test variable when it is set (never lengthened).
    static Timing FromEnvironment();
    // The defaults shortened by `text`: "name=ms" items separated by ";", names
    // as the members above without "Ms" (mutexWait, launchWait, powerDownWait,
    // serviceRetryInterval, afterPowerDown, afterFailedPowerDown), compared
    // without case. Unknown names, malformed items and longer values are ignored.
    static Timing Shortened(const wchar_t* text);
};

// Client-creation attempts after the service was started: one at once, then
// this many more at serviceRetryIntervalMs.
inline constexpr int kServiceRetries = 5;

} // namespace guestctl
