#include "shells/shell_common/shell_test_settings.h"

#include <shlobj.h>

#include "common/shared_names.h"
#include "common/special_folders.h"

#if defined(DESKSHELL_HUB_TEST_HOOKS)
#include "common/hub/hub_test_settings.h"
#endif

namespace shells
{

#if defined(DESKSHELL_HUB_TEST_HOOKS)

ShellTestSettings& ShellTest()
{
    using Key = hub::test::TestKey<ShellTestSettings>;
    static ShellTestSettings settings = hub::test::LoadTestSettings<ShellTestSettings>(
        kTestSettingsVariable, {
                                   Key{L"mutex", &ShellTestSettings::mutex},
                                   Key{L"mainTitle", &ShellTestSettings::mainTitle},
                                   Key{L"gamesTitle", &ShellTestSettings::gamesTitle},
                                   Key{L"updateTitle", &ShellTestSettings::updateTitle},
                                   Key{L"playerTitle", &ShellTestSettings::playerTitle},
                                   Key{L"bus", &ShellTestSettings::bus},
                                   Key{L"processWaitMs", &ShellTestSettings::processWaitMs},
                                   Key{L"sendTimeoutMs", &ShellTestSettings::sendTimeoutMs},
                                   Key{L"toolWaitMs", &ShellTestSettings::toolWaitMs},
                                   Key{L"productKey", &ShellTestSettings::productKey},
                                   Key{L"uninstallKey", &ShellTestSettings::uninstallKey},
                                   Key{L"desktopFolder", &ShellTestSettings::desktopFolder},
                                   Key{L"programsFolder", &ShellTestSettings::programsFolder},
                                   Key{L"services", &ShellTestSettings::services},
                                   Key{L"installerTitle", &ShellTestSettings::installerTitle},
                                   Key{L"stat", &ShellTestSettings::stat},
                               });
    return settings;
}

namespace
{
ATL::CStringW OrProduct(const std::wstring& value, const wchar_t* product)
{
    return value.empty() ? ATL::CStringW(product) : ATL::CStringW(value.c_str());
}

DWORD Shorter(DWORD test, DWORD product)
{
    return test != 0 && test < product ? test : product;
}

ATL::CStringW OrFolder(const std::wstring& value, int csidl)
{
    return value.empty() ? GetSpecialFolder(csidl) : ATL::CStringW(value.c_str());
}

// Item `index` of the "<driver>,<service>" setting, or `product` when the setting is not two names.
std::wstring ServiceName(size_t index, const wchar_t* product)
{
    const std::wstring& text = ShellTest().services;
    const size_t comma = text.find(L',');
    if (comma == std::wstring::npos || comma == 0 || comma + 1 == text.size()) return product;
    return index == 0 ? text.substr(0, comma) : text.substr(comma + 1);
}
} // namespace

ATL::CStringW ShellMutexName(const wchar_t* product)
{
    return OrProduct(ShellTest().mutex, product);
}

ATL::CStringW MainHubWindowTitle()
{
    return OrProduct(ShellTest().mainTitle, names::kMainHubWindowTitle);
}

ATL::CStringW GameLibraryWindowTitle()
{
    return OrProduct(ShellTest().gamesTitle, names::kGameLibraryWindowTitle);
}

ATL::CStringW UpdateHubWindowTitle()
{
    return OrProduct(ShellTest().updateTitle, names::kUpdateHubWindowTitle);
}

ATL::CStringW PlayerWindowTitle()
{
    return OrProduct(ShellTest().playerTitle, names::kPlayerWindowTitle);
}

ATL::CStringW StarterBus()
{
    return ShellTest().bus.c_str();
}

DWORD ProcessWaitMs(DWORD product)
{
    return Shorter(ShellTest().processWaitMs, product);
}

DWORD SendTimeoutMs(DWORD product)
{
    return Shorter(ShellTest().sendTimeoutMs, product);
}

DWORD ToolWaitMs(DWORD product)
{
    return Shorter(ShellTest().toolWaitMs, product);
}

ATL::CStringW InstallerHubWindowTitle()
{
    return OrProduct(ShellTest().installerTitle, names::kInstallerHubWindowTitle);
}

ATL::CStringW ProductKeyPath()
{
    return OrProduct(ShellTest().productKey, names::kProductKey);
}

ATL::CStringW UninstallKeyPath()
{
    return OrProduct(ShellTest().uninstallKey, names::kUninstallKey);
}

ATL::CStringW DesktopFolder()
{
    return OrFolder(ShellTest().desktopFolder, CSIDL_DESKTOPDIRECTORY);
}

ATL::CStringW ProgramsFolder()
{
    return OrFolder(ShellTest().programsFolder, CSIDL_PROGRAMS);
}

std::wstring BstDriverServiceName()
{
    return ServiceName(0, names::kBstDriverService);
}

std::wstring BstServiceName()
{
    return ServiceName(1, names::kBstService);
}

#else

ATL::CStringW ShellMutexName(const wchar_t* product)
{
    return product;
}

ATL::CStringW MainHubWindowTitle()
{
    return names::kMainHubWindowTitle;
}

ATL::CStringW GameLibraryWindowTitle()
{
    return names::kGameLibraryWindowTitle;
}

ATL::CStringW UpdateHubWindowTitle()
{
    return names::kUpdateHubWindowTitle;
}

ATL::CStringW PlayerWindowTitle()
{
    return names::kPlayerWindowTitle;
}

ATL::CStringW StarterBus()
{
    return ATL::CStringW();
}

DWORD ProcessWaitMs(DWORD product)
{
    return product;
}

DWORD SendTimeoutMs(DWORD product)
{
    return product;
}

DWORD ToolWaitMs(DWORD product)
{
    return product;
}

ATL::CStringW InstallerHubWindowTitle()
{
    return names::kInstallerHubWindowTitle;
}

ATL::CStringW ProductKeyPath()
{
    return names::kProductKey;
}

ATL::CStringW UninstallKeyPath()
{
    return names::kUninstallKey;
}

ATL::CStringW DesktopFolder()
{
    return GetSpecialFolder(CSIDL_DESKTOPDIRECTORY);
}

ATL::CStringW ProgramsFolder()
{
    return GetSpecialFolder(CSIDL_PROGRAMS);
}

std::wstring BstDriverServiceName()
{
    return names::kBstDriverService;
}

std::wstring BstServiceName()
{
    return names::kBstService;
}

#endif

} // namespace shells
