#include "maindesk/maindesk_settings.h"

#include "common/module_path.h"
#include "common/shared_names.h"
#include "common/config_service.h"
#include "common/sha256.h"
#include "maindesk/maindesk_build.h"

#include <atlconv.h>
#include "maindesk/shared/shared_commands.h"

#if defined(DESKSHELL_HUB_TEST_HOOKS)
#include "common/hub/hub_test_settings.h"
#include "maindesk/shared/test_hooks.h"
#endif

#ifndef MAINDESK_GAME_LIST_WAIT_MS
#error "MAINDESK_GAME_LIST_WAIT_MS is a build setting (maindesk/CMakeLists.txt)"
#endif

namespace maindesk
{

#if defined(DESKSHELL_HUB_TEST_HOOKS)

MaindeskTestSettings& MaindeskTest()
{
    using Key = hub::test::TestKey<MaindeskTestSettings>;
    static MaindeskTestSettings settings = hub::test::LoadTestSettings<MaindeskTestSettings>(
        kTestSettingsVariable, test::WithCommonKeys<MaindeskTestSettings>({
                                   Key{L"mainTitle", &MaindeskTestSettings::mainTitle},
                                   Key{L"uninstallTitle", &MaindeskTestSettings::uninstallTitle},
                                   Key{L"updateTitle", &MaindeskTestSettings::updateTitle},
                                   Key{L"rebootLog", &MaindeskTestSettings::rebootLog},
                                   Key{L"failToken", &MaindeskTestSettings::failToken},
                                   Key{L"killMainMs", &MaindeskTestSettings::killMainMs},
                                   Key{L"keys", &MaindeskTestSettings::keys},
                                   Key{L"playerTitle", &MaindeskTestSettings::playerTitle},
                                   Key{L"uiClass", &MaindeskTestSettings::uiClass},
                                   Key{L"uiTitle", &MaindeskTestSettings::uiTitle},
                                   Key{L"hookLog", &MaindeskTestSettings::hookLog},
                                   Key{L"hostPath", &MaindeskTestSettings::hostPath},
                                   Key{L"moduleDir", &MaindeskTestSettings::moduleDir},
                                   Key{L"configUrl", &MaindeskTestSettings::configUrl},
                                   Key{L"checksum", &MaindeskTestSettings::checksum},
                                   Key{L"playerQuitMs", &MaindeskTestSettings::playerQuitMs},
                                   Key{L"msiexecMs", &MaindeskTestSettings::msiexecMs},
                                   Key{L"vboxKey", &MaindeskTestSettings::vboxKey},
                                   Key{L"aaptMs", &MaindeskTestSettings::aaptMs},
                                   Key{L"agentRecvMs", &MaindeskTestSettings::agentRecvMs},
                                   Key{L"gameListWaitMs", &MaindeskTestSettings::gameListWaitMs},
                                   Key{L"adbNoPortOwner", &MaindeskTestSettings::adbNoPortOwner},
                                   Key{L"adbPauseMs", &MaindeskTestSettings::adbPauseMs},
                                   Key{L"configScriptUrl", &MaindeskTestSettings::configScriptUrl},
                                   Key{L"driverSha256", &MaindeskTestSettings::driverSha256},
                                   Key{L"zovudMs", &MaindeskTestSettings::zovudMs},
                                   Key{L"installerFindMs", &MaindeskTestSettings::installerFindMs},
                                   Key{L"installerWaitMs", &MaindeskTestSettings::installerWaitMs},
                               }));
    return settings;
}

namespace
{
ATL::CStringW OrDefault(const std::wstring& value, const wchar_t* product)
{
    return value.empty() ? ATL::CStringW(product) : ATL::CStringW(value.c_str());
}
} // namespace

ATL::CStringW HostProgramPath()
{
    const std::wstring& path = MaindeskTest().hostPath;
    return path.empty() ? common::GetModulePath(nullptr) : ATL::CStringW(path.c_str());
}

ATL::CStringW HubModuleFolder()
{
    const std::wstring& folder = MaindeskTest().moduleDir;
    return folder.empty() ? GetModuleDir() : ATL::CStringW(folder.c_str());
}

ATL::CStringW ConfigServiceUrl()
{
    return OrDefault(MaindeskTest().configUrl, common::BuiltConfigServiceUrl());
}

ATL::CStringW ConfigChecksum()
{
    return OrDefault(MaindeskTest().checksum, common::BuiltConfigChecksum());
}

ATL::CStringW MainHubTitle()
{
    return OrDefault(MaindeskTest().mainTitle, names::kMainHubWindowTitle);
}

ATL::CStringW UninstallHubTitle()
{
    return OrDefault(MaindeskTest().uninstallTitle, names::kMainHubUninstallWindowTitle);
}

ATL::CStringW UpdateHubTitle()
{
    return OrDefault(MaindeskTest().updateTitle, names::kUpdateHubWindowTitle);
}

ATL::CStringW PlayerWindowTitle()
{
    return OrDefault(MaindeskTest().playerTitle, names::kPlayerWindowTitle);
}

ATL::CStringW UiWindowClass()
{
    return OrDefault(MaindeskTest().uiClass, names::kVellumWindowClass);
}

ATL::CStringW UiWindowTitle()
{
    return OrDefault(MaindeskTest().uiTitle, names::kMainUiWindowTitle);
}

DWORD KillMainWaitMs()
{
    return MaindeskTest().killMainMs;
}

DWORD PlayerQuitWaitMs()
{
    return MaindeskTest().playerQuitMs;
}

DWORD MsiexecWaitMs()
{
    return MaindeskTest().msiexecMs;
}

ATL::CStringW VBoxInstallKey()
{
    return OrDefault(MaindeskTest().vboxKey, vboxcom::kInstallKey);
}

DWORD AaptWaitMs()
{
    return MaindeskTest().aaptMs;
}

DWORD AgentRecvMs()
{
    return MaindeskTest().agentRecvMs;
}

DWORD GameListWaitMs()
{
    const DWORD ms = MaindeskTest().gameListWaitMs;
    return ms != 0 ? ms : MAINDESK_GAME_LIST_WAIT_MS;
}

AdbSetup PhoneAdbSetup()
{
    const MaindeskTestSettings& s = MaindeskTest();
    AdbSetup setup;
    if (s.adbNoPortOwner) setup.portOwners = [] { return std::vector<DWORD>(); };
    setup.sleep = [pause = s.adbPauseMs](DWORD) { ::Sleep(pause); };
    return setup;
}

std::string ConfigScriptUrl()
{
    const std::wstring& url = MaindeskTest().configScriptUrl;
    return url.empty() ? std::string(MAINDESK_CONFIG_SCRIPT_URL) : std::string(ATL::CW2A(url.c_str(), CP_ACP));
}

std::vector<std::string> DriverPackageDigests()
{
    const std::wstring& list = MaindeskTest().driverSha256;
    return common::ParseSha256List(list.empty() ? std::string(MAINDESK_DRIVER_PACKAGE_SHA256)
                                                : std::string(ATL::CW2A(list.c_str(), CP_ACP)));
}

DWORD ZOvudWaitMs()
{
    return MaindeskTest().zovudMs;
}

DWORD InstallerFindMs()
{
    return MaindeskTest().installerFindMs;
}

DWORD InstallerWaitMs()
{
    return MaindeskTest().installerWaitMs;
}

bool KeyHeld(int vk)
{
    const std::wstring& keys = MaindeskTest().keys;
    if (keys.empty()) return ::GetAsyncKeyState(vk) != 0;
    const wchar_t* name = vk == VK_MENU ? L"alt" : vk == VK_CONTROL ? L"ctrl" : vk == VK_SHIFT ? L"shift" : nullptr;
    if (!name) return false;
    // Whole items of the comma-separated list.
    const std::wstring list = L"," + keys + L",";
    return list.find(std::wstring(L",") + name + L",") != std::wstring::npos;
}

void PrepareHubProcess()
{
    static const bool prepared = [] {
        const MaindeskTestSettings& s = MaindeskTest();
        test::ApplyCommonTestSettings(kTestSettingsVariable, s);
        test::RecordReboots(s.rebootLog, s.failToken);
        return true;
    }();
    (void)prepared;
}

#else

ATL::CStringW HostProgramPath()
{
    return common::GetModulePath(nullptr);
}

ATL::CStringW HubModuleFolder()
{
    return GetModuleDir();
}

ATL::CStringW ConfigServiceUrl()
{
    return common::BuiltConfigServiceUrl();
}

ATL::CStringW ConfigChecksum()
{
    return common::BuiltConfigChecksum();
}

ATL::CStringW MainHubTitle()
{
    return names::kMainHubWindowTitle;
}

ATL::CStringW UninstallHubTitle()
{
    return names::kMainHubUninstallWindowTitle;
}

ATL::CStringW UpdateHubTitle()
{
    return names::kUpdateHubWindowTitle;
}

ATL::CStringW PlayerWindowTitle()
{
    return names::kPlayerWindowTitle;
}

ATL::CStringW UiWindowClass()
{
    return names::kVellumWindowClass;
}

ATL::CStringW UiWindowTitle()
{
    return names::kMainUiWindowTitle;
}

DWORD KillMainWaitMs()
{
    return kKillMainWaitMs;
}

DWORD PlayerQuitWaitMs()
{
    return kPlayerQuitWaitMs;
}

DWORD MsiexecWaitMs()
{
    return common::kMsiexecWaitMs;
}

ATL::CStringW VBoxInstallKey()
{
    return vboxcom::kInstallKey;
}

DWORD AaptWaitMs()
{
    return kAaptWaitMs;
}

DWORD AgentRecvMs()
{
    return kAgentRecvMs;
}

DWORD GameListWaitMs()
{
    return MAINDESK_GAME_LIST_WAIT_MS;
}

AdbSetup PhoneAdbSetup()
{
    return AdbSetup();
}

std::string ConfigScriptUrl()
{
    return MAINDESK_CONFIG_SCRIPT_URL;
}

std::vector<std::string> DriverPackageDigests()
{
    return common::ParseSha256List(MAINDESK_DRIVER_PACKAGE_SHA256);
}

DWORD ZOvudWaitMs()
{
    return kZOvudWaitMs;
}

DWORD InstallerFindMs()
{
    return kInstallerFindMs;
}

DWORD InstallerWaitMs()
{
    return kInstallerWaitMs;
}

bool KeyHeld(int vk)
{
    return ::GetAsyncKeyState(vk) != 0;
}

void PrepareHubProcess()
{
}

#endif

} // namespace maindesk
