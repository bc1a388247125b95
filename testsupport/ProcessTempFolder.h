// A temporary folder of this test process's own: made fresh below the current
// one and set as TMP and TEMP, so GetTempPathW here and in every child answers
// it, and what programs keep in the temporary folder (TmpConfig.ini, private
// program copies) never meets another test process's files. The old values
// come back, and the folder goes with all it holds, when the object goes.
#pragma once

#include <string>

namespace testsupport
{

class ProcessTempFolder
{
public:
    explicit ProcessTempFolder(const std::wstring& prefix = L"proc");
    ~ProcessTempFolder();
    ProcessTempFolder(const ProcessTempFolder&) = delete;
    ProcessTempFolder& operator=(const ProcessTempFolder&) = delete;

    // The folder, with a trailing backslash.
    const std::wstring& Path() const { return m_path; }

private:
    std::wstring m_path;
    std::wstring m_oldTmp;
    std::wstring m_oldTemp;
};

} // namespace testsupport
