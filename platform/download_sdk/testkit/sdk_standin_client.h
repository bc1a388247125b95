// The test side of the download SDK stand-in (download_interface.dll, built
// below the binaries' folder): tests load it themselves, by the same full path
// the download engine will use, and script it through its C exports.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/download_sdk/sdk_standin.h"

// The stand-in (download_interface.dll in a folder below the test program),
// loaded by the test and kept loaded, so that its log survives the engine's
// unload and reload. Tests load it by the same full path the engine uses.
class SdkStandin
{
public:
    // `subFolder`: "download_sdk" (every entry point) or
    // "download_sdk_no_tempfile"; `path`: another copy to load instead.
    explicit SdkStandin(const std::wstring& subFolder = L"download_sdk");
    static SdkStandin FromPath(const std::wstring& dllPath);
    ~SdkStandin();
    SdkStandin(SdkStandin&& other) noexcept;
    SdkStandin(const SdkStandin&) = delete;
    SdkStandin& operator=(const SdkStandin&) = delete;

    bool Loaded() const { return m_module != nullptr; }
    const std::wstring& Folder() const { return m_folder; }
    std::wstring Path() const { return m_folder + L"\\download_interface.dll"; }

    void Reset() const;
    void SetNetworkMode(bool on) const;
    void Script(const std::string& urlPart, const SdkStandinScript& script) const;
    void Fail(const std::string& urlPart, int what) const;
    void SetInitResult(int result) const;
    void SkipFirstRecord(bool on) const;
    void SetRunningStartError(int result) const;
    void KeepPartialOnDelete(bool on) const;
    std::string Log() const;
    // The log's lines of one entry point, split at the tabs (the entry's name
    // first).
    std::vector<std::vector<std::string>> Calls(const std::string& entry) const;
    int Count(const std::string& entry) const;
    int MaxRunning() const;
    int Running() const;

private:
    SdkStandin(HMODULE module, std::wstring folder);
    template <class Fn>
    Fn Hook(const char* name) const;

    HMODULE m_module = nullptr;
    std::wstring m_folder;
};

// A script whose tasks run until stopped and never make a file.
SdkStandinScript RunForever();
// A script of `total` bytes that ends with `status` after `queries` running
// answers, making the file in the task's folder.
SdkStandinScript Finishes(uint32_t total, uint32_t queries = 0, int status = 11);

