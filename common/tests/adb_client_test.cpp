// CAdb against copies of the adb stand-in: the client's own adb, an adb that
// owns port 5037 (a copy running in serve mode, whose id the port seam
// answers) and a program under another name in the same place.
// Windows Sockets before windows.h.
#include <winsock2.h>

#include "common/adb_client.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/tests/test_util.h"
#include "platform/tool_standins/testkit/standin_kit.h"

namespace
{
using standins::RecordArgs;
using standins::RecordText;
using testsupport::ChildProcess;
using standins::ToolCopy;

std::vector<std::string> Parse(const std::string& output, bool* header = nullptr)
{
    std::vector<std::string> serials{"left over"};
    const bool found = common::ParseAdbDevices(output, serials);
    if (header) *header = found;
    return serials;
}

// Whether process `pid` has ended within `ms` (ending takes a moment).
bool EndsWithin(DWORD pid, DWORD ms)
{
    for (DWORD waited = 0; standins::IsProcessRunning(pid); waited += 50)
    {
        if (waited >= ms) return false;
        ::Sleep(50);
    }
    return true;
}

TEST(AdbListing, KeepsOnlyPhonesInTheDeviceState)
{
    const std::string sixtyFour(64, 'a');
    const struct
    {
        const char* name;
        std::string output;
        bool header;
        std::vector<std::string> serials;
    } cases[] = {
        {"a phone, a guest over TCP and an emulator",
         "List of devices attached\nHT4A1JT00123\tdevice\n127.0.0.1:5555\tdevice\nemulator-5554\tdevice\n\n", true,
         {"HT4A1JT00123"}},
        {"the header alone", "List of devices attached\n\n", true, {}},
        {"no header", "HT4A1JT00123\tdevice\n", false, {}},
        {"empty output", "", false, {}},
        {"offline and unauthorized phones are not devices",
         "List of devices attached\r\nAAA\toffline\r\nBBB\tdevice\r\nCCC\tunauthorized\r\n", true, {"BBB"}},
        {"an offline phone alone", "List of devices attached\nAAA\toffline\n\n", true, {}},
        {"the server's start-up lines before the header",
         "* daemon not running; starting now at tcp:5037\n* daemon started successfully\n"
         "List of devices attached\n0123456789ABCDEF\tdevice\n",
         true, {"0123456789ABCDEF"}},
        {"serials that could not go onto a command line",
         "List of devices attached\nok-1.2_3:4\tdevice\nA&calc\tdevice\nx\"y\tdevice\n" + sixtyFour +
             "\tdevice\n" + sixtyFour + "b\tdevice\n",
         true, {"ok-1.2_3:4", sixtyFour}},
        {"a state that merely begins with device", "List of devices attached\nAAA\tdevices\nBBB\tdevice \n", true,
         {"BBB"}},
    };
    for (const auto& c : cases)
    {
        bool header = false;
        EXPECT_EQ(Parse(c.output, &header), c.serials) << c.name;
        EXPECT_EQ(header, c.header) << c.name;
    }
}

TEST(AdbListing, SerialRule)
{
    for (const char* good : {"a", "HT4A1JT00123", "192.168.1.5:5555", "usb-1_2.3"})
        EXPECT_TRUE(common::IsValidAdbSerial(good)) << good;
    for (const std::string& bad : {std::string(), std::string(65, 'x'), std::string("a b"), std::string("a\tb"),
                                  std::string("a\"b"), std::string("a;b"), std::string("\xc3\xa9")})
        EXPECT_FALSE(common::IsValidAdbSerial(bad)) << bad;
}

// The real lookup reads the port in network byte order. Under Wine the table
// gives no owning process (pid 0); Windows names this one.
TEST(AdbPortOwners, FindsTheListenerOfAPort)
{
    WSADATA data = {};
    ASSERT_EQ(::WSAStartup(MAKEWORD(2, 2), &data), 0);
    SOCKET listener = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    ASSERT_NE(listener, INVALID_SOCKET);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = ::htonl(INADDR_LOOPBACK);
    int size = sizeof(address);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size), 0);
    const USHORT port = ::ntohs(address.sin_port);

    const std::vector<DWORD> owners = common::GetTcpPortOwners(port);
    ASSERT_EQ(owners.size(), 1u);
    EXPECT_TRUE(owners[0] == ::GetCurrentProcessId() || owners[0] == 0) << owners[0];

    ::closesocket(listener);
    ::WSACleanup();
}

// Copies of the stand-in and a client wired to them, with short deadlines.
class AdbClient : public ::testing::Test
{
protected:
    AdbClient()
        : own(ToolCopy::Adb(ownFolder.path())), owner(ToolCopy::Adb(ownerFolder.path())),
          foreign(ToolCopy::Adb(ownerFolder.path(), L"notadb.exe"))
    {
        EXPECT_TRUE(own.Install() && owner.Install() && foreign.Install());
        AdbSetup setup;
        setup.portOwners = [this] { return portOwners; };
        setup.sleep = [this](DWORD ms) { sleeps.push_back(ms); };
        setup.startServerMs = 10000;
        setup.devicesMs = 10000;
        setup.installMs = 10000;
        setup.killServerMs = 10000;
        Make(setup);
    }

    void Make(AdbSetup setup)
    {
        adb = std::make_unique<CAdb>(std::move(setup));
        adb->SetAdbPath(own.Path().c_str());
    }

    // A copy running in serve mode that owns the port.
    ChildProcess& Serve(const ToolCopy& copy)
    {
        servers.push_back(standins::StartAdbServer(copy.Path()));
        portOwners.push_back(servers.back()->Id());
        return *servers.back();
    }

    static Json::Value Listing(const std::string& listing)
    {
        Json::Value scenario(Json::objectValue);
        scenario["devices"]["output"] = listing;
        return scenario;
    }

    // The commands a copy ran (first argument of each record).
    static std::vector<std::wstring> Commands(const ToolCopy& copy)
    {
        std::vector<std::wstring> commands;
        for (const Json::Value& record : copy.Records())
        {
            const std::vector<std::wstring> args = RecordArgs(record);
            commands.push_back(args.empty() ? L"" : args[0] == L"-s" && args.size() > 2 ? args[2] : args[0]);
        }
        return commands;
    }

    // Ends what a test left running so the folders can go.
    ~AdbClient() override
    {
        servers.clear();
        for (const ToolCopy* copy : {&own, &owner})
        {
            ChildProcess kill;
            const std::wstring command[] = {L"kill-server"};
            if (kill.Start(copy->Path(), command)) kill.Wait(5000);
        }
        ::Sleep(200);
    }

    testutil::TempFolder ownFolder, ownerFolder;
    ToolCopy own, owner, foreign;
    std::vector<DWORD> portOwners;
    std::vector<DWORD> sleeps;
    std::vector<std::unique_ptr<ChildProcess>> servers;
    std::unique_ptr<CAdb> adb;
};

const std::string kPhoneListing =
    "List of devices attached\nHT4A1JT00123\tdevice\n127.0.0.1:5555\tdevice\nemulator-5554\tdevice\n\n";

TEST_F(AdbClient, OwnAdbIsAskedAfterThePortOwnersServerIsEnded)
{
    own.WriteScenario(Listing(kPhoneListing));
    ChildProcess& server = Serve(owner);

    ASSERT_TRUE(adb->FindMobileDevice());
    EXPECT_EQ(adb->GetDeviceList(), std::vector<std::string>{"HT4A1JT00123"});
    EXPECT_EQ(std::wstring(adb->GetActiveAdbPath().GetString()), own.Path());
    EXPECT_TRUE(sleeps.empty());

    const std::vector<Json::Value> ownerRuns = owner.Records();
    const std::vector<Json::Value> ownRuns = own.Records();
    ASSERT_EQ(Commands(owner), std::vector<std::wstring>{L"kill-server"});
    ASSERT_EQ(Commands(own), (std::vector<std::wstring>{L"start-server", L"devices"}));
    EXPECT_LT(ownerRuns[0]["order"].asInt64(), ownRuns[0]["order"].asInt64());
    EXPECT_TRUE(server.Wait(5000)) << "the port owner's server was not ended";
}

TEST_F(AdbClient, PortOwnersAdbIsUsedWhenTheOwnSeesNothingAndInstallsThroughIt)
{
    // The other program's server survives kill-server (another adb version).
    Json::Value ownerScenario = Listing("List of devices attached\nOWNERPHONE\tdevice\n");
    ownerScenario["kill-server"]["keepServer"] = true;
    owner.WriteScenario(ownerScenario);
    Serve(owner);

    ASSERT_TRUE(adb->FindMobileDevice());
    EXPECT_EQ(std::wstring(adb->GetActiveAdbPath().GetString()), owner.Path());
    EXPECT_EQ(adb->GetDeviceList(), std::vector<std::string>{"OWNERPHONE"});
    EXPECT_EQ(Commands(own), (std::vector<std::wstring>{L"start-server", L"devices"}));

    const std::wstring apk = ownFolder / L"my game.apk";
    EXPECT_TRUE(adb->InstallToMobile(apk.c_str()));
    EXPECT_EQ(Commands(owner), (std::vector<std::wstring>{L"kill-server", L"start-server", L"devices", L"install"}));
    EXPECT_EQ(RecordArgs(owner.Records().back()),
              (std::vector<std::wstring>{L"-s", L"OWNERPHONE", L"install", apk}));
    EXPECT_EQ(Commands(own).size(), 2u);
    EXPECT_TRUE(sleeps.empty());
}

TEST_F(AdbClient, ProgramOnThePortThatIsNotAdbIsNeverRun)
{
    ChildProcess& server = Serve(foreign);

    EXPECT_FALSE(adb->FindMobileDevice());
    EXPECT_TRUE(foreign.Records().empty());
    EXPECT_TRUE(server.Running());
    EXPECT_TRUE(adb->GetActiveAdbPath().IsEmpty());
    ATL::CStringW path(L"unchanged");
    adb->GetPortOwnerPath(path);
    EXPECT_EQ(std::wstring(path.GetString()), L"unchanged");
    // Nothing found: the pause, through its seam.
    EXPECT_EQ(sleeps, std::vector<DWORD>{3000});
}

TEST_F(AdbClient, MissingAdbFindsNothingAfterThePause)
{
    adb->SetAdbPath((ownFolder / L"missing\\adb.exe").c_str());
    EXPECT_FALSE(adb->FindMobileDevice());
    EXPECT_EQ(sleeps, std::vector<DWORD>{3000});
    EXPECT_FALSE(adb->InstallToMobile(L"C:\\game.apk"));
}

TEST_F(AdbClient, InstallJudgesTheOutput)
{
    const struct
    {
        const char* name;
        std::string output;
        bool daemonFirst;
        int expected;
    } cases[] = {
        {"success", "Performing Streamed Install\r\nSuccess\r\n", false, 1},
        {"failure", "Failure [INSTALL_FAILED_ALREADY_EXISTS]\n", false, 0},
        {"failed for", "adb: failed to install: failed for /data/local/tmp\n", false, 0},
        {"error", "error: device 'HT4A1JT00123' not found\n", false, 0},
        {"nothing to judge", "Performing Streamed Install\n", false, 0},
        {"the server started first", "Success\n", true, 1},
    };
    const std::wstring apk = ownFolder / L"game.apk";
    for (const auto& c : cases)
    {
        Json::Value scenario(Json::objectValue);
        scenario["install"]["output"] = c.output;
        scenario["install"]["daemonFirst"] = c.daemonFirst;
        own.WriteScenario(scenario);
        EXPECT_EQ(adb->Install(own.Path().c_str(), apk.c_str(), L"HT4A1JT00123"), c.expected) << c.name;
    }
    EXPECT_EQ(own.Records().size(), std::size(cases));
}

TEST_F(AdbClient, InstallQuotesEveryArgument)
{
    const std::wstring apk = ownFolder / L"folder with blanks\\game 1.apk";
    EXPECT_EQ(adb->Install(own.Path().c_str(), apk.c_str(), L"192.168.1.5:5555"), 1);
    const std::vector<Json::Value> records = own.Records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(RecordText(records[0], "raw"),
              L"\"" + own.Path() + L"\" -s \"192.168.1.5:5555\" install \"" + apk + L"\"");
    EXPECT_EQ(RecordArgs(records[0]), (std::vector<std::wstring>{L"-s", L"192.168.1.5:5555", L"install", apk}));
}

TEST_F(AdbClient, InstallRefusesWhatCouldChangeTheCommandLine)
{
    const std::wstring apk = ownFolder / L"game.apk";
    const struct
    {
        const wchar_t* serial;
        std::wstring apk;
    } cases[] = {
        {L"A B", apk},
        {L"A\" install \"C:\\evil.apk", apk},
        {L"x&calc", apk},
        {L"\xFF21\xFF22", apk}, // full-width letters, which a code page might turn into "AB"
        {L"HT4A1JT00123", ownFolder / L"a\" \"b.apk"},
        {L"", apk},
        {L"HT4A1JT00123", L""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(adb->Install(own.Path().c_str(), c.apk.c_str(), c.serial), 0) << ::testing::PrintToString(std::wstring(c.serial));
    EXPECT_EQ(adb->Install(L"", apk.c_str(), L"HT4A1JT00123"), 0);
    EXPECT_TRUE(own.Records().empty());
    // An empty device list runs nothing either.
    EXPECT_FALSE(adb->InstallToMobile(apk.c_str()));
    EXPECT_TRUE(own.Records().empty());
}

TEST_F(AdbClient, LingeringServerDoesNotStallTheListing)
{
    Json::Value scenario = Listing(kPhoneListing);
    scenario["start-server"]["lingerMs"] = 20000;
    scenario["devices"]["daemonLines"] = true;
    own.WriteScenario(scenario);

    const ULONGLONG start = ::GetTickCount64();
    std::vector<std::string> devices;
    EXPECT_EQ(adb->GetDevices(devices, own.Path().c_str()), 1);
    EXPECT_EQ(devices, std::vector<std::string>{"HT4A1JT00123"});
    EXPECT_LT(::GetTickCount64() - start, 8000u);
}

TEST_F(AdbClient, HangingCommandsEndAtTheirDeadlines)
{
    AdbSetup setup;
    setup.portOwners = [] { return std::vector<DWORD>(); };
    setup.sleep = [](DWORD) {};
    // Deadlines leave a loaded machine time to start the stand-in, which
    // records itself before it hangs.
    setup.startServerMs = 2500;
    setup.devicesMs = 2500;
    setup.installMs = 2500;
    Make(setup);

    const struct
    {
        const char* name;
        const char* section;
        const char* key;
    } cases[] = {{"start-server", "start-server", "delayMs"},
                 {"devices", "devices", "hang"},
                 {"install", "install", "hang"},
                 {"install after the server notice", "install", "daemonFirst"}};
    for (const auto& c : cases)
    {
        Json::Value scenario = Listing(kPhoneListing);
        if (std::string(c.key) == "delayMs")
            scenario[c.section][c.key] = 60000;
        else
            scenario[c.section][c.key] = true;
        if (std::string(c.key) == "daemonFirst") scenario[c.section]["hang"] = true;
        own.WriteScenario(scenario);

        const size_t before = own.Records().size();
        const ULONGLONG start = ::GetTickCount64();
        std::vector<std::string> devices;
        const int result = std::string(c.section) == "install"
                               ? adb->Install(own.Path().c_str(), (ownFolder / L"game.apk").c_str(), L"PHONE")
                               : adb->GetDevices(devices, own.Path().c_str());
        EXPECT_EQ(result, 0) << c.name;
        EXPECT_LT(::GetTickCount64() - start, 15000u) << c.name;
        // The command that hung was ended with its runner.
        const std::vector<Json::Value> records = own.Records();
        ASSERT_GT(records.size(), before) << c.name;
        EXPECT_TRUE(EndsWithin(records.back()["pid"].asUInt(), 3000)) << c.name;
    }
}

} // namespace
