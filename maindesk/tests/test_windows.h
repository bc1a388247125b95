// Windows that stand in for the main hub's neighbours in the test's own
// process: the UI engine's main window (class and title of the test settings)
// and the game player's window with its property naming the guest screen. The
// null graphics driver of the test prefix needs no display for them.
#pragma once

#include <windows.h>

#include "common/shared_names.h"

#include <string>
#include <utility>
#include <vector>

namespace maindesk_test
{

// A top-level window of a class of its own that records the messages in the
// WM_USER range and above that reach it (posted ones once pumped).
class TestWindow
{
public:
    TestWindow(const std::wstring& className, const std::wstring& title, bool visible)
    {
        WNDCLASSEXW wc = {};
        wc.cbSize = sizeof(wc);
        wc.lpfnWndProc = &TestWindow::Proc;
        wc.hInstance = ::GetModuleHandleW(nullptr);
        wc.lpszClassName = className.c_str();
        ::RegisterClassExW(&wc); // again for a second window of the class
        m_window = ::CreateWindowExW(0, className.c_str(), title.c_str(), WS_OVERLAPPEDWINDOW | (visible ? WS_VISIBLE : 0),
                                     0, 0, 100, 100, nullptr, nullptr, wc.hInstance, nullptr);
        if (m_window) ::SetWindowLongPtrW(m_window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    }
    ~TestWindow()
    {
        if (m_window) ::DestroyWindow(m_window);
    }
    TestWindow(const TestWindow&) = delete;
    TestWindow& operator=(const TestWindow&) = delete;

    HWND Handle() const { return m_window; }
    // (message, wParam) of every message from WM_USER up, in arrival order.
    const std::vector<std::pair<UINT, WPARAM>>& Received() const { return m_received; }
    void ClearReceived() { m_received.clear(); }

private:
    static LRESULT CALLBACK Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
    {
        auto* self = reinterpret_cast<TestWindow*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
        if (self && message >= WM_USER) self->m_received.emplace_back(message, wParam);
        return ::DefWindowProcW(window, message, wParam, lParam);
    }

    HWND m_window = nullptr;
    std::vector<std::pair<UINT, WPARAM>> m_received;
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
