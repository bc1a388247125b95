// CHubObject: the frame of every hub object (see common/hub/hub.h).
#pragma once

#include "common/com_result.h"
#include "common/hub/hub_args.h"
#include "common/hub/hub_commands.h"
#include "common/hub/hub_events.h"
#include "common/hub/hub_logging.h"
#include "common/hub/hub_settings.h"
#include "common/hub/hub_shared.h"
#include "common/hub/hub_window.h"

#include <atlbase.h>
#include <atlcom.h>
#include <atlwin.h>

#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace hub
{

// Within a hub class: its own window messages, beside the hand-back message that
// the frame handles. Close with END_MSG_MAP(); handlers as with MESSAGE_HANDLER.
#define BEGIN_HUB_MSG_MAP(theClass)                                                                  \
public:                                                                                              \
    BOOL ProcessHubMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult,     \
                           DWORD dwMsgMapID = 0)                                                     \
    {                                                                                                \
        BOOL bHandled = TRUE;                                                                        \
        (void)hWnd;                                                                                  \
        (void)dwMsgMapID;                                                                            \
        (void)bHandled;

// The interfaces that the frame implements, for the hub's COM map after its own
// dual interface.
#define HUB_COM_MAP_ENTRIES()                      \
    COM_INTERFACE_ENTRY(IDispatch)                 \
    COM_INTERFACE_ENTRY(IConnectionPointContainer) \
    COM_INTERFACE_ENTRY(IProvideClassInfo2)        \
    COM_INTERFACE_ENTRY2(IProvideClassInfo, IProvideClassInfo2)

// State: the hub's shared state, HubShared or a type derived from it that holds
// the hub's mailboxes (hub_mailbox.h).
template <class T, class Itf, const IID* piid, const IID* pdiid, const GUID* plibid, const CLSID* pclsid,
          class State = HubShared>
class ATL_NO_VTABLE CHubObject : public CComObjectRootEx<CComSingleThreadModel>,
                                 public CComCoClass<T, pclsid>,
                                 public IDispatchImpl<Itf, piid, plibid>,
                                 public IConnectionPointContainerImpl<T>,
                                 public IConnectionPointImpl<T, pdiid>,
                                 public IProvideClassInfo2Impl<pclsid, pdiid, plibid>,
                                 public CWindowImpl<T>,
                                 public IHubEventTarget
{
public:
    typedef CHubObject HubObject;
    typedef State HubState_t;
    typedef typename CommandTable<T>::Handler Handler;

    // The creating thread becomes the hub's thread here.
    CHubObject() : m_shared(std::make_shared<State>(T::kHubSettings)) {}

    static LPCWSTR GetWndClassName() noexcept { return T::kHubSettings.windowClass; }

    static const _ATL_CONNMAP_ENTRY* GetConnMap(int* pnEntries) noexcept
    {
        static const _ATL_CONNMAP_ENTRY entries[] = {
            {[](void* p) noexcept -> CComConnectionPointBase* {
                return static_cast<T*>(p)->IConnectionPointImpl<T, pdiid>::_GetConnectionPoint();
            }},
            {nullptr}};
        if (pnEntries) *pnEntries = 1;
        return entries;
    }

    // Logging (when the settings say so), the hub window and the command table.
    // Never fails: a window that cannot be made is logged and the hub stays usable
    // for calls.
    HRESULT FinalConstruct()
    {
        const HubSettings& s = T::kHubSettings;
        if (s.logging == HubLogging::ConfigureInFinalConstruct) ConfigureHubLogging(AtlGetThisModule());
        HWND window = this->Create(HWND_MESSAGE, s.title == TitleGiven::AtCreation ? s.windowTitle : nullptr);
        if (!window)
            HubLog(s, LogLevel::Error, L"hub window not created, error " + std::to_wstring(::GetLastError()));
        m_shared->Attach(window, this);
        static_cast<T*>(this)->InitCommandMap();
        return S_OK;
    }

    // Later hand-backs are dropped, then the window goes.
    void FinalRelease()
    {
        m_shared->Detach();
        if (this->m_hWnd && ::IsWindow(this->m_hWnd)) this->DestroyWindow();
    }

    // Only on the hub's thread: another thread gets RPC_E_WRONG_THREAD and one
    // ERROR line.
    STDMETHOD(call)(BSTR method, VARIANT param1, VARIANT param2, VARIANT* result) override
    {
        std::wstring word;
        try
        {
            if (!m_shared->CheckOwnerThread(L"call")) return RPC_E_WRONG_THREAD;
            if (!method) return E_INVALIDARG;
            word.assign(method, ::SysStringLen(method));
            if (!word.empty()) ::CharUpperBuffW(&word[0], static_cast<DWORD>(word.size()));
            Handler handler = m_commands.Find(word);
            if (!handler) return T::kHubSettings.unknownCommand;
            return (static_cast<T*>(this)->*handler)(NormalizeArg(param1), NormalizeArg(param2), result);
        }
        catch (...)
        {
            return Caught(L"call", word);
        }
    }

    // Overrides the interface's method in hubs that have one. Only on the hub's
    // thread, like `call`.
    STDMETHOD(PreTranslateMessage)(LONG_PTR lMsg, VARIANT* result)
    {
        try
        {
            const PreTranslate mode = T::kHubSettings.preTranslate;
            if (mode == PreTranslate::None) return E_NOTIMPL;
            if (!m_shared->CheckOwnerThread(L"PreTranslateMessage")) return RPC_E_WRONG_THREAD;
            const MSG* msg = MsgFromParam(lMsg);
            const bool handled = msg && static_cast<T*>(this)->OnPreTranslateMessage(*msg);
            if (mode == PreTranslate::ResultHandled) SetResult(result, CComVariant(handled ? 1 : 0));
            return S_OK;
        }
        catch (...)
        {
            return Caught(L"PreTranslateMessage");
        }
    }

    // Fires Notify on the hub's thread (only there: another thread gets
    // RPC_E_WRONG_THREAD and one ERROR line; workers use FireFromAnyThread).
    HRESULT Fire_Notify(BSTR name, const VARIANT& param1 = EmptyArg(), const VARIANT& param2 = EmptyArg()) noexcept
    {
        if (!m_shared->CheckOwnerThread(L"Fire_Notify")) return RPC_E_WRONG_THREAD;
        return FireNotifyToSinks(*this->IConnectionPointImpl<T, pdiid>::_GetConnectionPoint(), name, param1,
                                 param2);
    }

    // Fires Notify from any thread (see hub::FireFromAnyThread).
    HRESULT FireFromAnyThread(BSTR name, const VARIANT& param1 = EmptyArg(),
                              const VARIANT& param2 = EmptyArg()) noexcept
    {
        return hub::FireFromAnyThread(*m_shared, name, param1, param2);
    }
    HRESULT FireEvent(const wchar_t* name, const VARIANT& param1 = EmptyArg(),
                      const VARIANT& param2 = EmptyArg()) noexcept
    {
        CComBSTR text;
        text.m_str = ::SysAllocString(name);
        if (name && !text.m_str) return E_OUTOFMEMORY;
        return FireFromAnyThread(text, param1, param2);
    }

    // Gives the hub window its title (hubs whose title comes later).
    BOOL SetHubTitle(const wchar_t* title = T::kHubSettings.windowTitle) noexcept
    {
        return this->m_hWnd ? ::SetWindowTextW(this->m_hWnd, title) : FALSE;
    }

    HWND HubWindow() const noexcept { return this->m_hWnd; }
    const std::shared_ptr<State>& Shared() const noexcept { return m_shared; }
    State& HubState() const noexcept { return *m_shared; }
    const CommandTable<T>& Commands() const noexcept { return m_commands; }

    // Starts a worker that holds the shared state (see hub::StartHubWorker).
    HRESULT StartWorker(std::function<void(State&)> fn) noexcept
    {
        if (!fn) return E_INVALIDARG;
        try
        {
            return StartHubWorker(m_shared, [fn = std::move(fn)](HubShared& s) { fn(static_cast<State&>(s)); });
        }
        catch (...)
        {
            return ATL::ResultFromCaughtException();
        }
    }

    // Runs fn on the hub's thread (see hub::RunOnHubThread).
    HRESULT RunOnHubThread(std::function<void()> fn) noexcept { return hub::RunOnHubThread(*m_shared, std::move(fn)); }

    BOOL ProcessWindowMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult,
                              DWORD dwMsgMapID = 0) final
    {
        try
        {
            // wParam and lParam of the hand-back carry nothing: events first,
            // then closures.
            if (uMsg == m_shared->ClosureMessage())
            {
                if (T::kHubSettings.handBackMessage != 0) m_shared->DrainEvents();
                lResult = m_shared->DrainClosures();
                return TRUE;
            }
            return static_cast<T*>(this)->ProcessHubMessage(hWnd, uMsg, wParam, lParam, lResult, dwMsgMapID);
        }
        catch (...)
        {
            Caught(L"window message", std::to_wstring(uMsg));
        }
        lResult = 0;
        return TRUE;
    }

    // Hooks a hub may declare (publicly) in its own class.
    void InitCommandMap() {}
    bool OnPreTranslateMessage(const MSG&) { return false; }
    BOOL ProcessHubMessage(HWND, UINT, WPARAM, LPARAM, LRESULT&, DWORD = 0) { return FALSE; }

protected:
    HRESULT FireNotify(BSTR name, const VARIANT& param1, const VARIANT& param2) noexcept override
    {
        return Fire_Notify(name, param1, param2);
    }

    // The answer of a command whose work is not built yet (HUB_COMMAND_NOT_BUILT):
    // E_NOTIMPL, nothing written, one WARN line naming the word.
    HRESULT CommandNotBuilt(const wchar_t* word) noexcept
    {
        try
        {
            HubLog(T::kHubSettings, LogLevel::Warn,
                   std::wstring(L"command ") + word + L" is not available in this build");
        }
        catch (...)
        {
        }
        return E_NOTIMPL;
    }

    // Inside a catch block: one ERROR line "<place> <detail>: exception <what>"
    // and the barrier's answer (ATL::ResultFromCaughtException).
    static HRESULT Caught(const wchar_t* place, const std::wstring& detail = std::wstring()) noexcept
    {
        std::wstring where;
        try
        {
            where = place;
            if (!detail.empty()) where += L" " + detail;
        }
        catch (...)
        {
        }
        return common::LogCaughtException(
            where.c_str(), [](const std::wstring& line) { HubLog(T::kHubSettings, LogLevel::Error, line); });
    }

    CommandTable<T> m_commands;

private:
    std::shared_ptr<State> m_shared;
};

} // namespace hub
