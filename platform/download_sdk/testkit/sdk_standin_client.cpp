#include "platform/download_sdk/testkit/sdk_standin_client.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

namespace
{
std::wstring ProgramFolder()
{
    wchar_t path[MAX_PATH] = {};
    ::GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring p(path);
    return p.substr(0, p.find_last_of(L'\\') + 1);
}
} // namespace

SdkStandin::SdkStandin(const std::wstring& subFolder)
    : SdkStandin(nullptr, ProgramFolder() + subFolder)
{
    m_module = ::LoadLibraryW(Path().c_str());
}

SdkStandin::SdkStandin(HMODULE module, std::wstring folder) : m_module(module), m_folder(std::move(folder)) {}

SdkStandin SdkStandin::FromPath(const std::wstring& dllPath)
{
    const std::wstring folder = dllPath.substr(0, dllPath.find_last_of(L'\\'));
    return SdkStandin(::LoadLibraryW(dllPath.c_str()), folder);
}

SdkStandin::SdkStandin(SdkStandin&& other) noexcept : m_module(other.m_module), m_folder(std::move(other.m_folder))
{
    other.m_module = nullptr;
}

SdkStandin::~SdkStandin()
{
    if (m_module)
    {
        Reset();
        ::FreeLibrary(m_module);
    }
}

template <class Fn>
Fn SdkStandin::Hook(const char* name) const
{
    Fn fn = m_module ? reinterpret_cast<Fn>(reinterpret_cast<void*>(::GetProcAddress(m_module, name))) : nullptr;
    EXPECT_NE(fn, nullptr) << name;
    return fn;
}

void SdkStandin::Reset() const
{
    if (auto fn = Hook<SdkStandin_Reset_t>("SdkStandin_Reset")) fn();
}
void SdkStandin::SetNetworkMode(bool on) const
{
    if (auto fn = Hook<SdkStandin_SetNetworkMode_t>("SdkStandin_SetNetworkMode")) fn(on ? 1 : 0);
}
void SdkStandin::Script(const std::string& urlPart, const SdkStandinScript& script) const
{
    if (auto fn = Hook<SdkStandin_Script_t>("SdkStandin_Script")) fn(urlPart.c_str(), &script);
}
void SdkStandin::Fail(const std::string& urlPart, int what) const
{
    if (auto fn = Hook<SdkStandin_Fail_t>("SdkStandin_Fail")) fn(urlPart.c_str(), what);
}
void SdkStandin::SetInitResult(int result) const
{
    if (auto fn = Hook<SdkStandin_SetInitResult_t>("SdkStandin_SetInitResult")) fn(result);
}
void SdkStandin::SkipFirstRecord(bool on) const
{
    if (auto fn = Hook<SdkStandin_SkipFirstRecord_t>("SdkStandin_SkipFirstRecord")) fn(on ? 1 : 0);
}
void SdkStandin::SetRunningStartError(int result) const
{
    if (auto fn = Hook<SdkStandin_SetRunningStartError_t>("SdkStandin_SetRunningStartError")) fn(result);
}
void SdkStandin::KeepPartialOnDelete(bool on) const
{
    if (auto fn = Hook<SdkStandin_KeepPartialOnDelete_t>("SdkStandin_KeepPartialOnDelete")) fn(on ? 1 : 0);
}

std::string SdkStandin::Log() const
{
    auto fn = Hook<SdkStandin_ReadLog_t>("SdkStandin_ReadLog");
    if (!fn) return std::string();
    std::vector<char> buffer(static_cast<size_t>(fn(nullptr, 0)) + 1);
    int n = fn(buffer.data(), static_cast<int>(buffer.size()));
    return std::string(buffer.data(), static_cast<size_t>(std::max(n, 0)));
}

std::vector<std::vector<std::string>> SdkStandin::Calls(const std::string& entry) const
{
    std::vector<std::vector<std::string>> calls;
    std::istringstream in(Log());
    std::string line;
    while (std::getline(in, line))
    {
        std::vector<std::string> fields;
        std::istringstream parts(line);
        std::string field;
        while (std::getline(parts, field, '\t')) fields.push_back(field);
        if (!fields.empty() && fields[0] == entry) calls.push_back(fields);
    }
    return calls;
}

int SdkStandin::Count(const std::string& entry) const
{
    auto fn = Hook<SdkStandin_CallCount_t>("SdkStandin_CallCount");
    return fn ? fn(entry.c_str()) : -1;
}
int SdkStandin::MaxRunning() const
{
    auto fn = Hook<SdkStandin_MaxRunning_t>("SdkStandin_MaxRunning");
    return fn ? fn() : -1;
}
int SdkStandin::Running() const
{
    auto fn = Hook<SdkStandin_Running_t>("SdkStandin_Running");
    return fn ? fn() : -1;
}

SdkStandinScript RunForever()
{
    SdkStandinScript script;
    script.total = 0;
    script.queries = UINT32_MAX;
    script.fileWhere = 0;
    return script;
}

SdkStandinScript Finishes(uint32_t total, uint32_t queries, int status)
{
    SdkStandinScript script;
    script.total = total;
    script.queries = queries;
    script.finalStatus = status;
    return script;
}

