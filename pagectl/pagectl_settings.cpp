#include "pagectl/pagectl_settings.h"

#include <cwchar>
#include <string>
#include <vector>

#include "common/drop_folder.h"
#include "common/shared_names.h"
#include "pagectl_config.h"

#if defined(DESKSHELL_HUB_TEST_HOOKS)
#include "common/hub/hub_test_settings.h"
#endif

namespace pagectl
{
namespace
{
#if defined(DESKSHELL_HUB_TEST_HOOKS)
struct PagectlTestSettings
{
    std::wstring pageStat; // "<host>:<port>"; empty: the built-in host
    std::wstring origins = PAGECTL_ALLOWED_ORIGINS;
    std::wstring productKey = names::kProductKey;
    std::wstring dropFolder; // empty: the user's own
    DWORD httpTimeoutMs = 10000;
};

const std::vector<hub::test::TestKey<PagectlTestSettings>>& Keys()
{
    static const std::vector<hub::test::TestKey<PagectlTestSettings>> keys = {
        {L"pageStat", &PagectlTestSettings::pageStat},
        {L"origins", &PagectlTestSettings::origins},
        {L"productKey", &PagectlTestSettings::productKey},
        {L"dropFolder", &PagectlTestSettings::dropFolder},
        {L"httpTimeoutMs", &PagectlTestSettings::httpTimeoutMs},
    };
    return keys;
}

constexpr wchar_t kVariable[] = L"PAGECTL_TEST_SETTINGS";

PagectlTestSettings& Test()
{
    static PagectlTestSettings settings = hub::test::LoadTestSettings<PagectlTestSettings>(kVariable, Keys());
    return settings;
}
#endif
} // namespace

PageStatEndpoint GetPageStatEndpoint()
{
    PageStatEndpoint endpoint;
    endpoint.host = DESKSHELL_PAGESTAT_HOST;
#if defined(DESKSHELL_HUB_TEST_HOOKS)
    const PagectlTestSettings& t = Test();
    const size_t colon = t.pageStat.rfind(L':');
    if (colon != std::wstring::npos)
    {
        endpoint.host = t.pageStat.substr(0, colon).c_str();
        endpoint.port = static_cast<INTERNET_PORT>(std::wcstoul(t.pageStat.c_str() + colon + 1, nullptr, 10));
    }
    endpoint.timeoutMs = t.httpTimeoutMs;
#endif
    return endpoint;
}

ATL::CStringW AllowedOrigins()
{
#if defined(DESKSHELL_HUB_TEST_HOOKS)
    return Test().origins.c_str();
#else
    return PAGECTL_ALLOWED_ORIGINS;
#endif
}

ATL::CStringW ProductKey()
{
#if defined(DESKSHELL_HUB_TEST_HOOKS)
    return Test().productKey.c_str();
#else
    return names::kProductKey;
#endif
}

ATL::CStringW DropFolder()
{
#if defined(DESKSHELL_HUB_TEST_HOOKS)
    if (!Test().dropFolder.empty())
    {
        ATL::CStringW folder = Test().dropFolder.c_str();
        folder.TrimRight(L"\\");
        return folder;
    }
#endif
    ATL::CStringW folder = common::DropFolderPath();
    folder.TrimRight(L"\\");
    return folder;
}

#if defined(DESKSHELL_HUB_TEST_HOOKS)
void ApplyTestSettings(const wchar_t* text)
{
    const std::wstring value = text ? text : L"";
    hub::test::ApplyTestSettings(kVariable, value, Keys(), Test());
}
#endif

} // namespace pagectl
