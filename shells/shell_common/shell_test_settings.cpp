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
                               });
    return settings;
}

namespace
{
ATL::CStringW OrProduct(const std::wstring& value, const wchar_t* product)
{
    return value.empty() ? ATL::CStringW(product) : ATL::CStringW(value.c_str());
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

#endif

} // namespace shells
