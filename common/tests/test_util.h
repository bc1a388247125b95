// Small helpers of the common library's tests: a throwaway folder under the
// temporary folder, the test program's folder and whole-file reads and writes.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "common/file_mgr.h"

namespace testutil
{

// A new, empty folder under the temporary folder, deleted with its content at
// the end of the test. path() ends in a backslash.
class TempFolder
{
public:
    TempFolder()
    {
        wchar_t temp[MAX_PATH] = {};
        ::GetTempPathW(MAX_PATH, temp);
        static LONG counter = 0;
        wchar_t name[64] = {};
        ::_snwprintf(name, 63, L"common_tests_%lu_%ld\\", ::GetCurrentProcessId(),
                     ::InterlockedIncrement(&counter));
        m_path = std::wstring(temp) + name;
        ::DeleteDirectory(m_path.c_str(), nullptr);
        EXPECT_TRUE(::CreateDirectoryW(m_path.c_str(), nullptr)) << "cannot create the test folder";
    }
    ~TempFolder() { ::DeleteDirectory(m_path.c_str(), nullptr); }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::wstring& path() const { return m_path; }
    std::wstring operator/(const std::wstring& relative) const { return m_path + relative; }

private:
    std::wstring m_path;
};

// The folder of the running test program, with a trailing backslash.
inline std::wstring ProgramFolder()
{
    wchar_t path[MAX_PATH] = {};
    ::GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring folder(path);
    return folder.substr(0, folder.find_last_of(L'\\') + 1);
}

inline bool Exists(const std::wstring& path)
{
    return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

inline void WriteFile(const std::wstring& path, const std::string& bytes)
{
    std::ofstream out(path.c_str(), std::ios::binary | std::ios::trunc);
    out << bytes;
    ASSERT_TRUE(out.good()) << "cannot write the test file";
}

inline std::string ReadFile(const std::wstring& path)
{
    std::ifstream in(path.c_str(), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline void MakeDir(const std::wstring& path)
{
    ASSERT_TRUE(::CreateDirectoryW(path.c_str(), nullptr)) << "cannot create the test folder";
}

} // namespace testutil
