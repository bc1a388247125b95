#include "removaldesk/removaldesk_settings.h"

#include "common/product_root.h"
#include "common/shared_names.h"

#if defined(DESKSHELL_HUB_TEST_HOOKS)
#include "common/hub/hub_test_settings.h"
#endif

namespace removaldesk
{

#if defined(DESKSHELL_HUB_TEST_HOOKS)

RemovaldeskTestSettings& RemovaldeskTest()
{
    using S = RemovaldeskTestSettings;
    using Key = hub::test::TestKey<S>;
    static S settings = hub::test::LoadTestSettings<S>(
        kTestSettingsVariable, maindesk::test::WithCommonKeys<S>({
                                   Key{L"uninstallRoot", &S::uninstallRoot},
                                   Key{L"closeMainWaitMs", &S::closeMainWaitMs},
                                   Key{L"msiexecWaitMs", &S::msiexecWaitMs},
                                   Key{L"quitToolWaitMs", &S::quitToolWaitMs},
                                   Key{L"mainTitle", &S::mainTitle},
                               }));
    return settings;
}

namespace
{
// A folder spelled with one trailing backslash, for comparing roots.
ATL::CStringW WithBackslash(const wchar_t* folder)
{
    ATL::CStringW text(folder);
    text.TrimRight(L'\\');
    return text + L'\\';
}
} // namespace

ATL::CStringW MainHubTitle()
{
    const std::wstring& title = RemovaldeskTest().mainTitle;
    return title.empty() ? ATL::CStringW(names::kMainHubWindowTitle) : ATL::CStringW(title.c_str());
}

DWORD CloseMainWaitMs()
{
    return RemovaldeskTest().closeMainWaitMs;
}

DWORD MsiexecWaitMs()
{
    return RemovaldeskTest().msiexecWaitMs;
}

DWORD QuitToolWaitMs()
{
    return RemovaldeskTest().quitToolWaitMs;
}

bool MayRemoveRoot(const ATL::CStringW& root, ATL::CStringW& reason)
{
    const std::wstring& allowed = RemovaldeskTest().uninstallRoot;
    if (allowed.empty() || WithBackslash(allowed.c_str()).CompareNoCase(WithBackslash(root)) != 0)
    {
        reason = L"not the root that the test settings name";
        return false;
    }
    return common::IsRemovableProductRoot(root, reason);
}

void PrepareHubProcess()
{
    static const bool prepared = [] {
        maindesk::test::ApplyCommonTestSettings(kTestSettingsVariable, RemovaldeskTest());
        return true;
    }();
    (void)prepared;
}

#else

ATL::CStringW MainHubTitle()
{
    return names::kMainHubWindowTitle;
}

DWORD CloseMainWaitMs()
{
    return kCloseMainWaitMs;
}

DWORD MsiexecWaitMs()
{
    return kMsiexecWaitMs;
}

DWORD QuitToolWaitMs()
{
    return kQuitToolWaitMs;
}

bool MayRemoveRoot(const ATL::CStringW& root, ATL::CStringW& reason)
{
    return common::IsRemovableProductRoot(root, reason);
}

void PrepareHubProcess()
{
}

#endif

} // namespace removaldesk
