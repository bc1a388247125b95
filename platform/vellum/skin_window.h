// The skin's window: a top-level window of class "Vellum Skin Host" in this
// module, titled by the layout and never shown (the stand-in draws nothing).
// Other processes find it by class and title; the main hub lets it accept
// dropped files. It handles no message of its own, but reports each message of
// the WM_APP range and its own destruction.
#pragma once

#include <atlbase.h>
#include <atlwin.h>

#include <functional>

#include "common/shared_names.h"

namespace vellum
{

class SkinWindow final : public ATL::CWindowImpl<SkinWindow>
{
public:
    struct Listener
    {
        std::function<void(UINT, WPARAM, LPARAM)> appMessage;
        std::function<void()> destroyed;
    };

    explicit SkinWindow(Listener listener) : m_listener(std::move(listener)) {}

    static LPCWSTR GetWndClassName() noexcept { return names::kVellumWindowClass; }

    // Creates the window; false when it cannot.
    bool Open(const wchar_t* title);
    // Destroys the window without telling the listener.
    void Close();

    BEGIN_MSG_MAP(SkinWindow)
        MESSAGE_RANGE_HANDLER(WM_APP, 0xBFFF, OnAppMessage)
        MESSAGE_HANDLER(WM_DESTROY, OnDestroy)
    END_MSG_MAP()

private:
    LRESULT OnAppMessage(UINT message, WPARAM wParam, LPARAM lParam, BOOL& handled);
    LRESULT OnDestroy(UINT message, WPARAM wParam, LPARAM lParam, BOOL& handled);

    Listener m_listener;
    bool m_closing = false;
};

} // namespace vellum
