// The guest's provisioning at INIT: the launch image and custom configuration
// moved into the guest's shared folder, the configuration request and the
// checks of its reply, the guest's identity, and the configuration workers
// against a hub that goes or a second INIT. The services are a local HTTP
// server on 127.0.0.1 (reached as "localhost": Wine names a cache file after
// the URL's last dot, so the host must have none).
#include "guestdesk/tests/guestdesk_test_util.h"

#include "common/imei.h"
#include "common/ini.h"
#include "guestdesk/imei_provider.h"
#include "testsupport/HttpTestServer.h"
#include "testsupport/LogCapture.h"
#include "testsupport/Polling.h"
#include "testsupport/ScopedEnv.h"
#include "testsupport/TreeRemoval.h"

#include <filesystem>
#include <map>

// The cases aim the hub at local services through its test settings, which
// only the test build has.
#if defined(DESKSHELL_HUB_TEST_HOOKS)

using namespace guestdesk_test;
using testsupport::HttpRoute;

namespace
{

constexpr char kConfigPath[] = "/vbox/config/geturl";
constexpr char kImeiPath[] = "/imei";
constexpr char kChecksum[] = "0123456789abcdef0123456789abcdef";
constexpr char kMac[] = "00-11-22-AA-BB-CC";
constexpr char kImei[] = "123456789012345";

// `status` -1: the connection is reset, no answer at all.
std::wstring Wide(const std::string& ascii)
{
    return std::wstring(ascii.begin(), ascii.end());
}

HttpRoute Answer(const std::string& body, int status = 200)
{
    HttpRoute route = HttpRoute::Ok(body);
    route.reset = status < 0;
    route.status = status < 0 ? 200 : status;
    route.reason = status == 200 ? "OK" : "Error";
    route.headers.push_back({"Cache-Control", "no-store"});
    return route;
}

std::string DeviceId(const std::wstring& prop)
{
    return Narrow(common::ReadIniString(prop.c_str(), L"prop", L"brisko.gsm.deviceid", L"<none>").GetString());
}

// The values of a form-encoded query, decoded.
std::map<std::string, std::string> QueryValues(const std::string& query)
{
    std::map<std::string, std::string> values;
    size_t start = 0;
    while (start <= query.size())
    {
        size_t end = query.find('&', start);
        if (end == std::string::npos) end = query.size();
        const std::string pair = query.substr(start, end - start);
        const size_t equals = pair.find('=');
        std::string value;
        for (size_t i = equals + 1; equals != std::string::npos && i < pair.size(); ++i)
        {
            if (pair[i] == '+')
                value += ' ';
            else if (pair[i] == '%' && i + 2 < pair.size())
            {
                value += static_cast<char>(std::stoi(pair.substr(i + 1, 2), nullptr, 16));
                i += 2;
            }
            else
                value += pair[i];
        }
        values[pair.substr(0, equals)] = value;
        start = end + 1;
    }
    return values;
}

bool PassesLuhn(const std::string& imei)
{
    return !imei.empty() && common::LuhnCheckDigit(imei.substr(0, imei.size() - 1)) == imei.back() - '0';
}

// The local services and the settings that aim the hub at them.
class Services
{
public:
    Services()
    {
        EXPECT_TRUE(server.Start());
    }
    ~Services() { server.Stop(); }

    std::string Base() const { return "http://localhost:" + std::to_string(server.Port()); }
    std::string ImeiUrl() const { return Base() + kImeiPath + "?"; }
    // A configuration reply with `checksum` and the JSON text of IMEI_url (none
    // when empty).
    std::string Reply(const std::string& checksum, const std::string& imeiUrl) const
    {
        std::string body = "{ // the service's reply\n\"checksum\":\"" + checksum + "\"";
        if (!imeiUrl.empty()) body += ",\"IMEI_url\":" + imeiUrl;
        return body + "}";
    }
    std::string GoodReply() const { return Reply(kChecksum, "\"" + ImeiUrl() + "\""); }
    // GUESTDESK_TEST_SETTINGS for the library.
    std::wstring Settings(const char* productVersion = "2.2.0.1") const
    {
        return L"configUrl=" + Wide(Base()) + L";checksum=" + Wide(kChecksum) +
               L";mac=" + Wide(kMac) + L";productVersion=" + Wide(productVersion);
    }

    testsupport::HttpTestServer server;
};

// The hub class in this process, the services local, and identity providers
// of the test's own AndroidProp.ini files.
class Provisioning : public GuestdeskTest
{
protected:
    void SetUp() override
    {
        GuestdeskTest::SetUp();
        auto& settings = guestdesk::GuestdeskTest();
        settings.configUrl = Wide(services.Base()).c_str();
        settings.checksum = Wide(kChecksum).c_str();
        settings.mac = Wide(kMac).c_str();
        settings.productVersion = L"2.2.0.1";
    }

    // A provider of a new AndroidProp.ini holding `content` (no file when null).
    std::shared_ptr<CImeiProvider> Provider(const char* content = "[prop]\r\n")
    {
        const std::wstring prop = temp.Path() + L"prop" + std::to_wstring(++m_props) + L"\\AndroidProp.ini";
        common::CreateFolderPath(prop.substr(0, prop.find_last_of(L'\\')).c_str());
        if (content) WriteFile(prop, content);
        return std::make_shared<CImeiProvider>(prop.c_str());
    }
    guestdesk::ConfigRequest Request(std::shared_ptr<CImeiProvider> provider) const
    {
        guestdesk::ConfigRequest request;
        request.serviceUrl = Wide(services.Base()).c_str();
        request.checksum = Wide(kChecksum).c_str();
        request.provider = std::move(provider);
        return request;
    }

    Services services;

private:
    int m_props = 0;
};

// A hub after INIT in the test's product tree, for its shared files.
class ProvisioningShare : public Provisioning
{
protected:
    void SetUp() override
    {
        Provisioning::SetUp();
        services.server.SetRoute(kConfigPath, Answer("", 404));
        hub = std::make_unique<LocalHub>();
        hub->Start(tree.Program());
        program = tree.Program();
        share = AppData() + L"AndroidShare\\";
        prop = program + L"AndroidProp.ini";
    }

    std::unique_ptr<LocalHub> hub;
    std::wstring program;
    std::wstring share;
    std::wstring prop;
};

} // namespace

TEST_F(ProvisioningShare, LaunchImageAndCustomConfigurationMoveOnce)
{

    struct Row
    {
        const char* name;
        const char* bgImg;
        const char* appConfig;
        bool sourcesThere;
        bool targetsThere;
        std::vector<const wchar_t*> texts;
        bool moved;
    };
    const Row rows[] = {
        {"moved", "img\\boot.png", "cfg\\game.cfg", true, false,
         {L"Launch Image Move OK.", L"Custom Config Move OK."}, true},
        {"already shared", "img\\boot.png", "cfg\\game.cfg", true, true,
         {L"Launch Check OK.", L"Custom Config Check OK."}, false},
        {"no source", "img\\boot.png", "cfg\\game.cfg", false, false,
         {L"Launch Image Not Find.", L"Custom Config Not Find."}, false},
        {"empty keys", "", "", true, false, {L"Default Launch.", L"NO Custom Config."}, false},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(testsupport::RemoveTree(share));
        WriteFile(prop, std::string("[prop]\r\nbrisko.bgImg=") + row.bgImg + "\r\nbrisko.app_config=" +
                            row.appConfig + "\r\n");
        ::DeleteFileW((program + L"img\\boot.png").c_str());
        ::DeleteFileW((program + L"cfg\\game.cfg").c_str());
        if (row.sourcesThere)
        {
            WriteFile(program + L"img\\boot.png", "new image");
            WriteFile(program + L"cfg\\game.cfg", "new config");
        }
        if (row.targetsThere)
        {
            WriteFile(share + L"img\\img\\boot.png", "shared image");
            WriteFile(share + L"config\\cfg\\game.cfg", "shared config");
        }
        testsupport::LogCapture log;
        hub->hub->CheckZynShell();
        for (const wchar_t* text : row.texts) EXPECT_TRUE(log.Has(text, log4cplus::DEBUG_LOG_LEVEL)) << Narrow(text);
        if (row.moved)
        {
            EXPECT_EQ(ReadFile(share + L"img\\img\\boot.png"), "new image");
            EXPECT_EQ(ReadFile(share + L"config\\cfg\\game.cfg"), "new config");
            EXPECT_FALSE(IsFileExist((program + L"img\\boot.png").c_str()));
            EXPECT_FALSE(IsFileExist((program + L"cfg\\game.cfg").c_str()));
        }
        else if (row.targetsThere)
        {
            EXPECT_EQ(ReadFile(share + L"img\\img\\boot.png"), "shared image");
            EXPECT_EQ(ReadFile(share + L"config\\cfg\\game.cfg"), "shared config");
            EXPECT_EQ(ReadFile(program + L"img\\boot.png"), "new image");
            EXPECT_EQ(ReadFile(program + L"cfg\\game.cfg"), "new config");
        }
        else if (row.sourcesThere)
        {
            EXPECT_FALSE(::PathFileExistsW(share.c_str()));
        }
    }
}

TEST_F(ProvisioningShare, NamesThatLeaveTheirFoldersAndFailedCopiesMoveNothing)
{
    // Sentinels where the hostile names lead from the product folder.
    const std::wstring victim = tree.Root() + L"victim.txt";
    const std::wstring b = tree.Root() + L"b";
    const std::wstring drive = L"C:\\victim-" + std::to_wstring(::GetCurrentProcessId()) + L".txt";
    WriteFile(victim, "sentinel");
    WriteFile(b, "sentinel");
    WriteFile(drive, "sentinel");

    const std::string hostile[] = {"..\\victim.txt", "..\\..\\victim.txt", Narrow(drive), "\\\\server\\x",
                                   "a\\..\\..\\b", std::string(300, 'x')};
    for (const std::string& value : hostile)
    {
        SCOPED_TRACE(value);
        WriteFile(prop, "[prop]\r\nbrisko.bgImg=" + value + "\r\nbrisko.app_config=" + value + "\r\n");
        testsupport::LogCapture log;
        hub->hub->CheckZynShell();
        EXPECT_TRUE(log.Has(L"brisko.bgImg refused", log4cplus::WARN_LOG_LEVEL));
        EXPECT_TRUE(log.Has(L"brisko.app_config refused", log4cplus::WARN_LOG_LEVEL));
        EXPECT_FALSE(::PathFileExistsW(share.c_str()));
    }
    for (const std::wstring& sentinel : {victim, b, drive}) EXPECT_EQ(ReadFile(sentinel), "sentinel");
    ::DeleteFileW(drive.c_str());

    // A folder stands where the shared image belongs: the copy fails and the
    // product folder keeps its file for the next INIT.
    WriteFile(prop, "[prop]\r\nbrisko.bgImg=img\\boot.png\r\n");
    WriteFile(program + L"img\\boot.png", "image");
    ASSERT_TRUE(common::CreateFolderPath((share + L"img\\img\\boot.png").c_str()));
    testsupport::LogCapture log;
    hub->hub->CheckZynShell();
    EXPECT_TRUE(log.Has(L"cannot copy", log4cplus::WARN_LOG_LEVEL));
    EXPECT_FALSE(log.Has(L"Launch Image Move OK."));
    EXPECT_EQ(ReadFile(program + L"img\\boot.png"), "image");
}

TEST_F(Provisioning, RepliesThatAskForTheIdentity)
{
    LocalHub local;
    ASSERT_EQ(local.hr, S_OK);
    std::string upper = kChecksum;
    for (char& c : upper) c = static_cast<char>(::toupper(static_cast<unsigned char>(c)));
    const std::string imeiUrl = "\"" + services.ImeiUrl() + "\"";
    const struct
    {
        const char* name;
        std::string body;
        int status;
        bool asks;
        const wchar_t* log;
    } rows[] = {
        {"matching checksum", services.GoodReply(), 200, true, nullptr},
        {"upper-case checksum", services.Reply(upper, imeiUrl), 200, true, nullptr},
        {"no checksum", "{\"IMEI_url\":" + imeiUrl + "}", 200, false, L"no checksum:"},
        {"wrong checksum", services.Reply("ffffffffffffffffffffffffffffffff", imeiUrl), 200, false,
         L"ParseConfigURL false,url:"},
        {"numeric checksum", "{\"checksum\":12,\"IMEI_url\":" + imeiUrl + "}", 200, false,
         L"ParseConfigURL false,url:"},
        {"not JSON", "<html>busy</html>", 200, false, L"ParseConfigURL false,url:"},
        {"no reply", "", -1, false, L"ParseConfigURL false,url:"},
        {"empty IMEI_url", services.Reply(kChecksum, "\"\""), 200, false, L"IMEI_url is no web address"},
        {"file IMEI_url", services.Reply(kChecksum, "\"file:///C:/x\""), 200, false, L"IMEI_url is no web address"},
        {"numeric IMEI_url", services.Reply(kChecksum, "7"), 200, false, L"IMEI_url is no web address"},
        {"IMEI_url with a line break", services.Reply(kChecksum, "\"" + services.ImeiUrl() + "\\r\\nx\""), 200,
         false, L"IMEI_url is no web address"},
        {"no IMEI_url", services.Reply(kChecksum, ""), 200, false, nullptr},
    };
    services.server.SetRoute(kImeiPath, Answer(std::string("{\"imei\":\"") + kImei + "\"}"));
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.name);
        services.server.SetRoute(kConfigPath, Answer(row.body, row.status));
        const int before = services.server.Count(kImeiPath);
        auto provider = Provider();
        testsupport::LogCapture log;
        CVmMgr::RequestConfigURLThread(*local.hub->Shared(), Request(provider));
        EXPECT_EQ(services.server.Count(kImeiPath) - before, row.asks ? 1 : 0);
        EXPECT_EQ(DeviceId(provider->PropPath().GetString()), row.asks ? kImei : "<none>");
        if (row.log) EXPECT_TRUE(log.Has(row.log)) << Narrow(row.log);
    }
}

TEST_F(Provisioning, TheRequestCarriesTheEscapedValues)
{
    // The reporter of this process reads the test's own configuration file.
    WriteFile(temp.Path() + L"stat.ini", "[Setting]\r\nProVersion=2.2.1.0 beta&x\r\nstat=0\r\n");
    guestdesk::GuestdeskTest().mac = L"AA BB&CC";
    services.server.SetRoute(kConfigPath, Answer("{}"));
    LocalHub local;
    CVmMgr::RequestConfigURL(*local.hub->Shared(), Request(Provider()));
    const auto requests = services.server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    const std::string& target = requests[0].target;
    EXPECT_EQ(target.rfind(std::string(kConfigPath) + "?version=2.2.1.0+beta%26x&mac=AA+BB%26CC&channel=", 0), 0u)
        << target;
    // Each value decodes back to itself.
    const auto query = QueryValues(target.substr(target.find('?') + 1));
    EXPECT_EQ(query.at("version"), "2.2.1.0 beta&x");
    EXPECT_EQ(query.at("mac"), "AA BB&CC");
    EXPECT_EQ(query.count("channel"), 1u);
    EXPECT_EQ(query.count("customizeNumber"), 1u);
}

TEST_F(Provisioning, IdentityReplies)
{
    struct Row
    {
        const char* name;
        std::string reply;
        const wchar_t* version;
        const char* stored; // null: a local IMEI
    };
    const Row rows[] = {
        {"15 digits with 2.2.x", std::string("{\"imei\":\"") + kImei + "\"}", L"2.2.0.1", kImei},
        {"15 digits with 2.3.x", std::string("{\"imei\":\"") + kImei + "\"}", L"2.3.0.1", nullptr},
        {"a line break", "{\"imei\":\"12\r\nbrisko.bgImg=..\\\\x\"}", L"2.2.0.1", ""},
        {"40 characters", "{\"imei\":\"" + std::string(40, '7') + "\"}", L"2.2.0.1", ""},
        {"a path", "{\"imei\":\"../x\"}", L"2.2.0.1", ""},
        {"no marker", "{\"id\":\"123\"}", L"2.2.0.1", ""},
        {"no closing quote", "{\"imei\":\"123", L"2.2.0.1", ""},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        guestdesk::GuestdeskTest().productVersion = row.version;
        services.server.SetRoute(kImeiPath, Answer(row.reply));
        auto provider = Provider();
        const int before = services.server.Count(kImeiPath);
        EXPECT_EQ(provider->Provision(Wide(services.ImeiUrl()).c_str(), {}), 1);
        EXPECT_EQ(services.server.Count(kImeiPath) - before, 1);
        const std::string stored = DeviceId(provider->PropPath().GetString());
        if (row.stored)
        {
            EXPECT_EQ(stored, row.stored);
        }
        else
        {
            EXPECT_EQ(stored.size(), 15u) << stored;
            EXPECT_EQ(stored.rfind("862966", 0), 0u) << stored;
            EXPECT_TRUE(PassesLuhn(stored)) << stored;
        }
        // Nothing but the one key: no line of the reply became a key.
        EXPECT_EQ(ReadFile(provider->PropPath().GetString()), "[prop]\r\nbrisko.gsm.deviceid=" + stored + "\r\n");
        const auto request = services.server.Requests().back();
        EXPECT_EQ(request.target, std::string(kImeiPath) + "?mac=" + kMac);
    }

    // An identity already there is kept and nothing is asked; without the file
    // nothing is asked and no file is made.
    guestdesk::GuestdeskTest().productVersion = L"2.3.0.1";
    const int before = services.server.Count(kImeiPath);
    auto provisioned = Provider("[prop]\r\nbrisko.gsm.deviceid=355555555555555\r\n");
    EXPECT_EQ(provisioned->Provision(Wide(services.ImeiUrl()).c_str(), {}), 1);
    EXPECT_EQ(DeviceId(provisioned->PropPath().GetString()), "355555555555555");
    auto missing = Provider(nullptr);
    EXPECT_EQ(missing->Provision(Wide(services.ImeiUrl()).c_str(), {}), 0);
    EXPECT_FALSE(IsFileExist(missing->PropPath()));
    EXPECT_EQ(services.server.Count(kImeiPath), before);

    // A service that does not answer: nothing written, 0.
    services.server.SetRoute(kImeiPath, Answer("", -1));
    auto unanswered = Provider();
    guestdesk::GuestdeskTest().productVersion = L"2.2.0.1";
    EXPECT_EQ(unanswered->Provision(Wide(services.ImeiUrl()).c_str(), {}), 0);
    EXPECT_EQ(ReadFile(unanswered->PropPath().GetString()), "[prop]\r\n");
}

TEST_F(Provisioning, AChangedReplyIsFetchedAnew)
{
    // Cacheable answers: the fetch must still ask for the newest version.
    auto cacheable = [](const std::string& body) {
        HttpRoute route = HttpRoute::Ok(body);
        route.headers.push_back({"Cache-Control", "max-age=3600"});
        return route;
    };
    LocalHub local;
    services.server.SetRoute(kImeiPath, cacheable(std::string("{\"imei\":\"") + kImei + "\"}"));
    services.server.SetRoute(kConfigPath, cacheable(services.Reply("ffffffffffffffffffffffffffffffff", "")));
    auto provider = Provider();
    CVmMgr::RequestConfigURL(*local.hub->Shared(), Request(provider));
    EXPECT_EQ(DeviceId(provider->PropPath().GetString()), "<none>");
    services.server.SetRoute(kConfigPath, cacheable(services.GoodReply()));
    CVmMgr::RequestConfigURL(*local.hub->Shared(), Request(provider));
    EXPECT_EQ(services.server.Count(kConfigPath), 2);
    EXPECT_EQ(DeviceId(provider->PropPath().GetString()), kImei);
}

namespace
{

// Guestdesk.dll in a product tree, loaded into this process as the UI engine
// loads it, with its settings aimed at the local services.
class ProvisioningLibrary : public ::testing::Test
{
public:
    void Load(const std::string& zynConfig, const char* productVersion = "2.2.0.1")
    {
        tree.Copy(Built(L"Guestdesk.dll"));
        tree.Copy(Built(L"typecrate.dll"));
        tree.Write(L"ZynConfig.ini", zynConfig + "[Selector]\r\nmgrtype=0\r\n");
        tree.Write(L"AndroidProp.ini", "[prop]\r\n");
        env = std::make_unique<testsupport::ScopedEnv>(guestdesk::kTestSettingsVariable,
                                                       services.Settings(productVersion));
        ASSERT_EQ(host.Load(tree.Program() + L"Guestdesk.dll"), S_OK);
        ASSERT_EQ(host.Create(CLSID_VmMgr), S_OK);
        ASSERT_EQ(Call(L"SETPRODIR", CComVariant(tree.Program().c_str())), S_OK);
    }
    HRESULT Call(const wchar_t* word, const CComVariant& param = CComVariant())
    {
        std::vector<CComVariant> args;
        if (param.vt != VT_EMPTY) args.push_back(param);
        return host.Call(word, args, nullptr);
    }
    std::wstring Prop() const { return tree.Program() + L"AndroidProp.ini"; }

    hubhost::ComApartment apartment;
    testsupport::FixtureTree tree;
    Services services;
    std::unique_ptr<testsupport::ScopedEnv> env;
    hubhost::HubHost host;
};

using ProvisioningQuery = ProvisioningLibrary;
using ProvisioningWorkers = ProvisioningLibrary;

// The query of the one configuration request an INIT makes.
std::string QueryOfInit(ProvisioningLibrary& test)
{
    test.services.server.SetRoute(kConfigPath, Answer("{}"));
    EXPECT_EQ(test.Call(L"INIT"), S_OK);
    EXPECT_TRUE(test.services.server.WaitForCount(kConfigPath, 1, 20000));
    const auto requests = test.services.server.Requests();
    return requests.empty() ? std::string() : requests[0].target.substr(requests[0].target.find('?') + 1);
}

} // namespace

TEST_F(ProvisioningQuery, VersionChannelAndCustomizeFromTheProductsConfiguration)
{
    Load("[Setting]\r\nstat=0\r\nProVersion=2.2.1.0\r\nChannel=web&mail 2\r\nCustomize=DZ_ORNA\r\n");
    EXPECT_EQ(QueryOfInit(*this),
              std::string("version=2.2.1.0&mac=") + kMac + "&channel=web%26mail+2&customizeNumber=DZ_ORNA");
}

TEST_F(ProvisioningQuery, DefaultsWithoutThem)
{
    Load("[Setting]\r\nstat=0\r\n");
    EXPECT_EQ(QueryOfInit(*this), std::string("version=1.0.0.0&mac=") + kMac +
                                      "&channel=%28null%29&customizeNumber=%28null%29");
}

TEST_F(ProvisioningWorkers, TwoInitsProvisionOneIdentity)
{
    Load("[Setting]\r\nstat=0\r\n");
    services.server.SetRoute(kConfigPath, Answer(services.GoodReply()));
    HttpRoute held = Answer(std::string("{\"imei\":\"") + kImei + "\"}");
    held.gate = HttpRoute::Gate::BeforeHeaders;
    services.server.SetRoute(kImeiPath, held);
    ASSERT_EQ(Call(L"INIT"), S_OK);
    ASSERT_TRUE(services.server.WaitForHeld(kImeiPath, 1, 20000));
    ASSERT_EQ(Call(L"INIT"), S_OK);
    ASSERT_TRUE(services.server.WaitForCount(kConfigPath, 2, 20000));
    ::Sleep(300); // the second worker reaches the provider and waits for the first
    EXPECT_EQ(services.server.Count(kImeiPath), 1);
    services.server.Release(kImeiPath);
    ASSERT_TRUE(testsupport::WaitUntil([&] { return DeviceId(Prop()) == kImei; }, 20000));
    ::Sleep(500); // the second worker finds the identity and asks nothing
    EXPECT_EQ(services.server.Count(kImeiPath), 1);
    EXPECT_EQ(ReadFile(Prop()), std::string("[prop]\r\nbrisko.gsm.deviceid=") + kImei + "\r\n");
}

TEST_F(ProvisioningWorkers, AHubReleasedDuringTheRequestGetsNothingWritten)
{
    Load("[Setting]\r\nstat=0\r\n");
    HttpRoute held = Answer(services.GoodReply());
    held.gate = HttpRoute::Gate::BeforeHeaders;
    services.server.SetRoute(kConfigPath, held);
    services.server.SetRoute(kImeiPath, Answer(std::string("{\"imei\":\"") + kImei + "\"}"));
    ASSERT_EQ(Call(L"INIT"), S_OK);
    ASSERT_TRUE(services.server.WaitForHeld(kConfigPath, 1, 20000));
    host.Release();
    services.server.Release(kConfigPath);
    ASSERT_TRUE(testsupport::WaitUntil([&] { return services.server.Held(kConfigPath) == 0; }, 20000));
    ::Sleep(1000); // what the worker would do with the reply
    EXPECT_EQ(services.server.Count(kImeiPath), 0);
    EXPECT_EQ(ReadFile(Prop()), "[prop]\r\n");
}

#endif // DESKSHELL_HUB_TEST_HOOKS
