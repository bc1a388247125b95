// The product's registration at INIT (the registry of the test prefix, 32-bit
// view), the bundling edition's game list from a local list service (test
// setting bundleHost, through its seam), and the hub window's 0x41C, on the hub
// in the test's own process. Listed games are counted process-wide: each case
// runs in a process of its own.
#include "local_hub.h"
#include "maindesk_test_util.h"

#include "common/handles.h"
#include "common/service_hosts.h"
#include "common/shared_names.h"
#include "maindesk/maindesk_state.h"
#include "testsupport/HttpTestServer.h"
#include "testsupport/MessagePump.h"

#include <atlconv.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>

using maindesk_test::HubTree;
using maindesk_test::LocalHub;
using maindesk_test::ProbeWhilePumping;

namespace
{

void WriteFile(const std::wstring& path, const std::string& bytes)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(std::filesystem::path(path), std::ios::binary) << bytes;
}

std::wstring Ini(const std::wstring& file, const wchar_t* section, const wchar_t* key)
{
    wchar_t value[512] = {};
    ::GetPrivateProfileStringW(section, key, L"<none>", value, 512, file.c_str());
    return value;
}

// The registry of the test prefix, in the view the product writes.
std::optional<std::wstring> RegText(const std::wstring& path, const wchar_t* name, REGSAM view = KEY_WOW64_32KEY)
{
    common::unique_hkey key;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ | view, key.put()) != ERROR_SUCCESS)
        return std::nullopt;
    wchar_t value[1024] = {};
    DWORD bytes = sizeof(value) - sizeof(wchar_t);
    DWORD type = 0;
    if (::RegQueryValueExW(key.get(), name, nullptr, &type, reinterpret_cast<BYTE*>(value), &bytes) != ERROR_SUCCESS ||
        type != REG_SZ)
        return std::nullopt;
    return std::wstring(value);
}

void SetRegText(const std::wstring& path, const wchar_t* name, const std::wstring& value)
{
    common::unique_hkey key;
    ASSERT_EQ(::RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_SET_VALUE | KEY_WOW64_32KEY,
                                nullptr, key.put(), nullptr),
              ERROR_SUCCESS);
    ::RegSetValueExW(key.get(), name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                     static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
}

// The product's keys are gone before and after the case.
class CleanRegistry
{
public:
    CleanRegistry() { Clean(); }
    ~CleanRegistry() { Clean(); }
    CleanRegistry(const CleanRegistry&) = delete;
    CleanRegistry& operator=(const CleanRegistry&) = delete;

private:
    static void Clean()
    {
        for (const wchar_t* path : {names::kUrlProtocolKey, names::kProductKey})
        {
            common::unique_hkey key;
            if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, KEY_ALL_ACCESS | KEY_WOW64_32KEY, key.put()) ==
                ERROR_SUCCESS)
                ::RegDeleteTreeW(key.get(), nullptr);
            ::RegDeleteKeyExW(HKEY_LOCAL_MACHINE, path, KEY_WOW64_32KEY, 0);
        }
    }
};

// INIT of a hub in a fresh tree: the tree's host program.
std::wstring InitInFreshTree()
{
    HubTree tree;
    LocalHub local;
    EXPECT_EQ(local.hr, S_OK);
    if (local.hub)
    {
        EXPECT_EQ(local.Call(L"INIT", CComVariant(0)), S_OK);
    }
    return tree.tree.Program() + L"Deskshell.exe";
}

TEST(Registration, InitRecordsTheProgramAndRestoresAMissingProtocol)
{
    hubhost::ComApartment apartment;
    CleanRegistry registry;
    const std::wstring protocol = names::kUrlProtocolKey;
    std::wstring program = InitInFreshTree();
    EXPECT_EQ(RegText(names::kProductKey, names::kValueLastProPath), program);
    EXPECT_NE(RegText(names::kProductKey, names::kValueLastProPath, KEY_WOW64_64KEY), program);
    EXPECT_EQ(RegText(protocol, nullptr), L"brisko protocol");
    EXPECT_EQ(RegText(protocol, L"URL Protocol"), program);
    EXPECT_EQ(RegText(protocol + L"\\DefaultIcon", nullptr), program + L",1");
    EXPECT_EQ(RegText(protocol + L"\\shell\\open\\command", nullptr), L"\"" + program + L"\" \"%1\"");

    // Another installation's protocol stays; LastProPath follows every INIT.
    const std::wstring elsewhere = L"\"C:\\Elsewhere\\Deskshell.exe\" \"%1\"";
    SetRegText(protocol + L"\\shell\\open\\command", nullptr, elsewhere);
    program = InitInFreshTree();
    EXPECT_EQ(RegText(names::kProductKey, names::kValueLastProPath), program);
    EXPECT_EQ(RegText(protocol + L"\\shell\\open\\command", nullptr), elsewhere);
    EXPECT_NE(RegText(protocol, L"URL Protocol"), program);
}

const char kBundleConfig[] = "[Setting]\r\nCustomize=DZ_VERIT\r\nDezEzedCreateDeskFailure=1\r\nstat=0\r\n";
const char kListPath[] = "/dunri_game_init.php";

std::string GameList(const std::string& ids, const std::string& icon)
{
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<resInfo><gameList>" + ids + "</gameList><iconList>" + icon +
           "</iconList></resInfo>";
}

std::string Game(const std::string& id)
{
    return "<game><gameId>" + id + "</gameId></game>";
}

// The list service on 127.0.0.1, in the place of the bundle-list host for one
// scope.
class ListService
{
public:
    ListService()
    {
        EXPECT_TRUE(server.Start());
        m_previous = common::SetServiceEndpointForTest(common::ServiceHost::Bundle,
                                                       common::ServiceEndpoint{L"127.0.0.1", server.Port()});
    }
    ~ListService()
    {
        server.Stop();
        common::SetServiceEndpointForTest(common::ServiceHost::Bundle, m_previous);
    }
    ListService(const ListService&) = delete;
    ListService& operator=(const ListService&) = delete;

    testsupport::HttpTestServer server;

private:
    std::optional<common::ServiceEndpoint> m_previous;
};

TEST(BundleList, InitFetchesTheListAndWritesOnlyCheckedTexts)
{
    hubhost::ComApartment apartment;
    ListService service;
    testsupport::HttpTestServer& server = service.server;

    const std::string threeGames =
        GameList(Game("101") + Game("102") + Game("103"),
                 "<icon><iconName>Games</iconName><iconUrl>http://icons.example/g.ico</iconUrl>"
                 "<iconId>900</iconId></icon><icon><iconName>Second</iconName></icon>");
    const struct
    {
        const char* name;
        int status;
        std::string body;
        bool fetched; // IsFirstBindRun becomes "1"
        // ZynLnk.ini afterwards: sections and their keys, "<none>" for a missing file.
        std::wstring sections;
        std::vector<std::pair<std::wstring, std::wstring>> values; // "section/key", value
    } cases[] = {
        {"three games and an icon", 200, threeGames, true, L"Apps,DeskIcon",
         {{L"Apps/gameId0", L"101"}, {L"Apps/gameId1", L"102"}, {L"Apps/gameId2", L"103"},
          {L"Apps/gameId3", L"<none>"}, {L"DeskIcon/iconName", L"Games"},
          {L"DeskIcon/iconUrl", L"http://icons.example/g.ico"}, {L"DeskIcon/iconId", L"900"}}},
        {"a service error", 404, "", false, L"<none>", {}},
        {"an answer that is not XML", 200, "<html><body>busy", false, L"<none>", {}},
        {"an XML answer without resInfo", 200, "<?xml version=\"1.0\"?><other><gameList/></other>", false, L"<none>",
         {}},
        {"texts that would add lines", 200,
         GameList(Game("7&#xD;&#xA;[Setting]&#xD;&#xA;desklink=C:\\x.txt") + Game("12a") + Game("") +
                      Game("123456789012345678901234567890123"),
                  "<icon><iconName>a&#xD;&#xA;[Setting]&#xD;&#xA;desklink=C:\\y.txt</iconName>"
                  "<iconUrl>http://x&#xA;[Apps]</iconUrl><iconId>9 9</iconId></icon>"),
         true, L"Apps,DeskIcon",
         {{L"Apps/gameId0", L""}, {L"Apps/gameId1", L""}, {L"Apps/gameId2", L""}, {L"Apps/gameId3", L""},
          {L"DeskIcon/iconName", L"<none>"}, {L"DeskIcon/iconUrl", L"<none>"}, {L"DeskIcon/iconId", L""},
          {L"Setting/desklink", L"<none>"}}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        testsupport::HttpRoute route = testsupport::HttpRoute::Ok(c.body);
        route.status = c.status;
        route.reason = c.status == 200 ? "OK" : "Not Found";
        server.SetRoute(kListPath, route);
        HubTree tree(kBundleConfig);
        const std::wstring ini = tree.tree.Root() + L"AppData\\ZynLnk\\ZynLnk.ini";
        {
            LocalHub local;
            ASSERT_EQ(local.hr, S_OK);
            ASSERT_EQ(local.Call(L"INIT", CComVariant(0)), S_OK);
        }
        EXPECT_EQ(Ini(tree.Config(), L"FileDownLoad", L"IsFirstBindRun"), c.fetched ? L"1" : L"<none>");
        std::wstring sections = L"<none>";
        if (std::filesystem::exists(std::filesystem::path(ini)))
        {
            wchar_t names[1024] = {};
            const DWORD length = ::GetPrivateProfileSectionNamesW(names, 1024, ini.c_str());
            sections.clear();
            for (const wchar_t* n = names; n < names + length && *n; n += ::wcslen(n) + 1)
                sections += (sections.empty() ? L"" : L",") + std::wstring(n);
        }
        EXPECT_EQ(sections, c.sections);
        for (const auto& [where, value] : c.values)
        {
            const size_t slash = where.find(L'/');
            EXPECT_EQ(Ini(ini, where.substr(0, slash).c_str(), where.substr(slash + 1).c_str()), value)
                << CW2A(where.c_str()).c_str();
        }
        // No download is left under a name of its own.
        for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(ini).parent_path()))
            EXPECT_TRUE(entry.path().filename() == L"ZynLnk.ini" || entry.path().filename() == L"DezezedTmp.xml")
                << entry.path().string();
    }
    EXPECT_EQ(server.Count(kListPath), static_cast<int>(std::size(cases)));
}

TEST(BundleList, AHeldAnswerLetsInitGoOnWithinItsBound)
{
    hubhost::ComApartment apartment;
    ListService service;
    testsupport::HttpTestServer& server = service.server;
    testsupport::HttpRoute route = testsupport::HttpRoute::Ok(GameList(Game("101"), ""));
    route.gate = testsupport::HttpRoute::Gate::BeforeHeaders;
    server.SetRoute(kListPath, route);

    HubTree tree(kBundleConfig);
    tree.settings->gameListWaitMs = 1500;
    const std::wstring folder = tree.tree.Root() + L"AppData\\ZynLnk\\";
    {
        LocalHub local;
        ASSERT_EQ(local.hr, S_OK);
        const ULONGLONG start = ::GetTickCount64();
        ASSERT_EQ(local.Call(L"INIT", CComVariant(0)), S_OK);
        const ULONGLONG took = ::GetTickCount64() - start;
        EXPECT_GE(took, 1400u);
        EXPECT_LT(took, 8000u);
        EXPECT_EQ(server.Held(kListPath), 1);
        // Answered late: thrown away.
        server.Release(kListPath);
        testsupport::PumpFor(1500);
    }
    EXPECT_EQ(Ini(tree.Config(), L"FileDownLoad", L"IsFirstBindRun"), L"<none>");
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(folder + L"DezezedTmp.xml")));
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(folder + L"ZynLnk.ini")));
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(folder)))
        ADD_FAILURE() << "left behind: " << entry.path().string();
}

TEST(BundleGames, HandledScriptsOfListedGamesEndTheFirstRun)
{
    hubhost::ComApartment apartment;
    // A first run without a list to fetch; the list of an earlier INIT.
    HubTree tree("[Setting]\r\nCustomize=DZ_VERIT\r\nDezEzedCreateDeskFailure=2\r\nstat=0\r\n"
                 "[FileDownLoad]\r\nIsFirstBindRun=1\r\n");
    const std::wstring appData = tree.tree.Root() + L"AppData\\";
    WriteFile(appData + L"ZynLnk\\ZynLnk.ini",
              "[DeskIcon]\r\niconId=900\r\n[Apps]\r\ngameId0=12345\r\ngameId1=a.b\r\n");
    WriteFile(appData + L"12345\\12345.ini", "[AppInfo]\r\ngame_name=Listed\r\n");
    WriteFile(appData + L"777\\777.ini", "[AppInfo]\r\ngame_name=Unlisted\r\n");
    LocalHub local;
    ASSERT_EQ(local.hr, S_OK);
    ASSERT_EQ(local.Call(L"INIT", CComVariant(0)), S_OK);
    local.sink.Clear();
    MaindeskShared& shared = *local.hub->Shared();
    const auto firstRun = [&] { return Ini(tree.Config(), L"FileDownLoad", L"IsFirstBindRun"); };

    const struct
    {
        const char* address;
        std::vector<std::wstring> events;
        const wchar_t* firstRunAfter;
    } steps[] = {
        {"http://static.example/kelvo/js/12345.js", {L"AppComplete VT_BSTR:12345 VT_I4:1"}, L"1"},
        // Unlisted: no count, yet its information is there.
        {"C:\\scripts\\777.js", {L"AppComplete VT_BSTR:777 VT_I4:1"}, L"1"},
        // Listed without information: counts, no event.
        {"http://static.example/js/a.b.js", {}, L"1"},
        {"..\\..\\x\\..\\con.js", {}, L"1"},
        // The same game again counts once more: the third of three.
        {"http://static.example/kelvo/js/12345.js", {L"AppComplete VT_BSTR:12345 VT_I4:1"}, L"0"},
        // The first run is over: nothing.
        {"http://static.example/kelvo/js/12345.js", {}, L"0"},
    };
    for (const auto& s : steps)
    {
        local.sink.Clear();
        EXPECT_EQ(SendEditionAppComplete(shared, s.address), S_OK);
        EXPECT_EQ(local.sink.Lines(), s.events) << s.address;
        EXPECT_EQ(firstRun(), s.firstRunAfter) << s.address;
    }
    EXPECT_EQ(tree.Setting(L"DezEzedCreateDeskFailure"), L"<none>");
    EXPECT_EQ(tree.Setting(L"Customize"), L"DZ_VERIT");

    // Another first run: a 0x41C from another process carries no address.
    tree.WriteSetting(L"FileDownLoad", L"IsFirstBindRun", L"1");
    local.sink.Clear();
    const std::wstring title = L"{maindesk-bundle-" + std::to_wstring(::GetCurrentProcessId()) + L"}";
    ASSERT_TRUE(local.hub->SetHubTitle(title.c_str()));
    const std::wstring args[] = {L"send", title, L"1052", L"0x7FFE0000", L"0"};
    EXPECT_EQ(ProbeWhilePumping(args, std::size(args)), 0u);
    EXPECT_TRUE(local.sink.events.empty());
    EXPECT_EQ(firstRun(), L"1");
}

TEST(BundleGames, OutsideTheFirstRunNothingCounts)
{
    hubhost::ComApartment apartment;
    HubTree tree("[Setting]\r\nCustomize=DZ_VERIT\r\nDezEzedCreateDeskFailure=2\r\nstat=0\r\n"
                 "[FileDownLoad]\r\nIsFirstBindRun=0\r\n");
    const std::wstring appData = tree.tree.Root() + L"AppData\\";
    WriteFile(appData + L"ZynLnk\\ZynLnk.ini", "[DeskIcon]\r\niconId=12345\r\n");
    WriteFile(appData + L"12345\\12345.ini", "[AppInfo]\r\ngame_name=Listed\r\n");
    LocalHub local;
    ASSERT_EQ(local.hr, S_OK);
    ASSERT_EQ(local.Call(L"INIT", CComVariant(0)), S_OK);
    local.sink.Clear();
    EXPECT_EQ(SendEditionAppComplete(*local.hub->Shared(), "http://x/12345.js"), S_OK);
    EXPECT_TRUE(local.sink.events.empty());
    EXPECT_EQ(tree.Setting(L"DezEzedCreateDeskFailure"), L"2");
}

} // namespace
