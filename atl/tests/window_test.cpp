#include <atlbase.h>
#include <atlwin.h>

#include <gtest/gtest.h>

namespace
{
const UINT WM_TEST_PING = WM_APP + 1;
const UINT WM_TEST_THROW = WM_APP + 2;

class PingWindow : public CWindowImpl<PingWindow>
{
public:
    int pings = 0;
    bool destroyed = false;

    BEGIN_MSG_MAP(PingWindow)
        MESSAGE_HANDLER(WM_TEST_PING, OnPing)
        MESSAGE_HANDLER(WM_TEST_THROW, OnThrow)
    END_MSG_MAP()

    LRESULT OnPing(UINT, WPARAM w, LPARAM, BOOL&)
    {
        ++pings;
        return static_cast<LRESULT>(w) * 2;
    }
    LRESULT OnThrow(UINT, WPARAM, LPARAM, BOOL&) { throw 1; }
    void OnFinalMessage(HWND) override { destroyed = true; }
};
} // namespace

TEST(MessageOnlyWindow, RoutesMessagesAndIsFoundByTitle)
{
    PingWindow w;
    ASSERT_NE(w.Create(HWND_MESSAGE, L"{5E2A5F7C-0C35-4F4C-9D1B-6A0B1C2D3E4F}"), nullptr);
    EXPECT_EQ(w.SendMessage(WM_TEST_PING, 21), 42);
    EXPECT_EQ(w.pings, 1);
    // Other processes find hub windows by title; message-only windows included.
    EXPECT_EQ(::FindWindowW(nullptr, L"{5E2A5F7C-0C35-4F4C-9D1B-6A0B1C2D3E4F}"), w.m_hWnd);
    // An exception in a handler does not unwind into the system.
    EXPECT_EQ(w.SendMessage(WM_TEST_THROW), 0);
    EXPECT_EQ(w.GetWindowThreadID(), ::GetCurrentThreadId());
    ASSERT_TRUE(w.DestroyWindow());
    EXPECT_TRUE(w.destroyed);
    EXPECT_EQ(w.m_hWnd, nullptr);
}

TEST(MessageOnlyWindow, DestroyedWithItsObject)
{
    HWND h = nullptr;
    {
        PingWindow w;
        h = w.Create(HWND_MESSAGE);
        ASSERT_NE(h, nullptr);
    }
    EXPECT_FALSE(::IsWindow(h));
}
