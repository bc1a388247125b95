#include "platform/vellum/skin_window.h"

namespace vellum
{

bool SkinWindow::Open(const wchar_t* title)
{
    return Create(nullptr, title, WS_OVERLAPPEDWINDOW) != nullptr;
}

void SkinWindow::Close()
{
    m_closing = true;
    if (m_hWnd) DestroyWindow();
}

LRESULT SkinWindow::OnAppMessage(UINT message, WPARAM wParam, LPARAM lParam, BOOL& handled)
{
    // Seen, not handled: the default answer stands.
    if (m_listener.appMessage) m_listener.appMessage(message, wParam, lParam);
    handled = FALSE;
    return 0;
}

LRESULT SkinWindow::OnDestroy(UINT, WPARAM, LPARAM, BOOL& handled)
{
    if (!m_closing && m_listener.destroyed) m_listener.destroyed();
    handled = FALSE;
    return 0;
}

} // namespace vellum
