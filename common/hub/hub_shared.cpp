#include "common/hub/hub_shared.h"

#include "common/hub/hub_logging.h"
#include "common/module_thread.h"

#include <cstring>
#include <exception>
#include <string>

namespace hub
{

HRESULT HubEvent::Copy(BSTR name, const VARIANT& param1, const VARIANT& param2,
                       std::unique_ptr<HubEvent>& out) noexcept
{
    out.reset();
    std::unique_ptr<HubEvent> e(new (std::nothrow) HubEvent);
    if (!e) return E_OUTOFMEMORY;
    if (name)
    {
        // By byte length, so embedded zero characters survive.
        e->name.m_str = ::SysAllocStringByteLen(reinterpret_cast<const char*>(name), ::SysStringByteLen(name));
        if (!e->name.m_str) return E_OUTOFMEMORY;
    }
    HRESULT hr = ::VariantCopyInd(&e->param1, const_cast<VARIANT*>(&param1));
    if (SUCCEEDED(hr)) hr = ::VariantCopyInd(&e->param2, const_cast<VARIANT*>(&param2));
    if (FAILED(hr)) return hr;
    out = std::move(e);
    return S_OK;
}

HubShared::HubShared(const HubSettings& settings) : m_settings(settings), m_ownerThread(::GetCurrentThreadId())
{
}

void HubShared::Attach(HWND window, IHubEventTarget* target) noexcept
{
    m_target = target;
    m_window.store(window);
    m_alive.store(true);
}

void HubShared::Detach() noexcept
{
    m_alive.store(false);
    m_target = nullptr;
    m_window.store(nullptr);
    m_events.Clear();
}

LRESULT HubShared::DrainEvents() noexcept
{
    // Each item is taken alone, so a sink that pumps messages may drain the rest.
    while (std::unique_ptr<HubEvent> e = m_events.Pop())
    {
        if (IHubEventTarget* target = m_target) target->FireNotify(e->name, e->param1, e->param2);
    }
    return 0;
}

HRESULT FireFromAnyThread(HubShared& shared, BSTR name, const VARIANT& param1, const VARIANT& param2) noexcept
{
    if (shared.OnOwnerThread())
    {
        IHubEventTarget* target = shared.Target();
        return target ? target->FireNotify(name, param1, param2) : S_FALSE;
    }
    const UINT message = shared.Settings().handBackMessage;
    if (message == 0) return E_UNEXPECTED;
    if (!shared.Alive()) return S_FALSE;

    std::unique_ptr<HubEvent> e;
    HRESULT hr = HubEvent::Copy(name, param1, param2, e);
    if (FAILED(hr)) return hr;

    auto send = [&]() noexcept -> HRESULT {
        HWND window = shared.Window();
        if (!shared.Alive() || !::IsWindow(window)) return S_FALSE;
        try
        {
            shared.Events().Push(std::move(e));
        }
        catch (...)
        {
            return E_OUTOFMEMORY;
        }
        ::SendMessageW(window, message, 0, 0);
        return S_OK;
    };
    if (!shared.Settings().serialHandBack) return send();
    CComCritSecLock<CComAutoCriticalSection> lock(shared.HandBackLock());
    return send();
}

HRESULT StartHubWorker(std::shared_ptr<HubShared> shared, std::function<void(HubShared&)> fn) noexcept
{
    if (!shared || !fn) return E_INVALIDARG;
    std::function<DWORD()> body;
    try
    {
        body = [shared = std::move(shared), fn = std::move(fn)]() -> DWORD {
            const HubSettings& settings = shared->Settings();
            try
            {
                fn(*shared);
            }
            catch (const std::exception& ex)
            {
                HubLog(settings, LogLevel::Error,
                       L"worker ended by an exception: " + std::wstring(ex.what(), ex.what() + strlen(ex.what())));
            }
            catch (...)
            {
                HubLog(settings, LogLevel::Error, L"worker ended by an exception");
            }
            return 0;
        };
    }
    catch (const std::bad_alloc&)
    {
        return E_OUTOFMEMORY;
    }
    // Detached: the handle goes at once, the module stays pinned until the end.
    common::unique_handle thread = common::StartModuleThread(std::move(body));
    return thread ? S_OK : HRESULT_FROM_WIN32(::GetLastError());
}

} // namespace hub
