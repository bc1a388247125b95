// Window pieces of the ATL subset: CWindow, CWindowImpl with a message map, and
// the message-only window that hub objects own.
#pragma once

#include <atlbase.h>

namespace ATL
{

class CWindow
{
public:
    HWND m_hWnd;

    CWindow(HWND hWnd = nullptr) noexcept : m_hWnd(hWnd) {}
    operator HWND() const noexcept { return m_hWnd; }
    CWindow& operator=(HWND hWnd) noexcept
    {
        m_hWnd = hWnd;
        return *this;
    }

    bool IsWindow() const noexcept { return ::IsWindow(m_hWnd) != FALSE; }
    BOOL DestroyWindow() noexcept
    {
        if (!::DestroyWindow(m_hWnd)) return FALSE;
        m_hWnd = nullptr;
        return TRUE;
    }
    HWND Detach() noexcept
    {
        HWND h = m_hWnd;
        m_hWnd = nullptr;
        return h;
    }
    LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) const noexcept
    {
        return ::SendMessageW(m_hWnd, message, wParam, lParam);
    }
    BOOL PostMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) const noexcept
    {
        return ::PostMessageW(m_hWnd, message, wParam, lParam);
    }
    BOOL SetWindowText(LPCWSTR text) noexcept { return ::SetWindowTextW(m_hWnd, text); }
    UINT_PTR SetTimer(UINT_PTR id, UINT elapse, TIMERPROC fn = nullptr) noexcept
    {
        return ::SetTimer(m_hWnd, id, elapse, fn);
    }
    BOOL KillTimer(UINT_PTR id) noexcept { return ::KillTimer(m_hWnd, id); }
    DWORD GetWindowThreadID() const noexcept { return ::GetWindowThreadProcessId(m_hWnd, nullptr); }
};

// Message map: ProcessWindowMessage answers TRUE when a handler took the message.
#define BEGIN_MSG_MAP(theClass)                                                                      \
public:                                                                                              \
    BOOL ProcessWindowMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult, \
                              DWORD dwMsgMapID = 0) override                                         \
    {                                                                                                \
        BOOL bHandled = TRUE;                                                                        \
        (void)hWnd;                                                                                  \
        (void)dwMsgMapID;                                                                            \
        (void)bHandled;

#define MESSAGE_HANDLER(msg, func)                             \
    if (uMsg == (msg))                                         \
    {                                                          \
        bHandled = TRUE;                                       \
        lResult = func(uMsg, wParam, lParam, bHandled);        \
        if (bHandled) return TRUE;                             \
    }

#define MESSAGE_RANGE_HANDLER(msgFirst, msgLast, func)         \
    if (uMsg >= (msgFirst) && uMsg <= (msgLast))               \
    {                                                          \
        bHandled = TRUE;                                       \
        lResult = func(uMsg, wParam, lParam, bHandled);        \
        if (bHandled) return TRUE;                             \
    }

#define CHAIN_MSG_MAP(theChainClass)                                                      \
    if (theChainClass::ProcessWindowMessage(hWnd, uMsg, wParam, lParam, lResult)) return TRUE;

#define END_MSG_MAP() \
    return FALSE;     \
    }

class CMessageMap
{
public:
    virtual ~CMessageMap() = default;
    virtual BOOL ProcessWindowMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult,
                                      DWORD dwMsgMapID = 0) = 0;
};

// A window whose messages go to the derived class's message map. The window
// class is registered once per T; the object is found through GWLP_USERDATA.
// A window that still exists when the object goes away is destroyed with it.
template <class T, class TBase = CWindow>
class CWindowImpl : public TBase, public CMessageMap
{
public:
    CWindowImpl() = default;
    CWindowImpl(const CWindowImpl&) = delete;
    CWindowImpl& operator=(const CWindowImpl&) = delete;
    ~CWindowImpl() override
    {
        if (this->m_hWnd && ::IsWindow(this->m_hWnd))
        {
            ::SetWindowLongPtrW(this->m_hWnd, GWLP_USERDATA, 0);
            ::DestroyWindow(this->m_hWnd);
        }
        this->m_hWnd = nullptr;
    }

    // HWND_MESSAGE as parent makes a message-only window.
    HWND Create(HWND hWndParent, LPCWSTR szWindowName = nullptr, DWORD dwStyle = 0, DWORD dwExStyle = 0)
    {
        const RECT none = {0, 0, 0, 0};
        return Create(hWndParent, none, szWindowName, dwStyle, dwExStyle);
    }
    // A window at `rect` in its parent's client coordinates.
    HWND Create(HWND hWndParent, const RECT& rect, LPCWSTR szWindowName, DWORD dwStyle, DWORD dwExStyle = 0)
    {
        ATOM atom = RegisterClassOnce();
        if (!atom) return nullptr;
        HWND h = ::CreateWindowExW(dwExStyle, MAKEINTATOM(atom), szWindowName, dwStyle, rect.left, rect.top,
                                   rect.right - rect.left, rect.bottom - rect.top, hWndParent, nullptr,
                                   AtlGetThisModule(), static_cast<CMessageMap*>(this));
        return h;
    }

    virtual void OnFinalMessage(HWND) {}

    static LPCWSTR GetWndClassName() noexcept { return nullptr; }

protected:
    LRESULT DefWindowProc(UINT uMsg, WPARAM wParam, LPARAM lParam) noexcept
    {
        return ::DefWindowProcW(this->m_hWnd, uMsg, wParam, lParam);
    }

private:
    static ATOM RegisterClassOnce() noexcept
    {
        static ATOM atom = [] {
            wchar_t name[64];
            LPCWSTR cls = T::GetWndClassName();
            if (!cls)
            {
                // Unique per module and class so two DLLs never share a procedure.
                swprintf(name, 64, L"ATL:%p", reinterpret_cast<void*>(&StartWindowProc));
                cls = name;
            }
            WNDCLASSEXW wc = {};
            wc.cbSize = sizeof(wc);
            wc.lpfnWndProc = &StartWindowProc;
            wc.hInstance = AtlGetThisModule();
            wc.lpszClassName = cls;
            ATOM a = ::RegisterClassExW(&wc);
            if (!a && ::GetLastError() == ERROR_CLASS_ALREADY_EXISTS)
            {
                WNDCLASSEXW existing = {};
                existing.cbSize = sizeof(existing);
                a = static_cast<ATOM>(::GetClassInfoExW(AtlGetThisModule(), cls, &existing));
            }
            return a;
        }();
        return atom;
    }

    static LRESULT CALLBACK StartWindowProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam)
    {
        if (uMsg == WM_NCCREATE)
        {
            auto* cs = reinterpret_cast<CREATESTRUCTW*>(lParam);
            auto* map = static_cast<CMessageMap*>(cs->lpCreateParams);
            auto* self = static_cast<CWindowImpl*>(map);
            self->m_hWnd = hWnd;
            ::SetWindowLongPtrW(hWnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
        }
        auto* self = reinterpret_cast<CWindowImpl*>(::GetWindowLongPtrW(hWnd, GWLP_USERDATA));
        if (!self) return ::DefWindowProcW(hWnd, uMsg, wParam, lParam);

        LRESULT lRes = 0;
        BOOL handled = FALSE;
        try
        {
            handled = self->ProcessWindowMessage(hWnd, uMsg, wParam, lParam, lRes, 0);
        }
        catch (...)
        {
            // Nothing may unwind into the system's dispatcher.
            handled = TRUE;
            lRes = 0;
        }
        if (!handled) lRes = ::DefWindowProcW(hWnd, uMsg, wParam, lParam);
        if (uMsg == WM_NCDESTROY)
        {
            ::SetWindowLongPtrW(hWnd, GWLP_USERDATA, 0);
            self->m_hWnd = nullptr;
            self->OnFinalMessage(hWnd);
        }
        return lRes;
    }
};

} // namespace ATL
