// The guest's identity on the hub in the test's own process (test setting
// hostPath: a fixture tree): GETIMEI, the IMEI service's replies, and the hub
// window's 1045 from another process against a local IMEI service. The
// download engine is process-wide: one process per case.
#include "local_hub.h"
#include "maindesk_test_util.h"

#include "common/shared_names.h"
#include "maindesk/vmdata_client.h"
#include "testsupport/HttpTestServer.h"
#include "testsupport/LogCapture.h"
#include "testsupport/MessagePump.h"
#include "testsupport/TcpTestServer.h"

#include <atlconv.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using maindesk_test::Built;
using maindesk_test::HubTree;
using maindesk_test::Ini;
using maindesk_test::LocalHub;
using maindesk_test::ProbeWhilePumping;
using maindesk_test::ReadFile;
using testsupport::HttpRoute;

namespace
{

const char kPropFile[] = "[prop]\r\nbrisko.gsm.deviceid=000000000000001\r\nother=1\r\n";

// A tree whose cached configuration names `imeiUrl` as the IMEI service. The
// configuration service is unreachable, so its run applies the shipped file,
// which names none, and the cached address stays.
class IdentityTree
{
public:
    explicit IdentityTree(const std::string& imeiUrl) : hub("[Setting]\r\nstat=0\r\n")
    {
        hub.tree.Copy(Built(L"typecrate.dll"));
        hub.settings->moduleDir = hub.tree.Program();
        testsupport::TcpTestServer closed;
        if (closed.Start())
        {
            hub.settings->configUrl = L"http://127.0.0.1:" + std::to_wstring(closed.Port());
            closed.Stop();
        }
        maindesk_test::WriteFile(Program() + L"CacheConfig\\CacheConfig.ini",
                                 "[url_setting]\r\nurl_version=1.0.0.0\r\n[url]\r\nimei_url=" + imeiUrl + "\r\n");
        maindesk_test::WriteFile(Program() + L"LocalConfig\\url_config.js", "{}");
    }
    std::wstring Program() const { return hub.tree.Program(); }
    std::wstring PropFile() const { return Program() + L"AndroidProp.ini"; }

    HubTree hub;
};

FileDownloadStatus Completed(const std::string& url, const std::string& body)
{
    FileDownloadStatus status;
    status.strUrl = url;
    status.nState = DOWNLOAD_COMPLETED;
    status.strContent = body;
    return status;
}

} // namespace

TEST(GuestIdentity, GetImeiAnswersPartOfTheStoredIdentity)
{
    hubhost::ComApartment apartment;
    IdentityTree tree("");
    LocalHub local;
    ASSERT_EQ(local.hr, S_OK);
    maindesk_test::WriteFile(tree.PropFile(), "[prop]\r\nbrisko.gsm.deviceid=ABCDEFGHIJKLMNO\r\n");
    CComVariant before;
    ASSERT_EQ(local.Call(L"GETIMEI", hub::EmptyArg(), hub::EmptyArg(), &before), S_OK);
    EXPECT_EQ(maindesk_test::DescribeScriptValue(before), L"\"null\""); // the path comes with INIT
    ASSERT_EQ(local.Call(L"INIT", CComVariant(0)), S_OK);

    struct Case
    {
        const char* file; // null: no file
        const wchar_t* answer;
    };
    const Case cases[] = {
        {"[prop]\r\nbrisko.gsm.deviceid=ABCDEFGHIJKLMNO\r\n", L"FGHIJKLMN"},
        {"[prop]\r\nbrisko.gsm.deviceid=ABCDEFGHIJ\r\n", L"ABCDEFGHI"},
        {"[prop]\r\nbrisko.gsm.deviceid=ABCDEFG\r\n", L"ABCDEFG"},
        {"[prop]\r\nbrisko.gsm.deviceid=ABCDEFGHI\r\n", L"ABCDEFGHI"},
        {"[prop]\r\nother=1\r\n", L"null"},
        {nullptr, L"null"},
    };
    for (const Case& c : cases)
    {
        ::DeleteFileW(tree.PropFile().c_str());
        if (c.file) maindesk_test::WriteFile(tree.PropFile(), c.file);
        CComVariant answer;
        EXPECT_EQ(local.Call(L"GETIMEI", hub::EmptyArg(), hub::EmptyArg(), &answer), S_OK);
        EXPECT_EQ(maindesk_test::DescribeScriptValue(answer), L"\"" + std::wstring(c.answer) + L"\"")
            << (c.file ? c.file : "no file");
    }
}

TEST(GuestIdentity, OnlyAWellFormedIdentityFromTheServiceIsStored)
{
    hubhost::ComApartment apartment;
    IdentityTree tree("");
    LocalHub local;
    ASSERT_EQ(local.hr, S_OK);
    testsupport::LogCapture log; // after the hub, which configures logging
    const std::string address = "http://imei.test/q?mac=00-11-22-33-44-55";
    struct Case
    {
        const char* name;
        std::string body;
        const wchar_t* stored; // null: the file stays as it was
        std::string url;
    };
    const Case cases[] = {
        {"15 digits", "{\"imei\":\"123456789012345\"}", L"123456789012345", address},
        {"letters and digits", "x {\"a\":1,\"imei\":\"AbC123\",\"b\":\"\"}", L"AbC123", address},
        {"a number", "{\"imei\":123456789012345}", nullptr, address},
        {"no marker", "{\"id\":\"123456789012345\"}", nullptr, address},
        {"an empty value", "{\"imei\":\"\"}", nullptr, address},
        {"CR and LF", "{\"imei\":\"1234\r\n[x]\r\ny=1\"}", nullptr, address},
        {"40 characters", "{\"imei\":\"" + std::string(40, '7') + "\"}", nullptr, address},
        {"other characters", "{\"imei\":\"12-34 56\"}", nullptr, address},
        {"no closing quote", "{\"imei\":\"123456789012345", nullptr, address},
        {"another address", "{\"imei\":\"123456789012345\"}", nullptr, "http://files.test/a.apk"},
    };
    for (const Case& c : cases)
    {
        maindesk_test::WriteFile(tree.PropFile(), kPropFile);
        const size_t refusals = log.Messages().size();
        local.hub->SetPendingImeiUrl(address);
        EXPECT_EQ(local.hub->OnDownloadStatusChanged(Completed(c.url, c.body)), 0);
        if (c.stored)
        {
            EXPECT_EQ(Ini(tree.PropFile(), L"brisko.gsm.deviceid", L"prop"), c.stored) << c.name;
            EXPECT_EQ(Ini(tree.PropFile(), L"other", L"prop"), L"1") << c.name;
            // Handed to the guest, and refused: the client was never started.
            const std::vector<std::wstring> messages = log.Messages();
            EXPECT_TRUE(std::any_of(messages.begin() + static_cast<std::ptrdiff_t>(refusals), messages.end(),
                                    [](const std::wstring& m) {
                                        return m.find(L"brisko.gsm.deviceid not sent") != std::wstring::npos;
                                    }))
                << c.name;
        }
        else
        {
            EXPECT_EQ(ReadFile(tree.PropFile()), kPropFile) << c.name;
        }
    }
    EXPECT_EQ(maindesk::VmDataClient::Instance().QueuedCount(), 0u);
}

namespace
{
// INIT, the configuration's run applied, and the hub window titled for hubprobe.
void InitForMessages(LocalHub& local)
{
    ASSERT_EQ(local.Call(L"INIT", CComVariant(0)), S_OK);
    ASSERT_TRUE(testsupport::PumpUntil([&] { return local.sink.Count(L"SetURL") >= 2; }, 30000));
    const std::wstring title = L"{maindesk-identity-" + std::to_wstring(::GetCurrentProcessId()) + L"}";
    ASSERT_TRUE(local.hub->SetHubTitle(title.c_str()));
}

DWORD Send1045()
{
    const std::wstring title = L"{maindesk-identity-" + std::to_wstring(::GetCurrentProcessId()) + L"}";
    const std::wstring args[] = {L"send", title, std::to_wstring(WM_DOWNLOAD_IMEI), L"0", L"0"};
    return ProbeWhilePumping(args, std::size(args));
}
} // namespace

TEST(GuestIdentity, Message1045StoresTheIdentityFromTheService)
{
    hubhost::ComApartment apartment;
    testsupport::HttpTestServer service;
    ASSERT_TRUE(service.Start());
    service.SetRoute("/imei", HttpRoute::Ok("{\"imei\":\"862966012345678\"}"));
    IdentityTree tree(service.Url("/imei?v=1&"));
    LocalHub local;
    ASSERT_EQ(local.hr, S_OK);
    InitForMessages(local);

    EXPECT_EQ(Send1045(), 0u);
    EXPECT_TRUE(testsupport::PumpUntil(
        [&] { return Ini(tree.PropFile(), L"brisko.gsm.deviceid", L"prop") == L"862966012345678"; }, 30000));
    const std::vector<testsupport::HttpRequestRecord> requests = service.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].target.rfind("/imei?v=1&mac=", 0), 0u) << requests[0].target;
    CComVariant answer;
    EXPECT_EQ(local.Call(L"GETIMEI", hub::EmptyArg(), hub::EmptyArg(), &answer), S_OK);
    EXPECT_EQ(maindesk_test::DescribeScriptValue(answer), L"\"601234567\"");
}

TEST(GuestIdentity, Message1045WithoutAServiceAsksNothing)
{
    hubhost::ComApartment apartment;
    testsupport::HttpTestServer service;
    ASSERT_TRUE(service.Start());
    service.SetRoute("/imei", HttpRoute::Ok("{\"imei\":\"862966012345678\"}"));
    IdentityTree tree("");
    LocalHub local;
    ASSERT_EQ(local.hr, S_OK);
    InitForMessages(local);

    EXPECT_EQ(Send1045(), 0u);
    testsupport::PumpUntil([] { return false; }, 1500);
    EXPECT_EQ(service.Requests().size(), 0u);
    EXPECT_FALSE(maindesk_test::Exists(tree.PropFile()));
}
