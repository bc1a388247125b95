// The update's downloads, applying and finishing, with the hub in the test's
// own process: INIT against a local update service from a fixture tree, real
// Fetchworks driving the download SDK stand-in in its scripted mode (a task
// writes `total` bytes of "x"), bus peers of the test's own and recorder
// copies for every program the hub starts. Each case runs in a process of its
// own (Fetchworks, the seams and the result code are per process).
#include "bus_peer.h"
#include "local_hub.h"
#include "refreshdesk_test_util.h"

#include "common/handles.h"
#include "common/hub/hub_window.h"
#include "common/msi_product.h"
#include "common/order_event.h"
#include "common/os_version.h"
#include "common/runtime_check.h"
#include "common/service_hosts.h"
#include "common/sha256.h"
#include "platform/download_sdk/testkit/sdk_standin_client.h"
#include "platform/hubprobe/hubhost.h"
#include "platform/tool_standins/testkit/standin_kit.h"
#include "refreshdesk/refreshdesk_settings.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/FixtureTree.h"
#include "testsupport/HttpTestServer.h"
#include "testsupport/MessagePump.h"
#include "testsupport/StatTestServer.h"
#include "testsupport/ZipWriter.h"

#include <atlconv.h>

#include <gtest/gtest.h>

#include <tinyxml.h>

#include <json/json.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#if defined(DESKSHELL_HUB_TEST_HOOKS)

using namespace refreshdesk_test;
using testsupport::PumpFor;
using testsupport::PumpUntil;

namespace
{

std::string Sha(const std::string& bytes)
{
    return common::Sha256Hex(bytes.data(), bytes.size());
}

// What a scripted task of the stand-in writes.
std::string Xs(uint32_t bytes)
{
    return std::string(bytes, 'x');
}

std::string ReadFile(const std::wstring& path)
{
    std::ifstream in(std::filesystem::path(path), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const std::wstring& path, const std::string& bytes)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(std::filesystem::path(path), std::ios::binary) << bytes;
}

bool Exists(const std::wstring& path)
{
    return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::string Narrow(const std::wstring& text)
{
    return std::string(CW2A(text.c_str(), CP_UTF8));
}

// The recorder's bytes: the program that update files and installers play.
std::string RecorderBytes()
{
    return ReadFile(Built(L"tool_standins\\recorder.exe"));
}

// What every case of this process shares: names of its own, the update,
// runtime and statistics services, the SDK stand-in (pinned for Fetchworks)
// and the hub's test settings, put in place once before the first hub.
struct Process
{
    Process()
    {
        EXPECT_TRUE(service.Start());
        EXPECT_TRUE(stat.Start());
        EXPECT_TRUE(sdk.Loaded());
        sdk.Reset();
        refreshdesk::RefreshdeskTestSettings& s = refreshdesk::RefreshdeskTest();
        UseNamesOfThisProcess(s);
        s.stat = L"127.0.0.1:" + std::to_wstring(stat.Port());
        s.sdkFolder = sdk.Folder();
        s.peerWaitMs = 5000;
        s.applyWaitMs = 5000;
        s.runFileWaitMs = 20000;
        s.restartWaitMs = 5000;
        refreshdesk::PrepareHubProcess();
        const common::ServiceEndpoint local = {L"127.0.0.1", service.Port()};
        common::SetServiceEndpointForTest(common::ServiceHost::Update, local);
        common::SetServiceEndpointForTest(common::ServiceHost::Runtime, local);
        orderLog = bustest::TempPath(bustest::UniqueName(L"order") + L".log");
    }

    std::unique_ptr<Peer> StartPeer(const wchar_t* name)
    {
        auto peer = std::make_unique<Peer>(name, refreshdesk::RefreshdeskTest().bus, orderLog);
        EXPECT_TRUE(peer->started);
        return peer;
    }
    // "<peer> <code> <text>" lines of every peer of the given code, in order.
    std::vector<std::wstring> Order(int code) const
    {
        std::vector<std::wstring> lines;
        for (const std::wstring& line : bustest::ReadLines(orderLog))
            if (line.find(L" " + Peer::Code(code)) != std::wstring::npos) lines.push_back(line);
        return lines;
    }
    // The launches the shell seam recorded, as JSON lines.
    std::vector<Json::Value> Launches() const
    {
        std::vector<Json::Value> out;
        std::istringstream in(ReadFile(refreshdesk::RefreshdeskTest().shellLog));
        for (std::string line; std::getline(in, line);)
        {
            Json::Value value;
            std::istringstream one(line);
            one >> value;
            out.push_back(value);
        }
        return out;
    }
    std::vector<Json::Value> LaunchesOf(const std::wstring& path) const
    {
        std::vector<Json::Value> out;
        for (const Json::Value& launch : Launches())
            if (launch["file"].asString() == Narrow(path)) out.push_back(launch);
        return out;
    }
    // The first parameter of each statistics event `id`, in order.
    std::vector<std::string> Stats(const char* id, const char* param = "p[p1]") const
    {
        std::vector<std::string> values;
        for (const std::string& query : stat.QueriesStartingWith(std::string("bid=") + id + "&"))
            values.push_back(DecodeQueryValue(testsupport::QueryValue(query, param)));
        return values;
    }
    // The ids of the statistics events seen, in order.
    std::vector<std::string> StatIds() const
    {
        std::vector<std::string> ids;
        for (const std::string& query : stat.Queries())
            if (query.compare(0, 4, "bid=") == 0) ids.push_back(query.substr(4, query.find('&') - 4));
        return ids;
    }
    int CreatedTasks(const std::string& urlPart) const
    {
        int n = 0;
        for (const auto& call : sdk.Calls("create_new_task"))
            n += call.size() > 1 && call[1].find(urlPart) != std::string::npos ? 1 : 0;
        return n;
    }

    testsupport::HttpTestServer service;
    testsupport::StatTestServer stat;
    SdkStandin sdk;
    std::wstring orderLog;
};

Process& P()
{
    // Never destroyed: its servers may still answer while the process ends.
    static Process* process = new Process();
    return *process;
}

// One update: a fixture tree whose host program the hub works from, the reply
// of the update service and the hub's settings file.
class Update
{
public:
    Update() : tree(L"update")
    {
        P();
        std::filesystem::create_directories(std::filesystem::path(TempUpdate()));
        Config("[Setting]\r\nIsSupportVTX=1\r\nOriVersion=1.0.0.9\r\n");
        refreshdesk::RefreshdeskTest().hostPath = tree.Program() + L"Selfrefresh.exe";
        CUpdateCore::SetUpdateResult(0);
    }

    std::wstring TempUpdate() const { return tree.Root() + names::kTempUpdateFolder; }
    std::wstring Temp(const std::wstring& name) const { return TempUpdate() + L"\\" + name; }
    std::wstring ListPath() const { return Temp(names::kUpdateFileListName); }
    std::wstring ConfigPath() const { return tree.Program() + names::kConfigIniName; }
    void Config(const std::string& ini) const { tree.Write(names::kConfigIniName, ini); }
    std::wstring Setting(const wchar_t* section, const wchar_t* key) const
    {
        return IniValue(ConfigPath(), section, key);
    }
    void Reply(const std::string& list) const
    {
        P().service.SetRoute(refreshdesk::kCheckPath, testsupport::HttpRoute::Ok(list));
    }
    // The item of the stored list named `fileName`: whether it was marked.
    bool Marked(const std::string& fileName) const
    {
        const std::string list = ReadFile(ListPath());
        const size_t at = list.find("<fileName>" + fileName + "</fileName>");
        if (at == std::string::npos) return false;
        const size_t end = list.find("</item>", at);
        const std::string item = list.substr(at, end - at);
        const auto text = [&](const char* name) {
            const std::string open = std::string("<") + name + ">";
            const size_t from = item.find(open);
            return from == std::string::npos
                       ? std::string("?")
                       : item.substr(from + open.size(), item.find('<', from + open.size()) - from - open.size());
        };
        return text("fileVersion") == text("newVersion");
    }

    static HRESULT Init(CUpdateCore& hub)
    {
        CComVariant result;
        return hub.call(CComBSTR(L"INIT"), hub::EmptyArg(), hub::EmptyArg(), &result);
    }

    testsupport::FixtureTree tree;
};

// An item fetched but never applied (a type the hub does not apply), whose
// download the stand-in's script for `name` makes.
ListItem Fetched(const std::string& name, uint32_t bytes)
{
    ListItem item;
    item.fileName = name;
    item.fileType = "bin";
    item.fileUrl = "http://files.example/" + name;
    item.sha256 = Sha(Xs(bytes));
    return item;
}

} // namespace

TEST(UpdateDownloads, FilesAlreadyThereCountWithoutARequestWhenTheyAreTheListedOnes)
{
    hubhost::ComApartment apartment;
    Update update;
    P().sdk.Script("/a.bin", Finishes(100));
    P().sdk.Script("/b.bin", Finishes(100));
    update.Reply(MakeList(ListSetting(), {Fetched("a.bin", 100), Fetched("b.bin", 100)}));

    // All there and as listed: complete within INIT, nothing fetched.
    WriteFile(update.Temp(L"a.bin"), Xs(100));
    WriteFile(update.Temp(L"b.bin"), Xs(100));
    {
        LocalHub local;
        ASSERT_HRESULT_SUCCEEDED(local.hr);
        EventSink sink;
        Advised advised(*local.hub, sink);
        ASSERT_EQ(Update::Init(*local.hub), S_OK);
        EXPECT_EQ(sink.Count(L"FileComplete"), 2u);
        EXPECT_EQ(sink.Count(L"AllFileComplete"), 1u);
        EXPECT_EQ(P().CreatedTasks("/a.bin") + P().CreatedTasks("/b.bin"), 0);
        // The apply hands back, and the update finishes.
        ASSERT_TRUE(PumpUntil([&] { return sink.Count(L"Quit") == 1; }, 20000));
        EXPECT_EQ(CUpdateCore::UpdateResult(), refreshdesk::kResultApplied);
    }

    // One changed since: deleted and fetched again before anything counts.
    Update again;
    again.Reply(MakeList(ListSetting(), {Fetched("a.bin", 100), Fetched("b.bin", 100)}));
    WriteFile(again.Temp(L"a.bin"), Xs(100));
    WriteFile(again.Temp(L"b.bin"), "planted");
    LocalHub local;
    ASSERT_HRESULT_SUCCEEDED(local.hr);
    EventSink sink;
    Advised advised(*local.hub, sink);
    ASSERT_EQ(Update::Init(*local.hub), S_OK);
    EXPECT_EQ(sink.Count(L"FileComplete"), 1u);
    EXPECT_EQ(sink.Count(L"AllFileComplete"), 0u);
    ASSERT_TRUE(PumpUntil([&] { return sink.Count(L"AllFileComplete") == 1; }, 20000));
    EXPECT_EQ(P().CreatedTasks("/b.bin"), 1);
    EXPECT_EQ(P().CreatedTasks("/a.bin"), 0);
    EXPECT_EQ(ReadFile(again.Temp(L"b.bin")), Xs(100));
}

TEST(UpdateDownloads, OnlyFilesWithTheirDigestCountAndProgressReachesEveryone)
{
    hubhost::ComApartment apartment;
    Update update;
    auto main = P().StartPeer(names::kPeerMainHub);
    auto player = P().StartPeer(names::kPeerPlayer);
    auto riduvedoz = P().StartPeer(names::kPeerRiduvedoz);
    P().sdk.Script("/progress.bin", Finishes(1000, 2));
    P().sdk.Script("/wrong.bin", Finishes(50));
    P().sdk.Script("/failed.bin", Finishes(100, 0, 12));
    P().sdk.Script("/last.bin", Finishes(100));
    ListItem wrong = Fetched("wrong.bin", 60); // the list names other bytes than those served
    update.Reply(MakeList(ListSetting(), {Fetched("progress.bin", 1000), wrong, Fetched("failed.bin", 100),
                                          Fetched("last.bin", 100)}));

    LocalHub local;
    ASSERT_HRESULT_SUCCEEDED(local.hr);
    EventSink sink;
    Advised advised(*local.hub, sink);
    ASSERT_EQ(Update::Init(*local.hub), S_OK);
    // One at a time, in list order: the last one's completion ends the run.
    ASSERT_TRUE(PumpUntil([&] { return sink.Count(L"FileComplete") == 2; }, 30000));
    PumpFor(1000);

    EXPECT_EQ(sink.Count(L"FileComplete"), 2u);
    EXPECT_EQ(sink.Count(L"AllFileComplete"), 0u);
    EXPECT_TRUE(Exists(update.Temp(L"progress.bin")));
    EXPECT_TRUE(Exists(update.Temp(L"last.bin")));
    EXPECT_FALSE(Exists(update.Temp(L"wrong.bin")));
    EXPECT_FALSE(Exists(update.Temp(L"failed.bin")));

    // Two running reports of 1000 bytes: a third done, then two.
    const std::vector<std::wstring> progress = {L"SetPro 33", L"SetSize 333 1000", L"SetPro 66",
                                                L"SetSize 666 1000"};
    std::vector<std::wstring> seen;
    for (const std::wstring& line : sink.lines)
        if (line.compare(0, 6, L"SetPro") == 0 || line.compare(0, 7, L"SetSize") == 0) seen.push_back(line);
    EXPECT_EQ(seen, progress);
    for (const auto* peer : {main.get(), player.get(), riduvedoz.get()})
    {
        ASSERT_TRUE(peer->WaitFor(IPC_FILE_COMPLETE, 2, 10000));
        const std::vector<std::wstring> info = peer->Texts(IPC_SET_UPDATE_INFO);
        ASSERT_GE(info.size(), 2u);
        EXPECT_EQ(info[0].substr(0, 12), L"33|333|1000|");
        EXPECT_EQ(info[1].substr(0, 12), L"66|666|1000|");
    }
}

TEST(UpdateDownloads, PauseAndContinueFetchOnlyTheMissingFilesAndCountOnlyTheRunningTime)
{
    hubhost::ComApartment apartment;
    Update update;
    auto riduvedoz = P().StartPeer(names::kPeerRiduvedoz);
    P().sdk.Script("/first.bin", Finishes(100));
    P().sdk.Script("/second.bin", Finishes(100, 12)); // runs about four seconds
    update.Config("[Setting]\r\nIsSupportVTX=1\r\n[FileDownLoad]\r\nTotalDownLoadTimes=250\r\n");
    update.Reply(MakeList(ListSetting(), {Fetched("first.bin", 100), Fetched("second.bin", 100)}));
    refreshdesk::RefreshdeskTestSettings& s = refreshdesk::RefreshdeskTest();

    LocalHub local;
    ASSERT_HRESULT_SUCCEEDED(local.hr);
    EventSink sink;
    std::wstring counterAtEnd;
    size_t readyAtEnd = 99;
    sink.onEvent = [&](const std::wstring& name) {
        if (name != L"AllFileComplete") return;
        counterAtEnd = update.Setting(names::kSectionFileDownload, names::kKeyTotalDownloadTimes);
        readyAtEnd = riduvedoz->Texts(IPC_ALL_FILE_COMPLETE).size();
    };
    Advised advised(*local.hub, sink);
    s.ticks = 1000;
    ASSERT_EQ(Update::Init(*local.hub), S_OK);
    ASSERT_TRUE(PumpUntil([&] { return sink.Count(L"FileComplete") == 1 && P().CreatedTasks("/second.bin") == 1; },
                          20000));

    s.ticks = 1600;
    ::SendMessageW(local.hub->HubWindow(), WM_UPDATER_PAUSE, 0, 0);
    EXPECT_EQ(update.Setting(names::kSectionFileDownload, names::kKeyTotalDownloadTimes), L"850");
    PumpFor(1000); // a paused stretch does not count
    s.ticks = 9000;
    ::SendMessageW(local.hub->HubWindow(), WM_UPDATER_PAUSE, 0, 0);
    EXPECT_EQ(update.Setting(names::kSectionFileDownload, names::kKeyTotalDownloadTimes), L"850");

    s.ticks = 10000;
    ::SendMessageW(local.hub->HubWindow(), WM_UPDATER_CONTINUE, 0, 0);
    EXPECT_EQ(P().CreatedTasks("/first.bin"), 1);
    EXPECT_EQ(P().CreatedTasks("/second.bin"), 2);
    s.ticks = 10400;
    ASSERT_TRUE(PumpUntil([&] { return sink.Count(L"AllFileComplete") == 1; }, 30000));
    s.ticks = 0;

    // Time counted, counter deleted and 2121 queued before "AllFileComplete";
    // IPC_ALL_FILE_COMPLETE after it.
    EXPECT_EQ(counterAtEnd, L"<none>");
    EXPECT_EQ(readyAtEnd, 0u);
    ASSERT_TRUE(P().stat.WaitFor("bid=2121&", 1, 10000));
    EXPECT_EQ(P().Stats("2121"), std::vector<std::string>{"1250"});
    ASSERT_TRUE(riduvedoz->WaitFor(IPC_ALL_FILE_COMPLETE, 1, 10000));
    const std::vector<std::wstring> order = [&] {
        std::vector<std::wstring> codes;
        for (const std::wstring& line : bustest::ReadLines(P().orderLog))
            if (line.find(L" 0x2004") != std::wstring::npos || line.find(L" 0x2005") != std::wstring::npos)
                codes.push_back(line);
        return codes;
    }();
    const std::vector<std::wstring> expected = {L"riduvedoz 0x2004 ", L"riduvedoz 0x2004 ", L"riduvedoz 0x2005 "};
    EXPECT_EQ(order, expected);

    // The engine reporting a file again changes nothing: one apply.
    FileDownloadStatus again;
    again.nState = DOWNLOAD_COMPLETED;
    again.strUrl = "http://files.example/second.bin";
    again.strContent = Narrow(update.Temp(L"second.bin"));
    local.hub->OnDownloadStatusChanged(&again);
    local.hub->OnDownloadStatusChanged(&again);
    ASSERT_TRUE(PumpUntil([&] { return sink.Count(L"Quit") == 1; }, 20000));
    PumpFor(500);
    EXPECT_EQ(sink.Count(L"FileComplete"), 2u);
    EXPECT_EQ(sink.Count(L"UpdateFinish"), 1u);
    ASSERT_TRUE(P().stat.WaitFor("bid=2122&", 1, 10000));
    EXPECT_EQ(P().Stats("2022").size(), 1u);
}

TEST(UpdateRuntimes, TooLittleMemoryEndsTheExpressUpdate)
{
    hubhost::ComApartment apartment;
    P().sdk.Script("", RunForever());
    struct Case
    {
        DWORDLONG bytes;
        int result;
    } cases[] = {
        {0x70800000ull, refreshdesk::kResultLowMemory},
        {0x70800001ull, 0},
    };
    auto riduvedoz = P().StartPeer(names::kPeerRiduvedoz);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.bytes);
        Update update;
        update.Config("[Setting]\r\nIsSupportVTX=1\r\n[Selector]\r\nExpress=1\r\n");
        update.Reply(MakeList(ListSetting(), {Fetched("a.bin", 100)}));
        common::SetPhysicalMemoryForTest(c.bytes);
        LocalHub local;
        ASSERT_HRESULT_SUCCEEDED(local.hr);
        EventSink sink;
        Advised advised(*local.hub, sink);
        ASSERT_EQ(Update::Init(*local.hub), S_OK);
        EXPECT_EQ(CUpdateCore::UpdateResult(), c.result);
        EXPECT_EQ(sink.Count(L"Quit"), c.result != 0 ? 1u : 0u);
    }
    ASSERT_TRUE(riduvedoz->WaitFor(IPC_UPDATE_QUIT, 1, 10000));
    EXPECT_EQ(riduvedoz->Texts(IPC_UPDATE_QUIT), std::vector<std::wstring>{L"6"});
    ASSERT_TRUE(P().stat.WaitFor("bid=5000&", 1, 10000));
    EXPECT_EQ(P().Stats("5000"), std::vector<std::string>{"0"});
    EXPECT_EQ(P().Stats("5000", "p[p2]"), std::vector<std::string>{"1.76G"});
}

namespace
{

// HKLM keys the runtime checks read in place of the machine's: the .NET setup
// key and the uninstall entries of the products MsiEnumProductsW lists.
class RuntimeMachine
{
public:
    RuntimeMachine() : m_ndp(L"SOFTWARE\\DeskshellTests\\" + bustest::UniqueName(L"ndp"))
    {
        common::SetNdpKeyPathForTest(ATL::CStringW(m_ndp.c_str()));
        common::SetMsiEnumProductsForTest(&Products);
    }
    ~RuntimeMachine()
    {
        ::RegDeleteTreeW(HKEY_LOCAL_MACHINE, m_ndp.c_str());
        for (const std::wstring& code : Codes()) ::RegDeleteTreeW(HKEY_LOCAL_MACHINE, Uninstall(code).c_str());
        Codes().clear();
    }

    void SetNet20Sp(DWORD sp) const
    {
        ::RegDeleteTreeW(HKEY_LOCAL_MACHINE, m_ndp.c_str());
        if (sp == 0) return;
        HKEY key = nullptr;
        ASSERT_EQ(::RegCreateKeyExW(HKEY_LOCAL_MACHINE, (m_ndp + L"\\v2.0.50727").c_str(), 0, nullptr, 0, KEY_WRITE,
                                    nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        ::RegSetValueExW(key, L"SP", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&sp), sizeof(sp));
        ::RegCloseKey(key);
    }
    // The installed products, by display name.
    void SetProducts(const std::vector<std::wstring>& names) const
    {
        for (const std::wstring& code : Codes()) ::RegDeleteTreeW(HKEY_LOCAL_MACHINE, Uninstall(code).c_str());
        Codes().clear();
        for (const std::wstring& name : names)
        {
            GUID guid = {};
            ::CoCreateGuid(&guid);
            wchar_t code[40] = {};
            ::StringFromGUID2(guid, code, 40);
            HKEY key = nullptr;
            ASSERT_EQ(::RegCreateKeyExW(HKEY_LOCAL_MACHINE, Uninstall(code).c_str(), 0, nullptr, 0,
                                        KEY_WRITE | KEY_WOW64_32KEY, nullptr, &key, nullptr),
                      ERROR_SUCCESS);
            ::RegSetValueExW(key, L"DisplayName", 0, REG_SZ, reinterpret_cast<const BYTE*>(name.c_str()),
                             static_cast<DWORD>((name.size() + 1) * sizeof(wchar_t)));
            ::RegCloseKey(key);
            Codes().push_back(code);
        }
    }

private:
    static std::wstring Uninstall(const std::wstring& code)
    {
        return L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + code;
    }
    static std::vector<std::wstring>& Codes()
    {
        static std::vector<std::wstring> codes;
        return codes;
    }
    static UINT WINAPI Products(DWORD index, LPWSTR code)
    {
        if (index >= Codes().size()) return ERROR_NO_MORE_ITEMS;
        ::wcscpy_s(code, 39, Codes()[index].c_str());
        return ERROR_SUCCESS;
    }

    std::wstring m_ndp;
};

} // namespace

TEST(UpdateRuntimes, PrerequisitesGoFirstInTheirOrderAndOnlyWithAPinnedDigest)
{
    hubhost::ComApartment apartment;
    P().sdk.Script("", RunForever());
    common::SetPhysicalMemoryForTest(4ull << 30);
    RuntimeMachine machine;
    const std::string pinned = "vcredist_x86.exe=" + Sha("x86") + ";vcredist_x64.exe=" + Sha("x64") +
                               ";NetFx20SP2_x64.exe=" + Sha("n64") + ";NetFx20SP2_x86.exe=" + Sha("n86");
    const std::wstring x86 = L"Microsoft Visual C++ 2008 Redistributable - x86 9.0.30729.4148";
    const std::wstring x64 = L"Microsoft Visual C++ 2008 Redistributable - x64 9.0.30729.4148";
    struct Case
    {
        const char* what;
        bool windows64;
        const char* mgrType;
        DWORD netSp;                         // 0: .NET 2.0 missing
        std::vector<std::wstring> installed; // product names
        std::string digests;
        std::vector<std::string> queued;     // the local file names, in order
    } cases[] = {
        {"64-bit, engine 0, nothing installed", true, "0", 0, {}, pinned,
         {"vcredist_x86.exe", "vcredist_x64.exe", "a.bin"}},
        {"64-bit, engine 1, .NET missing", true, "1", 0, {}, pinned,
         {"vcredist_x86.exe", "NetFx20SP2_x64.exe", "a.bin"}},
        {"32-bit, engine 1, .NET missing", false, "1", 0, {}, pinned,
         {"vcredist_x86.exe", "NetFx20SP2_x86.exe", "a.bin"}},
        {"32-bit, engine 0", false, "0", 0, {}, pinned, {"vcredist_x86.exe", "a.bin"}},
        {"everything installed", true, "1", 2, {x86, x64}, pinned, {"a.bin"}},
        {".NET 2.0 without SP2", true, "1", 1, {x86}, pinned, {"NetFx20SP2_x64.exe", "a.bin"}},
        {"the x64 runtime not pinned", true, "0", 0, {}, "vcredist_x86.exe=" + Sha("x86"),
         {"vcredist_x86.exe", "a.bin"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        Update update;
        update.Config("[Setting]\r\nIsSupportVTX=1\r\n[Selector]\r\nExpress=1\r\n");
        ListSetting setting;
        setting.mgrType = c.mgrType;
        update.Reply(MakeList(setting, {Fetched("a.bin", 100)}));
        common::SetIs64BitWindowsForTest(c.windows64);
        machine.SetNet20Sp(c.netSp);
        machine.SetProducts(c.installed);
        common::SetRuntimeDigestTableForTest(c.digests);

        LocalHub local;
        ASSERT_HRESULT_SUCCEEDED(local.hr);
        ASSERT_EQ(Update::Init(*local.hub), S_OK);
        std::vector<std::string> queued;
        for (const refreshdesk::UpdateFileItem& item : local.hub->Items())
        {
            const std::string path = item.szLocalPath;
            queued.push_back(path.substr(path.find_last_of('\\') + 1));
            EXPECT_EQ(path, Narrow(update.Temp(ATL::CStringW(queued.back().c_str()).GetString())));
            if (queued.back() == "a.bin") continue;
            // A runtime: fetched from the runtime host, run by its own name.
            const std::string folder = queued.back().compare(0, 5, "NetFx") == 0 ? "/box/" : "/kelvo/";
            EXPECT_EQ(std::string(item.szUrl),
                      "http://127.0.0.1:" + std::to_string(P().service.Port()) + folder + queued.back());
            EXPECT_EQ(std::string(item.szRunPath), queued.back());
            EXPECT_STREQ(item.szFileType, ".exe");
            EXPECT_TRUE(CUpdateCore::IsRuntimeInstaller(item));
        }
        EXPECT_EQ(queued, c.queued);
    }
    common::SetRuntimeDigestTableForTest(std::nullopt);
}

namespace
{

// A job of the apply thread over the items of the stored list and a runtime
// installer, in a fixture tree of its own.
struct ApplyFixture
{
    ApplyFixture()
    {
        job.version = L"2.0.0.1";
        job.exeDir = update.tree.Program().c_str();
        job.listPath = update.ListPath().c_str();
        job.tempUpdateDir = update.TempUpdate().c_str();
    }
    // Adds an item to the list; its file holds `onDisk`, the list names the
    // digest of `listed`.
    void Add(ListItem item, const std::string& listed, const std::string& onDisk)
    {
        item.sha256 = Sha(listed);
        WriteFile(update.Temp(ATL::CStringW(item.fileName.c_str()).GetString()), onDisk);
        items.push_back(item);
    }
    // Writes the list and makes the job's records from it, in list order.
    void Build()
    {
        WriteFile(update.ListPath(), MakeList(ListSetting(), items));
        TiXmlDocument doc;
        ASSERT_TRUE(refreshdesk::ParseUpdateList(ReadFile(update.ListPath()), doc));
        const TiXmlElement* list = refreshdesk::FindUpdateItems(doc);
        for (const TiXmlElement* item = list->FirstChildElement("item"); item;
             item = item->NextSiblingElement("item"))
        {
            refreshdesk::UpdateFileItem record;
            std::wstring why;
            ASSERT_EQ(refreshdesk::ReadUpdateItem(*item, job.tempUpdateDir, record, why),
                      refreshdesk::ItemVerdict::Fetch)
                << Narrow(why);
            job.items.push_back(record);
        }
    }

    Update update;
    std::vector<ListItem> items;
    refreshdesk::ApplyJob job;
};

ListItem Item(const std::string& fileName, const std::string& fileType, const std::string& runFile = std::string())
{
    ListItem item;
    item.fileName = fileName;
    item.fileType = fileType;
    item.runFile = runFile;
    return item;
}

} // namespace

TEST(UpdateApply, EachFileIsAppliedOnlyAsTheCheckedFileItIs)
{
    hubhost::ComApartment apartment;
    ApplyFixture f;
    const std::string recorder = RecorderBytes();
    ASSERT_FALSE(recorder.empty());
    const std::wstring program = f.update.Temp(L"Program");
    auto zip = [](std::vector<testsupport::ZipEntry> entries) {
        const std::wstring path = bustest::TempPath(bustest::UniqueName(L"zip") + L".zip");
        EXPECT_TRUE(testsupport::MakeZip(path, entries));
        const std::string bytes = ReadFile(path);
        ::DeleteFileW(path.c_str());
        return bytes;
    };

    // An archive whose program runs once unpacked; a "..\" entry stays out.
    const std::string run = zip({{"Program/run.exe", recorder}, {"Program/data.txt", "d"}, {"..\\escape.txt", "e"}});
    f.Add(Item("run.zip", "zip", "Program\\run.exe"), run, run);
    // runFile names no entry: a file planted under that name never runs.
    const std::string planted = zip({{"planted.txt", "p"}});
    f.Add(Item("planted.zip", "zip", "Program\\planted.exe"), planted, planted);
    standins::ToolCopy plantedProgram = standins::ToolCopy::Recorder(program, L"planted.exe");
    // No runFile: unpacked, nothing runs.
    const std::string plain = zip({{"plain.txt", "q"}});
    f.Add(Item("plain.zip", "zip"), plain, plain);
    // An installer: "/q", kept.
    f.Add(Item("setup.exe", ".exe"), recorder, recorder);
    // "exe" without the dot: fetched, neither run nor marked.
    f.Add(Item("tool.exe", "exe"), recorder, recorder);
    // Swapped after its download: deleted, neither run nor marked.
    f.Add(Item("swapped.exe", ".exe"), recorder, "swapped");
    // A name with a folder is marked all the same.
    const std::string nested = zip({{"nested.txt", "n"}});
    f.Add(Item("Program/a.zip", "zip"), nested, nested);
    // The list's item of that name is no runtime: the runtime never marks it.
    f.Add(Item("vcredist_x86.exe", "bin"), "other", "other");
    f.Build();
    ASSERT_TRUE(plantedProgram.Install());
    refreshdesk::UpdateFileItem runtime = {};
    ::strcpy(runtime.szLocalPath, Narrow(f.update.Temp(L"vcredist_x86.exe")).c_str());
    ::strcpy(runtime.szRunPath, "vcredist_x86.exe");
    ::strcpy(runtime.szFileType, ".exe");
    WriteFile(f.update.Temp(L"vcredist_x86.exe"), recorder);
    f.job.items.insert(f.job.items.begin(), runtime);
    common::SetRuntimeDigestTableForTest("vcredist_x86.exe=" + Sha(recorder));

    CUpdateCore::ApplyItems(f.job);

    struct Expect
    {
        const char* fileName;
        bool marked;
        bool kept;
    } expected[] = {
        {"run.zip", true, false},    {"planted.zip", true, false}, {"plain.zip", true, false},
        {"setup.exe", true, true},   {"tool.exe", false, true},    {"swapped.exe", false, false},
        {"Program/a.zip", true, false}, {"vcredist_x86.exe", false, true},
    };
    for (const Expect& e : expected)
    {
        SCOPED_TRACE(e.fileName);
        EXPECT_EQ(f.update.Marked(e.fileName), e.marked);
        EXPECT_EQ(Exists(f.update.Temp(ATL::CStringW(e.fileName).GetString())), e.kept);
    }
    EXPECT_EQ(ReadFile(program + L"\\data.txt"), "d");
    EXPECT_EQ(ReadFile(f.update.Temp(L"plain.txt")), "q");
    EXPECT_EQ(ReadFile(program + L"\\nested.txt"), "n");
    EXPECT_FALSE(Exists(f.update.tree.Root() + L"escape.txt"));
    EXPECT_FALSE(Exists(f.update.Temp(L"escape.txt")));

    // The archive's program: hidden, in the host's folder, no verb, waited for.
    const std::wstring runPath = program + L"\\run.exe";
    const std::vector<Json::Value> runs = P().LaunchesOf(runPath);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0]["show"].asInt(), SW_HIDE);
    EXPECT_TRUE(runs[0]["verb"].isNull());
    EXPECT_EQ(runs[0]["folder"].asString(), Narrow(f.update.tree.Program()));
    EXPECT_EQ(standins::ToolCopy::Recorder(program, L"run.exe").Records().size(), 1u);
    EXPECT_TRUE(plantedProgram.Records().empty());
    EXPECT_TRUE(P().LaunchesOf(f.update.Temp(L"tool.exe")).empty());
    EXPECT_TRUE(P().LaunchesOf(f.update.Temp(L"swapped.exe")).empty());

    // The installers: "/q", hidden, elevated, each ended before the next.
    for (const wchar_t* name : {L"vcredist_x86.exe", L"setup.exe"})
    {
        SCOPED_TRACE(Narrow(name));
        const std::vector<Json::Value> launches = P().LaunchesOf(f.update.Temp(name));
        ASSERT_EQ(launches.size(), 1u);
        EXPECT_EQ(launches[0]["parameters"].asString(), "/q");
        EXPECT_EQ(launches[0]["show"].asInt(), SW_HIDE);
        EXPECT_EQ(launches[0]["verb"].asString(), IsVistaOrLater() ? "runas" : "");
        const std::vector<Json::Value> records = standins::ToolCopy::Recorder(f.update.TempUpdate(), name).Records();
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(standins::RecordArgs(records[0]), std::vector<std::wstring>{L"/q"});
    }

    ASSERT_TRUE(P().stat.WaitFor("bid=2122&", 1, 10000));
    const std::vector<std::string> ids = P().StatIds();
    const auto started = std::find(ids.begin(), ids.end(), "2022");
    ASSERT_NE(started, ids.end());
    EXPECT_NE(std::find(started, ids.end(), "2122"), ids.end());
    EXPECT_EQ(P().Stats("2022"), std::vector<std::string>{"2.0.0.1"});
    EXPECT_EQ(P().Stats("2122", "p[p2]"), std::vector<std::string>{"2.0.0.1"});
    common::SetRuntimeDigestTableForTest(std::nullopt);
}

namespace
{

// The main hub's window in a process of its own, recording what it is sent.
class MainWindow
{
public:
    explicit MainWindow(const wchar_t* mode) : m_log(bustest::TempPath(bustest::UniqueName(L"stub") + L".log"))
    {
        const std::wstring args[] = {refreshdesk::RefreshdeskTest().mainTitle, m_log, mode, L"30000"};
        started = m_process.Start(Built(L"mainwindowstub.exe"), args) && bustest::WaitForLine(m_log, L"ready", 10000);
    }
    ~MainWindow() { m_process.Kill(); }
    std::vector<std::wstring> Lines() const { return bustest::ReadLines(m_log); }

    bool started = false;

private:
    std::wstring m_log;
    testsupport::ChildProcess m_process;
};

} // namespace

TEST(UpdateFinish, TheVersionIsRecordedAndTheMainProgramRestartedOnlyWhenItRanAlone)
{
    hubhost::ComApartment apartment;
    P(); // the names of this process, before any of them is used
    refreshdesk::RefreshdeskTestSettings& s = refreshdesk::RefreshdeskTest();
    // The main hub's points are set: the update never waits for them here.
    SetOrderEvent(names::kOrderMainHubReady);
    SetOrderEvent(names::kOrderUpdateBridgeReady);
    SetOrderEvent(names::kOrderUpdateDownloaded);
    auto riduvedoz = P().StartPeer(names::kPeerRiduvedoz);
    struct Case
    {
        const char* what;
        bool mainRuns, playerRuns;
        const char* updateMode;
        const char* config; // more of ZynConfig.ini
        bool restarted;
        const wchar_t* mainSees; // the main window's line, or null for nothing
        const wchar_t* result;
    } cases[] = {
        {"the main program ran", true, false, "0", "", true, L"1046 1 0", L"5"},
        {"silent", true, false, "1", "", false, nullptr, L"5"},
        {"the player ran too", true, true, "0", "", false, nullptr, L"5"},
        {"the bundling edition's own run", false, false, "0", "Customize=DZ_VERIT\r\n[Selector]\r\nExpress=1\r\n",
         false, L"1030 0 0", L"0"},
    };
    common::SetPhysicalMemoryForTest(4ull << 30);
    common::SetRuntimeDigestTableForTest(std::string());
    size_t quits = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        Update update;
        update.Config(std::string("[Setting]\r\nIsSupportVTX=1\r\nOriVersion=1.0.0.9\r\n") + c.config);
        standins::ToolCopy shell = standins::ToolCopy::Recorder(update.tree.Program(), L"Deskshell.exe");
        ASSERT_TRUE(shell.Install());
        ListSetting setting;
        setting.version = "3.1.0.2";
        setting.updateMode = c.updateMode;
        update.Reply(MakeList(setting, {Fetched("a.bin", 100)}));
        WriteFile(update.Temp(L"a.bin"), Xs(100));
        common::unique_handle mainMutex(c.mainRuns ? ::CreateMutexW(nullptr, FALSE, s.mainMutex.c_str()) : nullptr);
        common::unique_handle playerMutex(c.playerRuns ? ::CreateMutexW(nullptr, FALSE, s.playerMutex.c_str())
                                                       : nullptr);
        MainWindow main(L"exit");
        ASSERT_TRUE(main.started);

        LocalHub local;
        ASSERT_HRESULT_SUCCEEDED(local.hr);
        EventSink sink;
        Advised advised(*local.hub, sink);
        ASSERT_EQ(Update::Init(*local.hub), S_OK);
        // While a peer runs, the downloads wait for the script.
        CComVariant result;
        ASSERT_EQ(local.hub->call(CComBSTR(L"DOWNLOADFILE"), hub::EmptyArg(), hub::EmptyArg(), &result), S_OK);
        ASSERT_TRUE(PumpUntil([&] { return sink.Count(L"Quit") == 1; }, 30000));
        EXPECT_EQ(sink.Count(L"UpdateFinish"), 1u);

        EXPECT_EQ(update.Setting(names::kSectionSelector, names::kKeyExpress), L"0");
        EXPECT_EQ(update.Setting(names::kSectionSetting, names::kKeyProVersion), L"3.1.0.2");
        EXPECT_NE(ReadFile(update.ListPath()).find("<oriVersion>1.0.0.9</oriVersion>"), std::string::npos);
        ASSERT_TRUE(riduvedoz->WaitFor(IPC_UPDATE_QUIT, ++quits, 10000));
        EXPECT_EQ(riduvedoz->Texts(IPC_UPDATE_QUIT).back(), c.result);
        EXPECT_EQ(riduvedoz->Texts(IPC_UPDATE_FINISH).size(), quits);
        if (c.mainSees)
            EXPECT_TRUE(testsupport::WaitUntil([&] { return bustest::Contains(main.Lines(), c.mainSees); }, 10000));
        else
            EXPECT_EQ(main.Lines().size(), 1u); // "ready" alone
        if (c.restarted)
            EXPECT_TRUE(testsupport::WaitUntil([&] { return shell.Records().size() == 1; }, 10000));
        else
            EXPECT_TRUE(P().LaunchesOf(shell.Path()).empty());
    }
    common::SetRuntimeDigestTableForTest(std::nullopt);

    // Without updateItems the list is no update: nothing is finished.
    Update update;
    update.Config("[Selector]\r\nExpress=1\r\n");
    WriteFile(update.ListPath(), MakeList(ListSetting(), {}, false));
    LocalHub local;
    ASSERT_HRESULT_SUCCEEDED(local.hr);
    EventSink sink;
    Advised advised(*local.hub, sink);
    local.hub->InitPathsFrom((update.tree.Program() + L"Selfrefresh.exe").c_str());
    ::SendMessageW(local.hub->HubWindow(), WM_UPDATE_APPLIED, 0, 0);
    EXPECT_TRUE(sink.names.empty());
    EXPECT_EQ(update.Setting(names::kSectionSelector, names::kKeyExpress), L"1");
}

TEST(UpdateApply, WithAPeerTheApplyWaitsForTheMainHubOrTheBound)
{
    hubhost::ComApartment apartment;
    P(); // the names of this process, before any of them is used
    refreshdesk::RefreshdeskTestSettings& s = refreshdesk::RefreshdeskTest();
    SetOrderEvent(names::kOrderMainHubReady);
    SetOrderEvent(names::kOrderUpdateBridgeReady);
    common::unique_handle mainMutex(::CreateMutexW(nullptr, FALSE, s.mainMutex.c_str()));
    // `took` runs until "Quit", so it includes finishing the update (a process
    // started, the list rewritten, the statistics sent), which takes seconds
    // under load: a bound the set has to beat lies far beyond that.
    struct Case
    {
        const char* what;
        DWORD boundMs;
        DWORD setAfterMs; // 0: never
        DWORD minMs, maxMs;
    } cases[] = {
        {"never set: the bound", 3000, 0, 2800, 9000},
        {"set after a second", 30000, 1000, 900, 15000},
    };
    size_t applies = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        s.applyWaitMs = c.boundMs;
        Update update;
        // The main program ran alone: it is started again once the update is applied.
        ASSERT_TRUE(standins::ToolCopy::Recorder(update.tree.Program(), L"Deskshell.exe").Install());
        update.Reply(MakeList(ListSetting(), {Fetched("a.bin", 100)}));
        WriteFile(update.Temp(L"a.bin"), Xs(100));
        LocalHub local;
        ASSERT_HRESULT_SUCCEEDED(local.hr);
        EventSink sink;
        Advised advised(*local.hub, sink);
        // The downloads wait for DOWNLOADFILE while a peer runs.
        ASSERT_EQ(Update::Init(*local.hub), S_OK);
        CComVariant result;
        const ULONGLONG start = ::GetTickCount64();
        ASSERT_EQ(local.hub->call(CComBSTR(L"DOWNLOADFILE"), hub::EmptyArg(), hub::EmptyArg(), &result), S_OK);
        EXPECT_EQ(sink.Count(L"AllFileComplete"), 1u);
        if (c.setAfterMs != 0)
        {
            PumpFor(c.setAfterMs);
            EXPECT_EQ(P().Stats("2022").size(), applies);
            SetOrderEvent(names::kOrderUpdateDownloaded);
        }
        ASSERT_TRUE(PumpUntil([&] { return sink.Count(L"Quit") == 1; }, 20000));
        const ULONGLONG took = ::GetTickCount64() - start;
        EXPECT_GE(took, c.minMs);
        EXPECT_LE(took, c.maxMs);
        ASSERT_TRUE(P().stat.WaitFor("bid=2022&", ++applies, 10000));
    }
}

TEST(UpdateLifetime, AHubReleasedMidDownloadCancelsItsTasksAndOneReleasedMidApplyIsLeftAlone)
{
    hubhost::ComApartment apartment;
    {
        Update update;
        P().sdk.Script("/slow.bin", RunForever());
        update.Reply(MakeList(ListSetting(), {Fetched("slow.bin", 100)}));
        LocalHub local;
        ASSERT_HRESULT_SUCCEEDED(local.hr);
        ASSERT_EQ(Update::Init(*local.hub), S_OK);
        ASSERT_TRUE(PumpUntil([] { return P().sdk.Running() == 1; }, 20000));
        local.Release();
        EXPECT_EQ(P().sdk.Running(), 0);
        EXPECT_EQ(P().sdk.Count("delete_task"), 1);
        PumpFor(1000); // no report reaches the hub that went
    }

    // The apply goes on alone; nothing is posted to the hub that went.
    Update update;
    const std::string recorder = RecorderBytes();
    const std::wstring zipPath = bustest::TempPath(bustest::UniqueName(L"slow") + L".zip");
    ASSERT_TRUE(testsupport::MakeZip(zipPath, {{"slowrun.exe", recorder}}));
    const std::string zip = ReadFile(zipPath);
    ListItem item = Item("slow.zip", "zip", "slowrun.exe");
    item.sha256 = Sha(zip);
    WriteFile(update.Temp(L"slow.zip"), zip);
    update.Reply(MakeList(ListSetting(), {item}));
    standins::ToolCopy slowRun = standins::ToolCopy::Recorder(update.TempUpdate(), L"slowrun.exe");
    Json::Value scenario(Json::objectValue);
    scenario["delayMs"] = 2000;
    slowRun.WriteScenario(scenario);
    LocalHub local;
    ASSERT_HRESULT_SUCCEEDED(local.hr);
    ASSERT_EQ(Update::Init(*local.hub), S_OK);
    ASSERT_TRUE(testsupport::WaitUntil([&] { return !slowRun.Records().empty(); }, 20000));
    local.Release();
    // The apply's end is its statistics event, sent after the marking. Polling
    // the list instead would hold it open, and a list that is open cannot be
    // replaced: the marking would fail.
    ASSERT_TRUE(P().stat.WaitFor("bid=2122&", 1, 20000));
    EXPECT_TRUE(update.Marked("slow.zip"));
    PumpFor(500);
}

#endif // DESKSHELL_HUB_TEST_HOOKS
