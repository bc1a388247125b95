// A product tree for one test: <temp>\<prefix>-<pid>-<n>\Program\, filled with
// copies of built files and small files of the test's own, removed with all it
// holds when the object goes. Hub tests host a hub in it (a hubprobe copy named
// like the shell beside the hub library).
#pragma once

#include <filesystem>
#include <string>

namespace testsupport
{

class FixtureTree
{
public:
    explicit FixtureTree(const std::wstring& prefix = L"fixture");
    ~FixtureTree();
    FixtureTree(const FixtureTree&) = delete;
    FixtureTree& operator=(const FixtureTree&) = delete;

    // The product root, with a trailing backslash.
    std::wstring Root() const;
    // The Program folder, with a trailing backslash.
    std::wstring Program() const;

    // Copies a file into Program\ under `name` (its own name when empty).
    void Copy(const std::wstring& from, const std::wstring& name = std::wstring()) const;
    // Writes `bytes` to Program\`name`.
    void Write(const std::wstring& name, const std::string& bytes) const;
    // Writes the hubs' logging configuration (Program\log4cplus_Maindesk.cfg)
    // so that every line, from TRACE on, goes to `logFile` as
    // "LEVEL logger message" (the level padded to five characters). The file is
    // appended to, since the hub and the libraries it loads (the download
    // engine) each configure logging from it.
    void WriteLogConfig(const std::wstring& logFile) const;

private:
    std::filesystem::path m_root;
};

} // namespace testsupport
