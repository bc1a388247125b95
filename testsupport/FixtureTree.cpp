#include "testsupport/FixtureTree.h"

#include "testsupport/TreeRemoval.h"

#include <windows.h>

#include <atomic>
#include <fstream>

namespace testsupport
{

FixtureTree::FixtureTree(const std::wstring& prefix)
{
    static std::atomic<int> counter{0};
    wchar_t temp[MAX_PATH] = {};
    ::GetTempPathW(MAX_PATH, temp);
    m_root = std::filesystem::path(temp) /
             (prefix + L"-" + std::to_wstring(::GetCurrentProcessId()) + L"-" + std::to_wstring(++counter));
    RemoveTree(m_root.wstring());
    std::filesystem::create_directories(m_root / L"Program");
}

FixtureTree::~FixtureTree()
{
    RemoveTree(m_root.wstring());
}

std::wstring FixtureTree::Root() const
{
    return m_root.wstring() + L"\\";
}

std::wstring FixtureTree::Program() const
{
    return (m_root / L"Program").wstring() + L"\\";
}

void FixtureTree::Copy(const std::wstring& from, const std::wstring& name) const
{
    const std::filesystem::path source(from);
    std::filesystem::copy_file(source, m_root / L"Program" / (name.empty() ? source.filename() : std::filesystem::path(name)),
                               std::filesystem::copy_options::overwrite_existing);
}

void FixtureTree::Write(const std::wstring& name, const std::string& bytes) const
{
    std::ofstream out(m_root / L"Program" / name, std::ios::binary);
    out << bytes;
}

void FixtureTree::WriteLogConfig(const std::wstring& logFile) const
{
    // The property file is read in the ANSI code page.
    std::string narrow(static_cast<size_t>(::WideCharToMultiByte(CP_ACP, 0, logFile.c_str(), -1, nullptr, 0,
                                                                  nullptr, nullptr)),
                       '\0');
    ::WideCharToMultiByte(CP_ACP, 0, logFile.c_str(), -1, &narrow[0], static_cast<int>(narrow.size()), nullptr,
                          nullptr);
    narrow.resize(narrow.empty() ? 0 : narrow.size() - 1);
    std::string escaped;
    for (char ch : narrow) escaped += ch == '\\' ? std::string("\\\\") : std::string(1, ch);
    Write(L"log4cplus_Maindesk.cfg", "log4cplus.rootLogger=TRACE, f\r\n"
                                     "log4cplus.appender.f=log4cplus::FileAppender\r\n"
                                     "log4cplus.appender.f.File=" +
                                         escaped +
                                         "\r\n"
                                         "log4cplus.appender.f.Append=true\r\n"
                                         "log4cplus.appender.f.layout=log4cplus::PatternLayout\r\n"
                                         "log4cplus.appender.f.layout.ConversionPattern=%-5p %c %m%n\r\n");
}

} // namespace testsupport
