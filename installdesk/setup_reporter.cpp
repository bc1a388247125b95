#include "installdesk/setup_reporter.h"

#include "installdesk/installdesk_settings.h"

namespace installdesk
{

namespace
{
// Once the hub or its window is gone the item is dropped (S_FALSE); a hub's
// thread that does not take it within the framework's bound leaves it queued
// for the next message of its kind.
void Logged(HRESULT hr, const wchar_t* what)
{
    if (hr == HRESULT_FROM_WIN32(ERROR_TIMEOUT))
        SetupLog(hub::LogLevel::Warn, std::wstring(what) + L": the hub's thread did not take it in time");
}
} // namespace

void CSetupReporter::SendProgress(int value)
{
    Logged(hub::SendToHub(m_state, m_state.progress, ProgressItem{value}), L"progress");
}

void CSetupReporter::SetProgress(int value, const ATL::CStringW& text)
{
    const int old = m_state.install.nProgress.load();
    const int step = (value - old) / 4;
    // The last message carries the value itself, so the UI ends on the target.
    for (int k = 0; k < 4; ++k)
    {
        SendProgress(old + k * step);
        ::Sleep(kProgressStepSleepMs);
    }
    SendProgress(value);
    ::Sleep(kProgressStepSleepMs);
    m_state.install.nProgress.store(value);
    if (!text.IsEmpty()) SendText(text);
    ATL::CStringW status;
    status.Format(L"2|%d", value / 10);
    SendPluginStatus(status);
}

void CSetupReporter::SendText(const ATL::CStringW& text)
{
    Logged(hub::SendToHub(m_state, m_state.texts, TextItem{text}), L"text");
}

void CSetupReporter::SendFinished()
{
    Logged(hub::SendToHub(m_state, m_state.finished, FinishToken{}), L"finish");
}

void CSetupReporter::SendPluginStatus(const ATL::CStringW& text)
{
    m_ipc.SendText(text, names::kPeerRiduvedoz, IPC_PLUGIN_STATUS);
}

void CSetupReporter::SendInstallFolder(const ATL::CStringW& root)
{
    m_ipc.SendText(root, names::kPeerZynbander, IPC_SETUP_TEXT);
}

} // namespace installdesk
