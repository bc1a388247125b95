#include "probedesk/probedesk_settings.h"

#include "common/module_path.h"

#if defined(DESKSHELL_HUB_TEST_HOOKS)
#include "common/hub/hub_test_settings.h"

#include <mutex>
#endif

namespace probedesk
{

#if defined(DESKSHELL_HUB_TEST_HOOKS)

ProbedeskTestSettings& ProbedeskTest()
{
    using S = ProbedeskTestSettings;
    using Key = hub::test::TestKey<S>;
    static S settings = hub::test::LoadTestSettings<S>(
        kTestSettingsVariable, maindesk::test::WithCommonKeys<S>({
                                   Key{L"shadeprobeWaitMs", &S::shadeprobeWaitMs},
                                   Key{L"vtprobeWaitMs", &S::vtprobeWaitMs},
                                   Key{L"vmInitedWaitMs", &S::vmInitedWaitMs},
                                   Key{L"msiexecWaitMs", &S::msiexecWaitMs},
                                   Key{L"helperWaitMs", &S::helperWaitMs},
                                   Key{L"serviceRetryMs", &S::serviceRetryMs},
                               }));
    return settings;
}

Bounds CurrentBounds()
{
    const ProbedeskTestSettings& s = ProbedeskTest();
    Bounds bounds;
    bounds.shadeprobeWaitMs = s.shadeprobeWaitMs;
    bounds.vtprobeWaitMs = s.vtprobeWaitMs;
    bounds.vmInitedWaitMs = s.vmInitedWaitMs;
    bounds.msiexecWaitMs = s.msiexecWaitMs;
    bounds.helperWaitMs = s.helperWaitMs;
    bounds.serviceRetryMs = s.serviceRetryMs;
    return bounds;
}

ATL::CStringW HostProgramPath()
{
    const std::wstring& path = ProbedeskTest().hostPath;
    return path.empty() ? common::GetModulePath(nullptr) : ATL::CStringW(path.c_str());
}

ATL::CStringW ModuleFolder()
{
    const std::wstring& folder = ProbedeskTest().moduleFolder;
    return folder.empty() ? GetModuleDir() : ATL::CStringW(folder.c_str());
}

void PrepareHubProcess()
{
    static std::once_flag once;
    std::call_once(once, [] { maindesk::test::ApplyCommonTestSettings(kTestSettingsVariable, ProbedeskTest()); });
}

#else

Bounds CurrentBounds()
{
    return Bounds();
}

ATL::CStringW HostProgramPath()
{
    return common::GetModulePath(nullptr);
}

ATL::CStringW ModuleFolder()
{
    return GetModuleDir();
}

void PrepareHubProcess()
{
}

#endif

} // namespace probedesk
