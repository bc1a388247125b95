// Pieces of the SDK-side tests: the download SDK stand-in loaded by the test
// itself, zip archives made at run time, and the vendor's registry values.
#pragma once

#include <windows.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/download_sdk/sdk_standin.h"
#include "testsupport/ZipWriter.h"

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

// Zip archives of (name, bytes) entries come from the tests' zip writer.
using testsupport::MakeZip;
using testsupport::ZipEntry;

std::string Sha256OfPath(const std::wstring& path);
bool CopyInto(const std::wstring& source, const std::wstring& folder); // creates the folder
void MakeFolders(const std::wstring& folder);

// The vendor's registry values and folders that discovery reads.
struct VendorPlaces
{
    // Removes every value the tests write, under both roots.
    static void Clean();
    static bool Set(HKEY root, const wchar_t* key, const wchar_t* value, const std::wstring& data,
                    DWORD type = REG_SZ);
    static const wchar_t kDsKey[];
    static const wchar_t kOemKey[];
    static const wchar_t kXmpKey[];
    // %LOCALAPPDATA%\Thunder Network (without trailing backslash).
    static std::wstring LocalVendorFolder();
    // The temporary "tp.zip" the engine saves the archive as.
    static std::wstring TempArchive();
};
