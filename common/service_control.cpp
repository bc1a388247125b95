#include "common/service_control.h"

#include <atomic>
#include <mutex>
#include <optional>

#include "common/format.h"
#include "common/handles.h"

namespace
{
constexpr DWORD kStartPolls = 100;
std::atomic<DWORD> g_pollIntervalMs{100};

constexpr DWORD kManagerRights = SC_MANAGER_ENUMERATE_SERVICE | SC_MANAGER_QUERY_LOCK_STATUS;
constexpr DWORD kServiceRights = SERVICE_QUERY_STATUS | SERVICE_START;

DWORD QueryState(SC_HANDLE service) noexcept
{
    SERVICE_STATUS status = {};
    ::QueryServiceStatus(service, &status);
    return status.dwCurrentState;
}

// The scripted services, keyed by their names in upper case.
class ServiceScript
{
public:
    static ServiceScript& Instance()
    {
        static ServiceScript script;
        return script;
    }

    std::map<std::wstring, common::ScriptedService> Replace(std::map<std::wstring, common::ScriptedService> script)
    {
        std::map<std::wstring, common::ScriptedService> keyed;
        for (auto& entry : script) keyed[Key(entry.first.c_str())] = entry.second;
        std::lock_guard<std::mutex> lock(m_lock);
        std::swap(m_services, keyed);
        return keyed;
    }

    std::optional<int> State(const wchar_t* name)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        auto it = m_services.find(Key(name));
        if (it == m_services.end()) return std::nullopt;
        return it->second.state;
    }

    std::optional<int> Start(const wchar_t* name)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        auto it = m_services.find(Key(name));
        if (it == m_services.end()) return std::nullopt;
        it->second.state = it->second.stateAfterStart;
        return it->second.startAnswer;
    }

private:
    static std::wstring Key(const wchar_t* name)
    {
        std::wstring key(name ? name : L"");
        if (!key.empty()) ::CharUpperBuffW(&key[0], static_cast<DWORD>(key.size()));
        return key;
    }

    std::mutex m_lock;
    std::map<std::wstring, common::ScriptedService> m_services;
};
} // namespace

int suplibOsStartService(const wchar_t* name)
{
    if (std::optional<int> scripted = ServiceScript::Instance().Start(name)) return *scripted;
    ::OutputDebugStringW(L"before OpenSCManager\n");
    common::unique_schandle manager(::OpenSCManagerW(nullptr, nullptr, kManagerRights));
    if (!manager) return -1;

    ::OutputDebugStringW(L"before OpenService\n");
    common::unique_schandle service(::OpenServiceW(manager.get(), name, kServiceRights));
    if (!service) return -1;

    ::OutputDebugStringW(L"before QueryServiceStatus\n");
    DWORD state = QueryState(service.get());
    if (state != SERVICE_RUNNING && state != SERVICE_START_PENDING)
    {
        ::StartServiceW(service.get(), 0, nullptr);
        state = QueryState(service.get());
    }
    for (DWORD poll = 0; poll < kStartPolls && state == SERVICE_START_PENDING; ++poll)
    {
        ::Sleep(g_pollIntervalMs.load());
        state = QueryState(service.get());
    }

    int result = -1;
    if (state == SERVICE_RUNNING)
        result = 0;
    else if (state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING)
        result = 2;
    ::OutputDebugStringW(common::FormatW(L"suplibOsStartService(%s), status:%d\n", name, static_cast<int>(state)));
    return result;
}

int GetServiceState(const wchar_t* name)
{
    if (std::optional<int> scripted = ServiceScript::Instance().State(name)) return *scripted;
    ::OutputDebugStringW(L"before OpenSCManager \n");
    common::unique_schandle manager(::OpenSCManagerW(nullptr, nullptr, kManagerRights));
    if (!manager) return -1;

    ::OutputDebugStringW(L"before OpenService \n");
    common::unique_schandle service(::OpenServiceW(manager.get(), name, kServiceRights));
    ::OutputDebugStringW(L"before hService \n");
    if (!service)
    {
        ::OutputDebugStringW(L"before CloseServiceHandle \n");
        return -1;
    }

    ::OutputDebugStringW(L"before QueryServiceStatus \n");
    SERVICE_STATUS status = {};
    const bool queried = ::QueryServiceStatus(service.get(), &status) != FALSE;

    ::OutputDebugStringW(L"before CloseServiceHandle \n");
    service.reset();
    ::OutputDebugStringW(L"before CloseServiceHandle \n");
    manager.reset();
    return queried ? static_cast<int>(status.dwCurrentState) : -1;
}

int DeleteServiceByName(const wchar_t* name)
{
    common::unique_schandle manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CREATE_SERVICE));
    if (!manager) return -1;
    common::unique_schandle service(::OpenServiceW(manager.get(), name, DELETE));
    if (!service) return ::GetLastError() == ERROR_SERVICE_DOES_NOT_EXIST ? 0 : -1;
    return ::DeleteService(service.get()) ? 0 : -1;
}

namespace common
{

DWORD SetServicePollIntervalForTest(DWORD ms) noexcept
{
    return g_pollIntervalMs.exchange(ms);
}

std::map<std::wstring, ScriptedService> SetServiceScriptForTest(std::map<std::wstring, ScriptedService> script)
{
    return ServiceScript::Instance().Replace(std::move(script));
}

} // namespace common
