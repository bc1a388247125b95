// The outside download SDK (download_interface.dll) as the engine sees it: its
// entry points by name, all WINAPI, and the task-information record that
// "query_task_info" fills. Nothing else of the SDK is known or required.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

namespace fetchworks
{
namespace sdk
{

// An SDK task; pointer-sized.
typedef uintptr_t TaskHandle;

// "init": 0 = success. Called with 0.
typedef int(WINAPI* InitFn)(int flags);
// "uninit": result ignored.
typedef int(WINAPI* UninitFn)();
// "create_new_task" and "create_continued_task": URL, two unused texts, the
// target folder and file name, each followed by its length in bytes without
// terminator, and where the new handle goes.
typedef int(WINAPI* CreateTaskFn)(const char* url, int urlLength, const char* referer, int refererLength,
                                  const char* cookie, int cookieLength, const char* folder, int folderLength,
                                  const char* name, int nameLength, TaskHandle* handle);
// "delete_task", "start_task", "stop_task".
typedef int(WINAPI* TaskFn)(TaskHandle handle);
// "query_task_info": fills a record of kTaskInfoSize bytes.
typedef int(WINAPI* QueryTaskInfoFn)(TaskHandle handle, void* info);
// "get_failure_detail": resolved, never called.
typedef int(WINAPI* FailureDetailFn)(TaskHandle handle);
// "is_tempfile_exist": full target path and its length; non-zero when a
// partly downloaded file exists.
typedef int(WINAPI* TempFileExistFn)(const char* path, int pathLength);
// "set_speed_limit", "cancel_speed_limit", "set_upload_speed_limit".
typedef int(WINAPI* SetSpeedLimitFn)(int limit);
typedef int(WINAPI* CancelSpeedLimitFn)();
typedef int(WINAPI* SetUploadSpeedLimitFn)(int limit, int limit2);

// The record of "query_task_info" (offsets in bytes; the 64-bit count sits at
// 36, not at the 40 that natural alignment would give).
constexpr size_t kTaskInfoSize = 1096;
constexpr size_t kOffsetStatus = 0;     // int32
constexpr size_t kOffsetTotal = 28;     // uint32
constexpr size_t kOffsetSpeedBytes = 36; // uint64: bytes counted for the average speed
constexpr size_t kOffsetDone = 44;      // uint32
constexpr size_t kOffsetNameLength = 56; // uint32
constexpr size_t kOffsetName = 60;      // narrow characters
constexpr size_t kMaxNameLength = kTaskInfoSize - kOffsetName;

// Status values at offset 0; anything else means still running.
constexpr int kStatusCompleted = 11;
constexpr int kStatusFailed = 12;

constexpr char kLibraryName[] = "download_interface.dll";
constexpr wchar_t kLibraryNameW[] = L"download_interface.dll";

} // namespace sdk
} // namespace fetchworks
