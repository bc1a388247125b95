// Shared pieces of the engine's tests: a view of the engine through the test
// hooks, a receiver that records its reports, and a fixture with a test
// server and clean download folders.
#pragma once

#include <windows.h>

#include <FileDownloadManager.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "fetchworks/TestHooks.h"
#include "testsupport/HttpTestServer.h"
#include "testsupport/MessagePump.h"

struct TaskView
{
    std::string table; // "sdk" or "http"
    int group = 0, size = 0, last = 0, phase = 0, state = 0;
    int retries = 0, handle = 0, total = 0, done = 0;
    uintptr_t receiver = 0;
    std::string url, save;
};

struct EngineView
{
    bool valid = false; // the hook answered
    bool exists = false;
    DWORD owner = 0;
    uintptr_t window = 0;
    int limit = 0, configuredLimit = 0, nextEzGroup = 0;
    bool preparing = false, sdkLoaded = false, pollTimer = false;
    std::string sdkFolder;
    unsigned long downloadSpeedLimit = 0, uploadSpeedLimit = 0;
    std::vector<TaskView> tasks;

    std::vector<TaskView> Table(const std::string& name) const;
};

EngineView Snapshot();
std::string CapturedLog();

// One report as the receiver saw it.
struct Report
{
    FileDownloadStatus status;
    DWORD threadId = 0;
};

class RecordingReceiver : public FileDownloadEvent
{
public:
    int OnDownloadStatusChanged(const FileDownloadStatus* pStatus) override;
    std::vector<Report> Reports() const;
    size_t Count() const;
    // Called inside the report, after it was recorded.
    std::function<void(const FileDownloadStatus&)> onReport;

private:
    mutable std::mutex m_lock;
    std::vector<Report> m_reports;
};

std::wstring ProgramFolder(); // with a trailing backslash
std::string Narrow(const std::wstring& text);
void DeleteTree(const std::wstring& path);
bool FileExists(const std::wstring& path);
std::string ReadFileBytes(const std::wstring& path);
// Names of the entries of a folder (no "." or "..").
std::vector<std::wstring> FolderEntries(const std::wstring& folder);

FileDownloadSetting HttpRequest(const std::string& url, const std::string& savePath = std::string());
FileDownloadSetting SdkRequest(const std::string& url, int group = 0);
// An SDK request for a part of a group.
FileDownloadSetting SdkPart(const std::string& url, const std::string& savePath, int group, int size, bool last);

class SdkStandin;

class FetchworksTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    // Pumps this thread until the receiver has `count` reports.
    bool WaitReports(const RecordingReceiver& receiver, size_t count, DWORD timeoutMs = 15000);
    // Pumps until a report with `state` has arrived.
    bool WaitState(const RecordingReceiver& receiver, int state, DWORD timeoutMs = 15000);
    // Makes the stand-in's folder the engine's SDK folder (no discovery).
    void PinSdk(const SdkStandin& sdk);
    // The SDK's archive (at /pcdeps/tp.zip of the test server) is held until
    // released, so that the engine stays "preparing".
    void HoldArchive();

    testsupport::HttpTestServer server;
    std::wstring outFolder; // scratch output of this test only
};

// Tests of the folders that every test process shares (the default download
// folder and "apkdownload" beside the test program). ctest runs them one at a
// time.
class FetchworksFolderTest : public FetchworksTest
{
protected:
    void SetUp() override;
    void TearDown() override;

    std::wstring quentaFolder; // the default download folder, without trailing backslash
    std::wstring apkFolder;
};
