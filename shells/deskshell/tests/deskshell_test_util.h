// Running the real Deskshell.exe from a test: product trees with the shell (and,
// when asked, the UI engine and a skin of the test's own) and names of the
// test's own for the shell's mutex and the hub windows it looks for.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "testsupport/FixtureTree.h"
#include "shells/shell_common/tests/shell_test_util.h"

namespace deskshell_test
{

using shell_test::Binaries;
using shell_test::RecordingWindow;
using shell_test::RunResult;
using shell_test::Utf8;

// The shell's mutex and the hub windows' titles for one test (SHELLS_TEST_SETTINGS),
// never met by another test running at the same time.
struct ShellNames
{
    std::wstring mutex;
    std::wstring mainTitle;
    std::wstring gamesTitle;
    std::wstring updateTitle;

    static ShellNames Unique();
    std::wstring Settings() const;
};

// A shell program and where its skin package lies.
struct ShellProgram
{
    const wchar_t* exe;
    const wchar_t* package; // relative to Program\ (a folder package)
    const char* layout;
};
inline constexpr ShellProgram kDeskshell = {L"Deskshell.exe", L"Deskshell.vlp", "Deskshell.xml"};
inline constexpr ShellProgram kFeedbackshell = {L"Feedbackshell.exe", L"Feedbackshell.vlp", "Feedbackshell.xml"};
inline constexpr ShellProgram kInstallshell = {L"Installshell.exe", L"..\\Setup\\Installshell.vlp",
                                               "Installshell.xml"};

// <temp>\deskshell-<pid>-<n>\Program\ with the shell (Deskshell.exe unless
// told). With the engine, Program\ also holds Vellum.dll and the shell's skin
// package as a folder whose window has a title of the test's own and whose one
// script is `script`.
class ShellTree
{
public:
    explicit ShellTree(bool engine, const std::string& script = "host.quit(0);",
                       const ShellProgram& program = kDeskshell);

    std::wstring Root() const { return m_tree.Root(); }
    std::wstring Program() const { return m_tree.Program(); }
    std::wstring Shell() const { return m_tree.Program() + m_program.exe; }
    // Copies a built file into Program\ (under `name`).
    void Copy(const std::wstring& builtName, const std::wstring& name = std::wstring()) const;
    // The transcript of the last run (VELLUM_LOG), one entry a line.
    std::wstring TranscriptPath() const { return m_tree.Root() + L"transcript.txt"; }
    std::vector<std::string> Transcript() const;

private:
    testsupport::FixtureTree m_tree;
    ShellProgram m_program;
};

// Runs the tree's Deskshell.exe with `arguments` after its quoted path, from the
// test's folder, with SHELLS_TEST_SETTINGS = `settings`, the transcript in the
// tree and a watchdog on the engine; waits at most `boundMs`.
RunResult RunShell(const ShellTree& tree, const std::wstring& settings, const std::wstring& arguments = L"",
                   DWORD boundMs = 60000);
// The command line RunShell gives.
std::wstring ShellCommandLine(const ShellTree& tree, const std::wstring& arguments);

// The first transcript line starting with `prefix`, or "".
std::string FindLine(const std::vector<std::string>& lines, const std::string& prefix);
std::string Joined(const std::vector<std::string>& lines);

} // namespace deskshell_test
