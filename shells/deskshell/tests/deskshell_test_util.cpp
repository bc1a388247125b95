#include "deskshell_test_util.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/shared_names.h"
#include "shells/shell_common/shell_test_settings.h"
#include "testsupport/ScopedEnv.h"

namespace deskshell_test
{

namespace
{
std::wstring UniqueText(const wchar_t* what)
{
    return shell_test::UniqueName(what);
}
} // namespace

ShellNames ShellNames::Unique()
{
    return {UniqueText(L"mutex"), UniqueText(L"main"), UniqueText(L"games"), UniqueText(L"update")};
}

std::wstring ShellNames::Settings() const
{
    return L"mutex=" + mutex + L";mainTitle=" + mainTitle + L";gamesTitle=" + gamesTitle + L";updateTitle=" +
           updateTitle;
}

ShellTree::ShellTree(bool engine, const std::string& script, const ShellProgram& program)
    : m_tree(L"deskshell"), m_program(program)
{
    Copy(program.exe);
    if (!engine) return;
    Copy(names::kVellumDll);
    const std::wstring skin = m_tree.Program() + program.package + L"\\";
    std::filesystem::create_directories(std::filesystem::path(skin).lexically_normal());
    std::ofstream((skin + std::wstring(program.layout, program.layout + std::strlen(program.layout))).c_str(),
                  std::ios::binary)
        << "<skin><window title=\"" << Utf8(UniqueText(L"ui")) << "\"/><script src=\"run.js\"/></skin>";
    std::ofstream((skin + L"run.js").c_str(), std::ios::binary) << script;
}

void ShellTree::Copy(const std::wstring& builtName, const std::wstring& name) const
{
    m_tree.Copy(Binaries() + builtName, name);
}

std::vector<std::string> ShellTree::Transcript() const
{
    return shell_test::ReadLines(TranscriptPath());
}

std::wstring ShellCommandLine(const ShellTree& tree, const std::wstring& arguments)
{
    return shell_test::CommandLine(tree.Shell(), arguments);
}

RunResult RunShell(const ShellTree& tree, const std::wstring& settings, const std::wstring& arguments, DWORD boundMs)
{
    ::DeleteFileW(tree.TranscriptPath().c_str());
    testsupport::ScopedEnv log(L"VELLUM_LOG", tree.TranscriptPath());
    testsupport::ScopedEnv watchdog(L"VELLUM_TIMEOUT_MS", L"30000");
    return shell_test::RunProgram(ShellCommandLine(tree, arguments), settings, boundMs);
}

std::string FindLine(const std::vector<std::string>& lines, const std::string& prefix)
{
    for (const std::string& line : lines)
        if (line.compare(0, prefix.size(), prefix) == 0) return line;
    return std::string();
}

std::string Joined(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

} // namespace deskshell_test
