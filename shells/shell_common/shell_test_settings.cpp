#include "shells/shell_common/shell_test_settings.h"

#include "common/shared_names.h"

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

#endif

} // namespace shells
