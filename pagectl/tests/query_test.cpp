// GetDownloadUrl in the test's process: the request the query sends, the event
// the page's listeners get on the control's thread, failures, queries at once,
// and a control released while its query runs.
#include <gtest/gtest.h>

#include <atlconv.h>

#include <algorithm>
#include <map>
#include <atomic>
#include <set>
#include <string>

#include "common/com_init.h"
#include "pagectl/page_stat.h"
#include "pagectl_test_util.h"
#include "shells/vtprobe/tests/vtprobe_test_util.h"
#include "testsupport/FixtureTree.h"
#include "testsupport/HttpTestServer.h"
#include "testsupport/MessagePump.h"
#include "testsupport/StatTestServer.h"
#include "testsupport/Polling.h"

using ATL::CComPtr;
using pagectl_test::Library;
using pagectl_test::RecordingListener;
using testsupport::HttpRoute;
using testsupport::HttpTestServer;

namespace
{
constexpr char kRoute[] = "/mg_stat.fcg";
constexpr DWORD kEventWaitMs = 20000;

std::string Narrow(const std::wstring& w)
{
    return std::string(ATL::CW2A(w.c_str(), CP_UTF8));
}

// The query's parameters, decoded; a key that came twice keeps its first value.
std::map<std::string, std::string> QueryValues(const std::string& target)
{
    std::map<std::string, std::string> values;
    for (const auto& pair : testsupport::QueryPairs(target)) values.emplace(pair.first, pair.second);
    return values;
}

class PagectlQuery : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.Start());
        Library::Built().Settings(L"pageStat=127.0.0.1:" + std::to_wstring(server.Port()) + L";httpTimeoutMs=1000");
    }
    void TearDown() override
    {
        server.Stop();
        Library::Built().Settings(L"httpTimeoutMs=10000");
    }

    // A control from `lib` with the recording listeners set.
    CComPtr<IZynCtl> Control(const Library& lib = Library::Built())
    {
        CComPtr<IZynCtl> control = lib.Create();
        EXPECT_TRUE(control);
        if (control) EXPECT_EQ(control->put_listeners(&listener), S_OK);
        return control;
    }
    bool WaitEvents(size_t count, DWORD ms = kEventWaitMs)
    {
        return testsupport::PumpUntil([&] { return listener.calls.size() >= count; }, ms);
    }
    std::wstring Reply(size_t i) const
    {
        const ATL::CComVariant& v = listener.calls.at(i).args.at(1);
        return v.vt == VT_BSTR ? std::wstring(v.bstrVal, ::SysStringLen(v.bstrVal)) : L"<not text>";
    }

    common::ScopedComInit apartment;
    HttpTestServer server;
    RecordingListener listener;
};
} // namespace

TEST_F(PagectlQuery, PostsTheQueryAndHandsTheReplyToTheListenersOnTheControlsThread)
{
    server.SetRoute(kRoute, HttpRoute::Ok("http://dl.example/a.apk"));
    CComPtr<IZynCtl> control = Control();
    ASSERT_EQ(control->GetDownloadUrl(), S_OK);
    ASSERT_TRUE(WaitEvents(1));

    const std::vector<testsupport::HttpRequestRecord> requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    const testsupport::HttpRequestRecord& r = requests[0];
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.path, kRoute);
    EXPECT_EQ(r.target.rfind("/mg_stat.fcg?u=2102&u1=", 0), 0u) << r.target;
    EXPECT_NE(r.target.find("&u6=1018"), std::string::npos) << r.target;
    EXPECT_EQ(r.Header("content-type"), "application/x-www-form-urlencoded");
    EXPECT_TRUE(r.body.empty());
    std::map<std::string, std::string> values = QueryValues(r.target);
    EXPECT_EQ(values.size(), 7u) << r.target;
    EXPECT_EQ(values["u1"], "1.0.0.0");
    EXPECT_FALSE(values["u2"].empty());
    EXPECT_EQ(values["u2"], Narrow(std::wstring(pagectl::AdapterText().GetString())));
    EXPECT_EQ(values["u3"], "(null)");
    EXPECT_EQ(values["u5"], "-2") << "no detection tool beside the library";

    const RecordingListener::Call& call = listener.calls[0];
    EXPECT_EQ(call.dispid, DISPID_VALUE);
    EXPECT_EQ(call.flags, DISPATCH_METHOD);
    EXPECT_EQ(call.lcid, 1024u);
    EXPECT_EQ(call.thread, ::GetCurrentThreadId());
    EXPECT_EQ(call.namedArgs, 0u);
    EXPECT_FALSE(call.wantsResult);
    ASSERT_EQ(call.args.size(), 3u);
    EXPECT_EQ(pagectl_test::VariantText(call.args[0]), L"VT_BSTR:GetDownloadUrl");
    EXPECT_EQ(Reply(0), L"http://dl.example/a.apk");
    EXPECT_EQ(call.args[2].vt, VT_EMPTY);
}

TEST_F(PagectlQuery, CutsLongRepliesAndAnswersEmptyWhenTheServiceFails)
{
    const struct
    {
        const char* what;
        HttpRoute route;
        bool closedPort;
        std::wstring reply;
    } cases[] = {
        {"3000-byte reply", HttpRoute::Ok(std::string(3000, 'x')), false, std::wstring(1024, L'x')},
        {"silent server", [] { HttpRoute r; r.silent = true; return r; }(), false, L""},
        {"closed port", HttpRoute::Ok("unused"), true, L""},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        listener.calls.clear();
        server.SetRoute(kRoute, c.route);
        if (c.closedPort)
        {
            HttpTestServer closed;
            ASSERT_TRUE(closed.Start());
            const unsigned short port = closed.Port();
            closed.Stop();
            Library::Built().Settings(L"pageStat=127.0.0.1:" + std::to_wstring(port));
        }
        CComPtr<IZynCtl> control = Control();
        ASSERT_EQ(control->GetDownloadUrl(), S_OK);
        ASSERT_TRUE(WaitEvents(1));
        EXPECT_EQ(Reply(0), c.reply);
        EXPECT_EQ(pagectl_test::VariantText(listener.calls[0].args[0]), L"VT_BSTR:GetDownloadUrl");
        testsupport::PumpFor(200);
        EXPECT_EQ(listener.calls.size(), 1u);
    }
}

TEST_F(PagectlQuery, FiveQueriesAtOnceGiveFiveEventsEachOnce)
{
    std::atomic<int> served{0};
    HttpRoute route;
    route.respond = [&](const testsupport::HttpRequestRecord&, HttpRoute& answer) {
        answer.body = "reply " + std::to_string(++served);
    };
    server.SetRoute(kRoute, route);
    CComPtr<IZynCtl> control = Control();
    for (int i = 0; i < 5; ++i) ASSERT_EQ(control->GetDownloadUrl(), S_OK);
    ASSERT_TRUE(WaitEvents(5));
    testsupport::PumpFor(300);
    ASSERT_EQ(listener.calls.size(), 5u);
    std::set<std::wstring> replies;
    for (size_t i = 0; i < 5; ++i)
    {
        replies.insert(Reply(i));
        EXPECT_EQ(listener.calls[i].thread, ::GetCurrentThreadId());
    }
    EXPECT_EQ(replies, (std::set<std::wstring>{L"reply 1", L"reply 2", L"reply 3", L"reply 4", L"reply 5"}));
}

// A fixture copy of the library: ZynConfig.ini with a version that holds
// query syntax, and the detection tool's stand-in beside it.
TEST_F(PagectlQuery, EncodesEachValueAndReportsTheProbesVerdict)
{
    vtprobe_test::ProbeTree tree;
    tree.Scenario([] {
        Json::Value s;
        s["line"] = "Final returnValue = 1";
        return s;
    }());
    tree.Copy(pagectl_test::ProgramFolder() + L"Pagectl.dll");
    ::WritePrivateProfileStringW(L"Setting", L"ProVersion", L"1.0&x=y", tree.Config().c_str());
    server.SetRoute(kRoute, HttpRoute::Ok("ok"));
    {
        Library copy(tree.Program() + L"Pagectl.dll");
        copy.Settings(L"pageStat=127.0.0.1:" + std::to_wstring(server.Port()));
        CComPtr<IZynCtl> control = Control(copy);
        ASSERT_TRUE(control);
        ASSERT_EQ(control->GetDownloadUrl(), S_OK);
        ASSERT_TRUE(WaitEvents(1, 60000));
        control.Release();
    }
    const std::vector<testsupport::HttpRequestRecord> requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto pairs = testsupport::QueryPairs(requests[0].target);
    EXPECT_EQ(pairs.size(), 7u) << requests[0].target;
    std::map<std::string, std::string> values = QueryValues(requests[0].target);
    EXPECT_EQ(values["u1"], "1.0&x=y") << requests[0].target;
    EXPECT_EQ(values["u5"], "2") << requests[0].target;
    EXPECT_EQ(values.count("x"), 0u);
}

// Released while its query waits for the service: no fault, no event, and the
// library unloads once the query has ended.
TEST_F(PagectlQuery, AControlReleasedMidQueryGetsNoEventAndTheLibraryUnloads)
{
    testsupport::FixtureTree tree(L"pagectl");
    tree.Copy(pagectl_test::ProgramFolder() + L"Pagectl.dll");
    const std::wstring path = tree.Program() + L"Pagectl.dll";
    HttpRoute gated = HttpRoute::Ok("late");
    gated.gate = HttpRoute::Gate::BeforeHeaders;
    server.SetRoute(kRoute, gated);
    {
        Library copy(path);
        copy.Settings(L"pageStat=127.0.0.1:" + std::to_wstring(server.Port()) + L";httpTimeoutMs=20000");
        CComPtr<IZynCtl> control = Control(copy);
        ASSERT_TRUE(control);
        ASSERT_EQ(control->GetDownloadUrl(), S_OK);
        ASSERT_TRUE(server.WaitForHeld(kRoute, 1, 20000));
        control.Release();
        copy.Free(); // the query keeps the library
        EXPECT_NE(::GetModuleHandleW(path.c_str()), nullptr);
    }
    server.Release(kRoute);
    EXPECT_TRUE(testsupport::WaitUntil([&] { return ::GetModuleHandleW(path.c_str()) == nullptr; }, 20000))
        << "the library stayed loaded";
    testsupport::PumpFor(300);
    EXPECT_TRUE(listener.calls.empty());
}

TEST(PagectlStatSender, StartsOnlyForAQueuedAddressAndStopsWhenTold)
{
    HttpTestServer server;
    ASSERT_TRUE(server.Start());
    server.SetRoute("/count", HttpRoute::Ok("1"));
    EXPECT_FALSE(pagectl::CPageStatContext::SenderRunning());
    pagectl::CPageStatContext::Instance().Queue(ATL::CStringW(server.Url("/count").c_str()));
    EXPECT_TRUE(server.WaitForCount("/count", 1, 20000));
    EXPECT_TRUE(pagectl::CPageStatContext::SenderRunning());
    pagectl::CPageStatContext::StopSender();
    EXPECT_TRUE(testsupport::WaitUntil([] { return !pagectl::CPageStatContext::SenderRunning(); }, 10000));
    server.Stop();
}

namespace
{
// Drops the page's last reference to the control from inside its first call.
class ReleasingListener : public RecordingListener
{
public:
    explicit ReleasingListener(CComPtr<IZynCtl>& control) : m_control(control) {}
    STDMETHOD(Invoke)(DISPID dispid, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                      EXCEPINFO* info, UINT* arg) override
    {
        m_control.Release();
        return RecordingListener::Invoke(dispid, riid, lcid, flags, params, result, info, arg);
    }

private:
    CComPtr<IZynCtl>& m_control;
};
} // namespace

TEST_F(PagectlQuery, AListenerThatReleasesTheControlEndsItCleanly)
{
    server.SetRoute(kRoute, HttpRoute::Ok("bye"));
    CComPtr<IZynCtl> control = Library::Built().Create();
    ASSERT_TRUE(control);
    ReleasingListener releasing(control);
    ASSERT_EQ(control->put_listeners(&releasing), S_OK);
    ASSERT_EQ(control->GetDownloadUrl(), S_OK);
    ASSERT_TRUE(testsupport::PumpUntil([&] { return !releasing.calls.empty(); }, kEventWaitMs));
    testsupport::PumpFor(300);
    EXPECT_FALSE(control);
    EXPECT_EQ(releasing.calls.size(), 1u);
    EXPECT_EQ(releasing.refs, 1) << "the control did not go";
}
