// CHubObject: the frame of every hub object (see common/hub/hub.h).
#pragma once

#include "common/hub/hub_args.h"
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

// The command table: upper-case words in insertion order, each bound to a member
// handler of the hub.
template <class T>
class CommandTable
{
public:
    typedef HRESULT (T::*Handler)(const VARIANT& param1, const VARIANT& param2, VARIANT* result);

    void Clear() noexcept { m_entries.clear(); }
    void Add(const wchar_t* word, Handler handler) { m_entries.emplace_back(word, handler); }

    // Exact, case-sensitive match of the whole word (embedded zeros included).
    Handler Find(const std::wstring& word) const noexcept
    {
        for (const auto& e : m_entries)
            if (e.first == word) return e.second;
        return nullptr;
    }

    size_t Size() const noexcept { return m_entries.size(); }
    const std::wstring& WordAt(size_t i) const { return m_entries.at(i).first; }

private:
    std::vector<std::pair<std::wstring, Handler>> m_entries;
};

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

template <class T, class Itf, const IID* piid, const IID* pdiid, const GUID* plibid, const CLSID* pclsid>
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
    typedef typename CommandTable<T>::Handler Handler;

    // The creating thread becomes the hub's thread here.
    CHubObject() : m_shared(std::make_shared<HubShared>(T::kHubSettings)) {}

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
        HWND window = this->Create(HWND_MESSAGE, s.titleAtCreation ? s.windowTitle : nullptr);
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

    STDMETHOD(call)(BSTR method, VARIANT param1, VARIANT param2, VARIANT* result) override
    {
        std::wstring word;
        try
        {
            if (!method) return E_INVALIDARG;
            word.assign(method, ::SysStringLen(method));
            if (!word.empty()) ::CharUpperBuffW(&word[0], static_cast<DWORD>(word.size()));
            Handler handler = m_commands.Find(word);
            if (!handler) return T::kHubSettings.unknownCommand;
            return (static_cast<T*>(this)->*handler)(NormalizeArg(param1), NormalizeArg(param2), result);
        }
        catch (const std::bad_alloc&)
        {
            return E_OUTOFMEMORY;
        }
        catch (const std::exception& ex)
        {
            LogException(L"call " + word, ex.what());
            return E_FAIL;
        }
        catch (...)
        {
            LogException(L"call " + word, nullptr);
            return E_FAIL;
        }
    }

    // Overrides the interface's method in hubs that have one.
    STDMETHOD(PreTranslateMessage)(LONG_PTR lMsg, VARIANT* result)
    {
        try
        {
            const PreTranslate mode = T::kHubSettings.preTranslate;
            if (mode == PreTranslate::None) return E_NOTIMPL;
            const MSG* msg = MsgFromParam(lMsg);
            const bool handled = msg && static_cast<T*>(this)->OnPreTranslateMessage(*msg);
            if (mode == PreTranslate::ResultHandled) SetResult(result, CComVariant(handled ? 1 : 0));
            return S_OK;
        }
        catch (const std::bad_alloc&)
        {
            return E_OUTOFMEMORY;
        }
        catch (const std::exception& ex)
        {
            LogException(L"PreTranslateMessage", ex.what());
            return E_FAIL;
        }
        catch (...)
        {
            LogException(L"PreTranslateMessage", nullptr);
            return E_FAIL;
        }
    }

    // Fires Notify on the hub's thread (only there).
    HRESULT Fire_Notify(BSTR name, const VARIANT& param1 = EmptyArg(), const VARIANT& param2 = EmptyArg()) noexcept
    {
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
    const std::shared_ptr<HubShared>& Shared() const noexcept { return m_shared; }
    const CommandTable<T>& Commands() const noexcept { return m_commands; }

    // Starts a worker that holds the shared state (see hub::StartHubWorker).
    HRESULT StartWorker(std::function<void(HubShared&)> fn) noexcept
    {
        return StartHubWorker(m_shared, std::move(fn));
    }

    BOOL ProcessWindowMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult,
                              DWORD dwMsgMapID = 0) final
    {
        try
        {
            const UINT handBack = T::kHubSettings.handBackMessage;
            if (handBack != 0 && uMsg == handBack)
            {
                lResult = m_shared->DrainEvents(); // wParam and lParam carry nothing
                return TRUE;
            }
            return static_cast<T*>(this)->ProcessHubMessage(hWnd, uMsg, wParam, lParam, lResult, dwMsgMapID);
        }
        catch (const std::exception& ex)
        {
            LogException(L"window message " + std::to_wstring(uMsg), ex.what());
        }
        catch (...)
        {
            LogException(L"window message " + std::to_wstring(uMsg), nullptr);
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

    void LogException(const std::wstring& where, const char* what) noexcept
    {
        try
        {
            std::wstring text = where + L": exception";
            if (what) text += L" " + std::wstring(what, what + strlen(what));
            HubLog(T::kHubSettings, LogLevel::Error, text);
        }
        catch (...)
        {
        }
    }

    CommandTable<T> m_commands;

private:
    std::shared_ptr<HubShared> m_shared;
};

} // namespace hub
