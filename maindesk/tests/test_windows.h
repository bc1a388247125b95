// Windows that stand in for the main hub's neighbours in the test's own
// process: the UI engine's main window (class and title of the test settings)
// and the game player's window with its property naming the guest screen. The
// null graphics driver of the test prefix needs no display for them.
#pragma once

#include <windows.h>

#include "common/shared_names.h"

#include <ostream>
#include <string>
#include <vector>

namespace maindesk_test
{

// A message as a test window received it.
struct Message
{
    UINT message = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;

    bool operator==(const Message& other) const
    {
        return message == other.message && wParam == other.wParam && lParam == other.lParam;
    }
};

inline void PrintTo(const Message& m, std::ostream* out)
{
    *out << "{" << m.message << ", " << m.wParam << ", " << m.lParam << "}";
}

// A window of a class of its own, top-level or (with parent HWND_MESSAGE)
// message-only, that records the messages in the WM_USER range and above that
// reach it (posted ones once pumped).
class TestWindow
{
public:
    TestWindow(const std::wstring& className, const std::wstring& title, bool visible, HWND parent = nullptr)
    {
        WNDCLASSEXW wc = {};
        wc.cbSize = sizeof(wc);
        wc.lpfnWndProc = &TestWindow::Proc;
        wc.hInstance = ::GetModuleHandleW(nullptr);
        wc.lpszClassName = className.c_str();
        ::RegisterClassExW(&wc); // again for a second window of the class
        m_window = ::CreateWindowExW(0, className.c_str(), title.c_str(), WS_OVERLAPPEDWINDOW | (visible ? WS_VISIBLE : 0),
                                     0, 0, 100, 100, parent, nullptr, wc.hInstance, nullptr);
        if (m_window) ::SetWindowLongPtrW(m_window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    }
    ~TestWindow()
    {
        if (m_window) ::DestroyWindow(m_window);
    }
    TestWindow(const TestWindow&) = delete;
    TestWindow& operator=(const TestWindow&) = delete;

    HWND Handle() const { return m_window; }
    // Every message from WM_USER up, in arrival order.
    const std::vector<Message>& Received() const { return m_received; }
    void ClearReceived() { m_received.clear(); }

private:
    static LRESULT CALLBACK Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
    {
        auto* self = reinterpret_cast<TestWindow*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
        if (self && message >= WM_USER) self->m_received.push_back({message, wParam, lParam});
        return ::DefWindowProcW(window, message, wParam, lParam);
    }

    HWND m_window = nullptr;
    std::vector<Message> m_received;
};

// The game player: its window, titled as the hub looks for it, with the
// property "PROP_BRISKO_HWND" naming its guest screen, a window of its own
// that is shown or hidden.
class TestPlayer
{
public:
    TestPlayer(const std::wstring& title, bool screenVisible)
        : window(L"DeskshellTestPlayer", title, true), screen(L"DeskshellTestPlayerScreen", L"", screenVisible)
    {
        ::SetPropW(window.Handle(), names::kPlayerViewProperty, screen.Handle());
    }
    ~TestPlayer() { ::RemovePropW(window.Handle(), names::kPlayerViewProperty); }

    TestWindow window;
    TestWindow screen;
};

} // namespace maindesk_test
