#include "probedesk/environ_state.h"

#include "common/format.h"
#include "common/handles.h"
#include "common/module_path.h"
#include "probedesk/probedesk_settings.h"

namespace probedesk
{

namespace
{
std::mutex g_runLibLock;
ATL::CStringW g_runLibDir; // set once, by the first INIT of the process
} // namespace

CEnvironState::CEnvironState(const hub::HubSettings& settings)
    : HubShared(settings), m_hostPath(HostProgramPath())
{
}

EnvironConfig CEnvironState::Config() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_config;
}

void CEnvironState::SetConfig(const EnvironConfig& config)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_config = config;
}

void CEnvironState::AddUrl(const std::wstring& url, int item)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_urlItems.emplace(url, item);
}

int CEnvironState::FindItemByUrl(const std::wstring& url) const
{
    std::lock_guard<std::mutex> lock(m_lock);
    const auto found = m_urlItems.find(url);
    return found == m_urlItems.end() ? -1 : found->second;
}

std::wstring CEnvironState::FindUrlByItem(int item) const
{
    std::lock_guard<std::mutex> lock(m_lock);
    for (const auto& entry : m_urlItems)
        if (entry.second == item) return entry.first;
    return std::wstring();
}

bool CEnvironState::BeginRepair(int item, const wchar_t* why)
{
    bool begun = false;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        begun = m_repairs.insert(item).second;
    }
    if (!begun)
        Log(hub::LogLevel::Info, L"BeginRepair",
            L"the repair of item " + std::to_wstring(item) + L" still runs; " + why + L" dropped");
    return begun;
}

void CEnvironState::EndRepair(int item)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_repairs.erase(item);
}

bool CEnvironState::RepairRunning(int item) const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_repairs.count(item) != 0;
}

std::vector<std::wstring> CEnvironState::Close()
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_closed = true;
    std::vector<std::wstring> urls;
    for (const auto& entry : m_urlItems) urls.push_back(entry.first);
    return urls;
}

bool CEnvironState::Closed() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_closed;
}

bool CEnvironState::RunUnlessClosed(const std::function<void()>& start)
{
    bool ran = false;
    const HRESULT hr = hub::RunOnHubThread(*this, [&] {
        if (Closed()) return;
        start();
        ran = true;
    });
    if (FAILED(hr))
        Log(hub::LogLevel::Warn, L"RunUnlessClosed",
            L"the hub's thread did not take the work, " + std::wstring(common::FormatW(L"0x%08lX", hr)));
    return ran;
}

HRESULT CEnvironState::FireNotifyMarshalled(const wchar_t* name, const VARIANT& param1,
                                             const VARIANT& param2) noexcept
{
    CComBSTR text;
    text.m_str = ::SysAllocString(name);
    if (name && !text.m_str) return E_OUTOFMEMORY;
    return hub::FireFromAnyThread(*this, text, param1, param2);
}

HRESULT CEnvironState::FireNotifyMarshalled(const wchar_t* name, int param1, int param2) noexcept
{
    return FireNotifyMarshalled(name, CComVariant(param1), CComVariant(param2));
}

HRESULT CEnvironState::StartWorker(std::function<void(CEnvironState&)> fn) noexcept
{
    try
    {
        std::shared_ptr<CEnvironState> self = shared_from_this();
        return hub::StartHubWorker(std::move(self), [fn = std::move(fn)](hub::HubShared& shared) {
            fn(static_cast<CEnvironState&>(shared));
        });
    }
    catch (...)
    {
        return ATL::ResultFromCaughtException();
    }
}

void CEnvironState::Log(hub::LogLevel level, const wchar_t* method, const std::wstring& text) const noexcept
{
    try
    {
        hub::HubLog(Settings(), level,
                    std::wstring(common::FormatW(L"[%p][%s] ", static_cast<const void*>(this), method)) + text);
    }
    catch (...)
    {
    }
}

ATL::CStringW RunLibDir()
{
    std::lock_guard<std::mutex> lock(g_runLibLock);
    return g_runLibDir;
}

void SetRunLibDirOnce(const ATL::CStringW& moduleDir)
{
    std::lock_guard<std::mutex> lock(g_runLibLock);
    if (!g_runLibDir.IsEmpty() || moduleDir.IsEmpty()) return;
    g_runLibDir = common::CombinePath(moduleDir, L"..\\RunLib\\");
}

HANDLE VmInitedEvent()
{
    static const common::unique_handle event(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    return event.get();
}

} // namespace probedesk
