// Test side of the tool stand-ins: copies of a stand-in program placed where a
// test needs them, their scenarios and records, and processes a test starts.
#pragma once

#include <windows.h>

#include <json/json.h>

#include "testsupport/ChildProcess.h"

#include <memory>
#include <string>
#include <vector>

namespace standins
{

// A copy of a built stand-in under a name of the test's choice, its scenario
// and its record.
class ToolCopy
{
public:
    // The adb stand-in as `folder`\`name`; its scenario and record are named
    // after the copy.
    static ToolCopy Adb(const std::wstring& folder, const std::wstring& name = L"adb.exe");
    // The aapt stand-in as `folder`\`name`; its scenario and record are named
    // after the copy. It prints the listing in "<apk>.badging".
    static ToolCopy Aapt(const std::wstring& folder, const std::wstring& name = L"aapt.exe");
    // The control tool stand-in as `folder`\`name` (GuestctlX86.exe or
    // GuestctlX64.exe); the copies of one folder share a scenario and a record.
    static ToolCopy Guestctl(const std::wstring& folder, const std::wstring& name);
    // The recorder as `folder`\`name` (the name of the program it plays, such
    // as Sparkgate.exe); its scenario and record are named after the copy.
    static ToolCopy Recorder(const std::wstring& folder, const std::wstring& name);
    // The virtualisation detection tool's stand-in as `folder`\havtool.exe; its
    // scenario and record lie beside it.
    static ToolCopy HavTool(const std::wstring& folder);

    // The runtime's player stand-in as `folder`\GamepaneBst.exe, with
    // GamepaneBst.scenario.json and GamepaneBst.record.jsonl beside it.
    static ToolCopy GamepaneBst(const std::wstring& folder);

    // Copies the built program to Path(); true when it is there.
    bool Install() const;

    const std::wstring& Path() const noexcept { return m_path; }

    void WriteScenario(const Json::Value& scenario) const;
    // The runs recorded so far, oldest first.
    std::vector<Json::Value> Records() const;

private:
    ToolCopy(const std::wstring& built, const std::wstring& folder, const std::wstring& name,
             const std::wstring& scenario, const std::wstring& record);

    std::wstring m_built, m_path, m_scenario, m_record;
};

// The arguments of a record (after the program), as wide strings.
std::vector<std::wstring> RecordArgs(const Json::Value& record);
std::wstring RecordText(const Json::Value& record, const char* key);

// Starts the adb stand-in at `path` in serve mode and waits until it serves
// (its kill-server would find nothing before).
std::unique_ptr<testsupport::ChildProcess> StartAdbServer(const std::wstring& path);

// Whether process `pid` runs; ends it (for processes a failed test left).
bool IsProcessRunning(DWORD pid);
void EndProcess(DWORD pid);
// Ends the command script (cmd.exe) that waits for the running stand-in `pid`,
// so that none of its later lines run once the stand-in is ended; nothing when
// `pid` has ended or was started by another program.
void EndScriptOf(DWORD pid);

} // namespace standins
