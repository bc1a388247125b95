// The loaded download SDK: its 13 entry points, resolved by name, and the
// calls the engine makes. Used only on the engine's thread.
//
// An SDK that lacks a required entry point, or whose "init" fails, is freed at
// once: no missing entry point is ever called and no SDK whose "init" failed is
// ever used; the next load tries again. In an elevated process a library is
// loaded only when its SHA-256 is among the accepted ones, checked through a
// handle that keeps the file unchanged until LoadLibraryW has returned.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "common/handles.h"
#include "common/logging.h"
#include "fetchworks/SdkApi.h"

namespace fetchworks
{

// The fields of the SDK's task-information record that the engine reads.
struct SdkTaskInfo
{
    int status = 0;
    uint32_t total = 0;
    uint64_t speedBytes = 0;
    uint32_t done = 0;
    std::string name; // at most kMaxNameLength characters

    // Reads a record of sdk::kTaskInfoSize bytes.
    static SdkTaskInfo Parse(const unsigned char* record);
};

class CSdkLibrary
{
public:
    DECLARE_CLASS_LOGGER(CSdkLibrary)

    enum LoadResult
    {
        kLoaded = 0,
        kLoadFailed = -1,   // no library, or one an elevated process must not load
        kMissingEntry = -2, // freed again
        kInitFailed = -3,   // freed again
    };

    CSdkLibrary() = default;
    CSdkLibrary(const CSdkLibrary&) = delete;
    CSdkLibrary& operator=(const CSdkLibrary&) = delete;

    // Whether an elevated process may load the library at `path`: always when
    // not elevated, else when its SHA-256 is accepted (a refusal is logged).
    static bool MayLoad(const std::wstring& path);

    // Loads folder\download_interface.dll, resolves the entry points and calls
    // "init" with 0.
    LoadResult Load(const std::wstring& folder);
    // "uninit", then frees the library (nothing when not loaded).
    void Unload();
    bool Loaded() const noexcept { return static_cast<bool>(m_module); }

    int CreateNewTask(const std::string& url, const std::string& folder, const std::string& name,
                      sdk::TaskHandle& handle);
    int CreateContinuedTask(const std::string& url, const std::string& folder, const std::string& name,
                            sdk::TaskHandle& handle);
    int StartTask(sdk::TaskHandle handle);
    void StopTask(sdk::TaskHandle handle);
    void DeleteTask(sdk::TaskHandle handle);
    // Fills `info` from a record cleared before the call.
    void QueryTaskInfo(sdk::TaskHandle handle, SdkTaskInfo& info);
    bool TempFileExists(const std::string& fullPath);

    // Download limit: "set_speed_limit" with the limit, "cancel_speed_limit"
    // for 0; only when both are present.
    void ApplyDownloadLimit(unsigned long limit);
    // Upload limit: the limit twice, or -1 twice for 0; only when present.
    void ApplyUploadLimit(unsigned long limit);

private:
    void Forget() noexcept;

    struct EntryPoints
    {
        sdk::InitFn init = nullptr;
        sdk::UninitFn uninit = nullptr;
        sdk::CreateTaskFn createNewTask = nullptr;
        sdk::TaskFn deleteTask = nullptr;
        sdk::TaskFn startTask = nullptr;
        sdk::TaskFn stopTask = nullptr;
        sdk::QueryTaskInfoFn queryTaskInfo = nullptr;
        sdk::FailureDetailFn getFailureDetail = nullptr; // resolved, never called
        sdk::CreateTaskFn createContinuedTask = nullptr;
        sdk::TempFileExistFn isTempFileExist = nullptr;
        sdk::SetSpeedLimitFn setSpeedLimit = nullptr;
        sdk::CancelSpeedLimitFn cancelSpeedLimit = nullptr;       // optional
        sdk::SetUploadSpeedLimitFn setUploadSpeedLimit = nullptr; // optional
    };

    common::unique_hmodule m_module;
    EntryPoints m_fn;
};

} // namespace fetchworks
