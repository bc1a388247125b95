// The site lock: which page URLs pass the allowed origins, and what the
// members do for each kind of container once a browser has marked the control
// as scripted by untrusted pages.
#include <gtest/gtest.h>

#include <atlbase.h>
#include <atlctl.h> // the IObjectSafety id for CComQIPtr

#include <algorithm>
#include <string>
#include <vector>

#include "common/com_init.h"
#include "pagectl/site_lock.h"
#include "pagectl_test_util.h"
#include "platform/tool_standins/testkit/standin_kit.h"
#include "testsupport/FixtureTree.h"
#include "testsupport/HttpTestServer.h"
#include "testsupport/MessagePump.h"
#include "testsupport/Polling.h"

using ATL::CComPtr;
using ATL::CComQIPtr;
using pagectl_test::Library;
using pagectl_test::TestSite;

TEST(PagectlSiteLock, AcceptsOnlyHttpsPagesOfAnAllowedHostAndPort)
{
    const wchar_t* origins = L"https://pages.test;https://other.test:8443/";
    const struct
    {
        const wchar_t* url;
        bool allowed;
    } cases[] = {
        {L"https://pages.test/a", true},
        {L"https://PAGES.Test/a?x=1#y", true},
        {L"https://pages.test", true},
        {L"https://pages.test:443/a", true},
        {L"https://other.test:8443/index.html", true},
        {L"http://pages.test/a", false},
        {L"https://pages.test:8443/", false},
        {L"https://other.test/", false},
        {L"https://pages.test.evil.example/", false},
        {L"https://evil.example/?https://pages.test", false},
        {L"https://pages.test@evil.example/", false},
        {L"https://evil.example\\@pages.test/", false},
        {L"https://pages.test:/a", false},
        {L"https://pages.test:99999/a", false},
        {L"file:///C:/pages.test/a.html", false},
        {L"https:///a", false},
        {L"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(pagectl::IsAllowedPageUrl(c.url, origins), c.allowed) << std::string(c.url, c.url + wcslen(c.url));
    EXPECT_FALSE(pagectl::IsAllowedPageUrl(L"https://pages.test/a", L""));
    EXPECT_FALSE(pagectl::IsAllowedPageUrl(L"https://pages.test/a", L"http://pages.test"));
}

namespace
{
constexpr char kRoute[] = "/mg_stat.fcg";

enum class Container
{
    NoSite,
    SiteWithoutMoniker,
    ClientSite,    // SetClientSite
    ObjectSite,    // IObjectWithSite::SetSite
    UnsafeNoSite,  // no safety option enabled
};
} // namespace

TEST(PagectlSiteLock, MembersActOnlyForAllowedPagesOnceUntrustedCallersAreEnabled)
{
    common::ScopedComInit apartment;
    testsupport::FixtureTree tree(L"pagectl_lock");
    const standins::ToolCopy product = standins::ToolCopy::Recorder(tree.Program(), L"Deskshell.exe");
    ASSERT_TRUE(product.Install());
    pagectl_test::ProductKey key(product.Path());
    const std::wstring drop = tree.Root() + L"\\Drop";
    testsupport::HttpTestServer server;
    ASSERT_TRUE(server.Start());
    server.SetRoute(kRoute, testsupport::HttpRoute::Ok("reply"));
    Library::Built().Settings(L"origins=https://pages.test;productKey=" + key.Path() + L";dropFolder=" + drop +
                              L";pageStat=127.0.0.1:" + std::to_wstring(server.Port()));

    const struct
    {
        const char* what;
        Container container;
        const wchar_t* url;
        bool acts;
    } cases[] = {
        {"no site", Container::NoSite, L"", false},
        {"no moniker", Container::SiteWithoutMoniker, L"", false},
        {"allowed page", Container::ClientSite, L"https://pages.test/a", true},
        {"allowed page through SetSite", Container::ObjectSite, L"https://pages.test/a", true},
        {"plain http", Container::ClientSite, L"http://pages.test/a", false},
        {"other port", Container::ClientSite, L"https://pages.test:8443/", false},
        {"longer host", Container::ClientSite, L"https://pages.test.evil.example/", false},
        {"origin in the query", Container::ClientSite, L"https://evil.example/?https://pages.test", false},
        {"no safety option, no site", Container::UnsafeNoSite, L"", true},
    };
    int acted = 0;
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i)
    {
        const auto& c = cases[i];
        SCOPED_TRACE(c.what);
        pagectl_test::RecordingListener listener;
        TestSite site(true, nullptr, c.url);
        {
            CComPtr<IZynCtl> control = Library::Built().Create();
            ASSERT_TRUE(control);
            if (c.container != Container::UnsafeNoSite)
                ASSERT_EQ(CComQIPtr<IObjectSafety>(control)->SetInterfaceSafetyOptions(
                              IID_IDispatch, INTERFACESAFE_FOR_UNTRUSTED_CALLER, INTERFACESAFE_FOR_UNTRUSTED_CALLER),
                          S_OK);
            if (c.container == Container::ObjectSite)
                ASSERT_EQ(CComQIPtr<IObjectWithSite>(control)->SetSite(static_cast<IOleClientSite*>(&site)), S_OK);
            else if (c.container != Container::NoSite && c.container != Container::UnsafeNoSite)
                ASSERT_EQ(CComQIPtr<IOleObject>(control)->SetClientSite(&site), S_OK);
            ASSERT_EQ(control->put_listeners(&listener), S_OK);

            ATL::CComVariant path;
            ASSERT_EQ(control->GetZynPro(&path), S_OK);
            EXPECT_EQ(pagectl_test::VariantText(path), L"VT_BSTR:" + (c.acts ? product.Path() : std::wstring()));
            const std::wstring id = L"case" + std::to_wstring(i);
            EXPECT_EQ(control->SavePreDealInfo(ATL::CComVariant(id.c_str()), 0), S_OK);
            EXPECT_EQ(::GetFileAttributesW((drop + L"\\" + id + L".preid").c_str()) != INVALID_FILE_ATTRIBUTES,
                      c.acts);
            EXPECT_EQ(control->RunWithJson(ATL::CComBSTR(id.c_str())), S_OK);
            const int before = server.Count(kRoute);
            EXPECT_EQ(control->GetDownloadUrl(), S_OK);
            if (c.acts)
            {
                ++acted;
                EXPECT_TRUE(testsupport::PumpUntil([&] { return !listener.calls.empty(); }, 20000));
            }
            else
            {
                testsupport::PumpFor(300);
                EXPECT_EQ(server.Count(kRoute), before);
                EXPECT_TRUE(listener.calls.empty());
            }
            CComQIPtr<IOleObject>(control)->SetClientSite(nullptr);
            CComQIPtr<IObjectWithSite>(control)->SetSite(nullptr);
        }
    }
    // The product started once for each page that may act, with that case's text.
    EXPECT_TRUE(testsupport::WaitUntil([&] { return static_cast<int>(product.Records().size()) >= acted; }, 20000));
    testsupport::PumpFor(300);
    const std::vector<Json::Value> runs = product.Records();
    ASSERT_EQ(static_cast<int>(runs.size()), acted);
    std::vector<std::wstring> texts;
    for (const Json::Value& run : runs) texts.push_back(standins::RecordArgs(run).back());
    std::sort(texts.begin(), texts.end());
    EXPECT_EQ(texts, (std::vector<std::wstring>{L"case2", L"case3", L"case8"}));
    server.Stop();
}
