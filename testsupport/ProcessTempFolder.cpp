#include "testsupport/ProcessTempFolder.h"

#include "testsupport/TreeRemoval.h"

#include <windows.h>

#include <atomic>
#include <filesystem>

namespace testsupport
{
namespace
{
std::wstring Variable(const wchar_t* name)
{
    wchar_t value[MAX_PATH] = {};
    const DWORD n = ::GetEnvironmentVariableW(name, value, MAX_PATH);
    return n > 0 && n < MAX_PATH ? std::wstring(value) : std::wstring();
}

void Restore(const wchar_t* name, const std::wstring& value)
{
    ::SetEnvironmentVariableW(name, value.empty() ? nullptr : value.c_str());
}
} // namespace

ProcessTempFolder::ProcessTempFolder(const std::wstring& prefix)
    : m_oldTmp(Variable(L"TMP")), m_oldTemp(Variable(L"TEMP"))
{
    static std::atomic<int> counter{0};
    wchar_t temp[MAX_PATH] = {};
    ::GetTempPathW(MAX_PATH, temp);
    m_path = std::wstring(temp) + prefix + L"-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
             std::to_wstring(++counter) + L"\\";
    RemoveTree(m_path);
    std::error_code ec;
    std::filesystem::create_directories(m_path, ec);
    ::SetEnvironmentVariableW(L"TMP", m_path.c_str());
    ::SetEnvironmentVariableW(L"TEMP", m_path.c_str());
}

ProcessTempFolder::~ProcessTempFolder()
{
    Restore(L"TMP", m_oldTmp);
    Restore(L"TEMP", m_oldTemp);
    RemoveTree(m_path);
}

} // namespace testsupport
