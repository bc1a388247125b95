// Test hooks of the download SDK stand-in (download_interface.dll under
// platform/download_sdk). Tests load the stand-in themselves, by the same full
// path the engine will use, keep their reference (so its log survives the
// engine's unload and reload) and resolve these C exports with GetProcAddress.
#pragma once

#include <cstdint>

// How a scripted task (no network) behaves; chosen by URL substring.
struct SdkStandinScript
{
    uint32_t total = 100;     // size at offset 28
    uint32_t queries = 0;     // queries answered "running" before the final status
    int32_t finalStatus = 11; // 11 completed, 12 failed
    uint64_t speedBytes = 0;  // offset 36 (0: the bytes done)
    int32_t fileWhere = 1;    // on completion the file is made: 0 nowhere, 1 in the folder, 2 in its parent
    int32_t nameLength = 0;   // length written at offset 56 (0: the name's own length)
    char name[512] = {};      // name at offset 60 (empty: the task's file name)
};

// Failure injection (SdkStandin_Fail), by URL substring.
enum
{
    SDK_STANDIN_FAIL_CREATE = 1,   // both create calls answer -1
    SDK_STANDIN_FAIL_START = 2,    // "start_task" answers -1
    SDK_STANDIN_FAIL_TRANSFER = 4, // the transfer ends with status 12
};

extern "C"
{
    // Back to the defaults: scripted mode, no scripts, no failures, "init"
    // answers 0, empty log; stops every worker and forgets every task.
    typedef void (*SdkStandin_Reset_t)();
    // 1: network mode (a WinINet worker per started task); 0: scripted.
    typedef void (*SdkStandin_SetNetworkMode_t)(int on);
    typedef void (*SdkStandin_Script_t)(const char* urlPart, const SdkStandinScript* script);
    typedef void (*SdkStandin_Fail_t)(const char* urlPart, int what);
    typedef void (*SdkStandin_SetInitResult_t)(int result);
    // 1: each task's first query leaves the record unwritten.
    typedef void (*SdkStandin_SkipFirstRecord_t)(int on);
    // What "start_task" answers on a handle that is already running.
    typedef void (*SdkStandin_SetRunningStartError_t)(int result);
    // 1: "delete_task" keeps the partial file (default: removes it).
    typedef void (*SdkStandin_KeepPartialOnDelete_t)(int on);
    // The call log, one line per call: the entry point's name, then its
    // arguments and its answer, separated by tabs. Answers the length; the
    // text is written only when it fits with its terminator.
    typedef int (*SdkStandin_ReadLog_t)(char* buffer, int capacity);
    // Calls of one entry point so far.
    typedef int (*SdkStandin_CallCount_t)(const char* entry);
    // The largest number of tasks running at once, and the number now.
    typedef int (*SdkStandin_MaxRunning_t)();
    typedef int (*SdkStandin_Running_t)();
}
