#include "maindesk_test_util.h"

#include "maindesk/maindesk_settings.h"

namespace maindesk_test
{

const std::wstring& ProcessTestSettings()
{
    static const std::wstring settings = [] {
        const std::wstring own = L"DeskshellTest_maindesk_" + std::to_wstring(::GetCurrentProcessId()) + L"_";
        return L"bus=" + own + L"bus;orderPrefix=" + own + L"order_;mainTitle=" + own + L"main;playerTitle=" + own +
               L"player;uiClass=" + own + L"uiclass;uiTitle=" + own + L"ui";
    }();
    return settings;
}

ScopedHubSettings::ScopedHubSettings(const std::wstring& text)
{
    ::SetEnvironmentVariableW(maindesk::kTestSettingsVariable, (ProcessTestSettings() + L";" + text).c_str());
}

ScopedHubSettings::~ScopedHubSettings()
{
    ::SetEnvironmentVariableW(maindesk::kTestSettingsVariable, ProcessTestSettings().c_str());
}

namespace
{
// Before main, so that the first hub of the process (in-process or in a loaded
// Maindesk.dll) reads them.
const bool g_processSettings =
    ::SetEnvironmentVariableW(maindesk::kTestSettingsVariable, ProcessTestSettings().c_str()) != FALSE;
} // namespace

} // namespace maindesk_test
