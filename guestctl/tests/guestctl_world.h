// Guestctl run as a child process against the VirtualBox stand-in: a product
// tree whose Program folder holds a copy of GuestctlX64.exe and a test logging
// configuration, the stand-in's state, and read-back of the exit code, the
// standard-output bytes and the log.
#pragma once

#include "platform/vbox_com/testkit/testkit.h"

#include "common/handles.h"

#include <map>
#include <string>
#include <vector>

namespace guestctl_tests
{

struct RunResult
{
    DWORD exitCode = 0;
    std::string out;     // standard output, as bytes
    DWORD elapsedMs = 0;
};

// A started Guestctl, for tests that act while it runs.
struct RunningGuestctl
{
    common::unique_handle process;
    std::wstring outputFile;
    ULONGLONG started = 0;
};

class GuestctlWorld
{
public:
    // `logLayout`: the test configuration's layout; nullptr writes no configuration.
    explicit GuestctlWorld(const wchar_t* logLayout = L"%m%n");
    ~GuestctlWorld();
    GuestctlWorld(const GuestctlWorld&) = delete;
    GuestctlWorld& operator=(const GuestctlWorld&) = delete;

    vboxcom::testkit::ProductTree tree;
    vboxcom::testkit::Standin standin{tree};
    std::wstring settingsFile;

    // The default guest machine (three disks, open) registered in `state`; then Write().
    void AddGuestMachine(int state);

    // The bytes of every file in AndroidImg and AppData and of the state file,
    // by path: equal snapshots mean nothing changed on disk.
    std::map<std::wstring, std::string> Snapshot() const;

    std::wstring Program() const { return tree.Program() + L"\\GuestctlX64.exe"; }
    std::wstring LogPath() const { return tree.Program() + L"\\guestctl.log"; }
    bool LogExists() const;
    // The log's records, one per line (without line ends).
    std::vector<std::string> Log() const;
    // Whether some record contains `text`.
    bool Logged(const std::string& text) const;

    // Runs Guestctl with `args` (each quoted) from the Program folder and waits.
    RunResult Run(const std::vector<std::wstring>& args, DWORD timeoutMs = 120000);
    RunningGuestctl Start(const std::vector<std::wstring>& args);
    RunResult Finish(RunningGuestctl& running, DWORD timeoutMs = 120000);

private:
    int m_runs = 0;
};

// Sets the timing variable that Guestctl reads (inherited by child processes)
// and restores the old value.
class ScopedTiming
{
public:
    explicit ScopedTiming(const wchar_t* value);
    ~ScopedTiming();
    ScopedTiming(const ScopedTiming&) = delete;
    ScopedTiming& operator=(const ScopedTiming&) = delete;

private:
    bool m_wasSet = false;
    std::wstring m_old;
};

// Journal helpers.
std::vector<std::string> Members(const std::vector<Json::Value>& journal); // "Object.member" of each call line
bool HasEvent(const std::vector<Json::Value>& journal, const char* event);
// The "Object.member" of every call that may change VirtualBox's state or files.
std::vector<std::string> ChangingCalls(const std::vector<Json::Value>& journal);
// Whether `expected` appears in `members` in this order (other calls between).
bool InOrder(const std::vector<std::string>& members, const std::vector<std::string>& expected);

} // namespace guestctl_tests
