// The app download manager, its commands and the icon queue, on the hub in the
// test's own process (a fixture tree as its host), with the download SDK's
// stand-in in scripted mode, a local icon and game service, and a bus peer
// "riduvedoz" that records the progress texts. The managers and the download
// engine are process-wide: one process per case.
#include "local_hub.h"
#include "maindesk_test_util.h"

#include "atl/testing/script_host.h"
#include "common/handles.h"
#include "common/sys_util.h"
#include "common/tests/bus_test_util.h"
#include "fetchworks/TestHooks.h"
#include "maindesk/app_mgr.h"
#include "maindesk/icon_queue.h"
#include "maindesk/info_mgr.h"
#include "platform/download_sdk/sdk_standin.h"
#include "testsupport/HttpTestServer.h"
#include "testsupport/MessagePump.h"

#include <atlconv.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <map>
#include <sstream>

using maindesk_test::Built;
using maindesk_test::Exists;
using maindesk_test::HubTree;
using maindesk_test::Ini;
using maindesk_test::LocalHub;
using maindesk_test::ReadFile;
using maindesk_test::WriteFile;
using testsupport::HttpRoute;

namespace
{

std::string Narrow(const std::wstring& text)
{
    return std::string(CW2A(text.c_str(), CP_ACP));
}

std::wstring Wide(const std::string& text)
{
    return std::wstring(CA2W(text.c_str(), CP_ACP));
}

FileDownloadStatus Report(const std::string& url, int state, int done = 0, int total = 0,
                          const std::string& savePath = std::string())
{
    FileDownloadStatus status;
    status.strUrl = url;
    status.nState = state;
    status.nCompeteSize = done;
    status.nFileSize = total;
    status.strSavePath = savePath;
    return status;
}

// A made-up report for the app download manager.
int Deliver(const FileDownloadStatus& status)
{
    return maindesk::GetAppMgr().OnDownloadStatusChanged(&status);
}

// The download SDK's stand-in in scripted mode as this process's SDK: each
// URL part is given how its tasks behave.
class ScriptedSdk
{
public:
    ScriptedSdk()
    {
        const std::wstring folder = atl_testing::ProgramFolder() + L"download_sdk";
        m_module.reset(::LoadLibraryW((folder + L"\\download_interface.dll").c_str()));
        if (!m_module) return;
        m_script = reinterpret_cast<SdkStandin_Script_t>(
            reinterpret_cast<void*>(::GetProcAddress(m_module.get(), "SdkStandin_Script")));
        FetchworksTest_SetElevated(0); // the stand-in's digest is no release's
        ready = m_script && FetchworksTest_SetSdkFolder(folder.c_str()) == 0;
    }
    // Tasks of `urlPart` run until cancelled.
    void Hold(const char* urlPart) { Script(urlPart, 1000, 1000000, 11); }
    void Script(const char* urlPart, uint32_t total, uint32_t queries, int32_t finalStatus)
    {
        SdkStandinScript script;
        script.total = total;
        script.queries = queries;
        script.finalStatus = finalStatus;
        m_script(urlPart, &script);
    }

    bool ready = false;

private:
    common::unique_hmodule m_module;
    SdkStandin_Script_t m_script = nullptr;
};

// One task line of the engine's snapshot: its fields by name.
using EngineTask = std::map<std::string, std::string>;

// A path as the snapshot writes it: backslashes doubled.
std::string SnapshotText(const std::wstring& path)
{
    std::string text;
    for (char c : Narrow(path)) text += c == '\\' ? std::string("\\\\") : std::string(1, c);
    return text;
}

std::vector<EngineTask> EngineTasks()
{
    std::string text(256 * 1024, '\0');
    const int length = FetchworksTest_Snapshot(&text[0], static_cast<int>(text.size()));
    text.resize(length > 0 ? static_cast<size_t>(length) : 0);
    std::vector<EngineTask> tasks;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
    {
        if (line.rfind("task\t", 0) != 0) continue;
        EngineTask task;
        std::istringstream fields(line.substr(5));
        for (std::string field; std::getline(fields, field, '\t');)
        {
            const size_t equals = field.find('=');
            if (equals != std::string::npos) task[field.substr(0, equals)] = field.substr(equals + 1);
        }
        tasks.push_back(task);
    }
    return tasks;
}

// The bus peer "riduvedoz" on this process's bus: the texts it received, as
// "0x3001 <text>".
class RiduvedozPeer
{
public:
    RiduvedozPeer() : m_log(bustest::TempPath(bustest::UniqueName(L"riduvedoz") + L".txt"))
    {
        const std::wstring args[] = {L"--bus",      maindesk::MaindeskTest().bus, L"--name", L"riduvedoz",
                                     L"--register", L"0x3001:3",                  L"--register", L"0x3002:3",
                                     L"--log",      m_log,                        L"--ready", m_ready.name(),
                                     L"--stop",     m_stop.name(),                L"--lifetime", L"120000"};
        started = m_process.Start(L"buspeer.exe", args) && m_ready.Wait(30000);
    }
    ~RiduvedozPeer()
    {
        m_stop.Set();
        if (!m_process.Wait(10000)) m_process.Kill();
        ::DeleteFileW(m_log.c_str());
    }
    std::vector<std::wstring> Texts() const
    {
        std::vector<std::wstring> texts;
        for (const std::wstring& line : bustest::LinesStartingWith(bustest::ReadLines(m_log), L"recv "))
        {
            // "recv <code> <kind> <sender> <payload>"
            std::wistringstream in(line.substr(5));
            std::wstring code, kind, sender;
            in >> code >> kind >> sender;
            std::wstring payload;
            std::getline(in, payload);
            if (!payload.empty() && payload[0] == L' ') payload.erase(0, 1);
            texts.push_back(code + L" " + payload);
        }
        return texts;
    }
    bool started = false;

private:
    std::wstring m_log;
    bustest::NamedEvent m_ready{L"riduvedoz_ready"};
    bustest::NamedEvent m_stop{L"riduvedoz_stop"};
    testsupport::ChildProcess m_process;
};

const wchar_t kDownloading[] = L"\u6b63\u5728\u4e0b\u8f7d";

// A script object that tells when it is gone.
class ATL_NO_VTABLE CTestObject : public CComObjectRootEx<CComSingleThreadModel>, public IDispatch
{
public:
    BEGIN_COM_MAP(CTestObject)
        COM_INTERFACE_ENTRY(IDispatch)
    END_COM_MAP()
    void FinalRelease()
    {
        if (gone) *gone = true;
    }
    STDMETHOD(GetTypeInfoCount)(UINT* count) override
    {
        *count = 0;
        return S_OK;
    }
    STDMETHOD(GetTypeInfo)(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    STDMETHOD(GetIDsOfNames)(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    STDMETHOD(Invoke)(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override
    {
        return E_NOTIMPL;
    }
    bool* gone = nullptr;
};

// A product tree for the in-process hub (AppData beside Program) with a local
// service for game files, scripts and icons.
class AppTree
{
public:
    AppTree()
    {
        EXPECT_TRUE(server.Start());
        hub.tree.Copy(Built(L"typecrate.dll"));
        hub.settings->moduleDir = hub.tree.Program();
        hub.tree.Write(L"ZynConfig.ini", "[Setting]\r\nstat=0\r\n");
    }
    std::wstring AppData() const { return hub.tree.Root() + L"AppData\\"; }
    std::wstring GameFile(const std::wstring& id, const std::wstring& name) const
    {
        return AppData() + id + L"\\" + name;
    }
    // The game's information file with these [AppInfo] lines.
    void WriteGame(const std::wstring& id, const std::string& lines) const
    {
        WriteFile(GameFile(id, id + L".ini"), "[AppInfo]\r\n" + lines);
    }
    std::wstring BaseUrl() const { return Wide(server.Url("")); }

    testsupport::HttpTestServer server;
    HubTree hub;
};

class AppHub
{
public:
    AppHub() { EXPECT_EQ(local.hr, S_OK); }
    bool WaitFor(const wchar_t* name, size_t count, DWORD ms = 30000)
    {
        return testsupport::PumpUntil([&] { return local.sink.Count(name) >= count; }, ms);
    }
    std::vector<std::wstring> Lines(std::initializer_list<const wchar_t*> names) const
    {
        return local.sink.Lines(names);
    }
    LocalHub local;
};

} // namespace

TEST(AppReports, PercentIsClampedAndNeverDividesByZero)
{
    const struct
    {
        int done, total, percent;
    } cases[] = {
        {0, 0, 0},           {5, 0, 0},           {5, -1, 0},         {1, 50, 2},
        {49, 50, 98},        {50, 50, 100},       {60, 50, 100},      {-5, 100, 0},
        {1, 99, 1},          {INT_MAX / 2, INT_MAX, 49}, {INT_MAX - 1, INT_MAX, 99}, {INT_MAX, INT_MAX, 100},
        {30000000, 40000000, 75},
    };
    for (const auto& c : cases)
        EXPECT_EQ(maindesk::DownloadPercent(c.done, c.total), c.percent) << c.done << "/" << c.total;
}

TEST(AppReports, GameAndUrlReportsBecomeEventsAndBusTexts)
{
    hubhost::ComApartment apartment;
    AppTree tree;
    ScriptedSdk sdk;
    ASSERT_TRUE(sdk.ready);
    sdk.Script("/games/", 1000, 0, 12); // fails at once: the entry stays
    RiduvedozPeer peer;
    ASSERT_TRUE(peer.started);
    tree.WriteGame(L"7", "download_url=games/seven.apk\r\n");
    AppHub hub;
    maindesk::CAppMgr& apps = maindesk::GetAppMgr();
    apps.SetDownUrl((tree.BaseUrl() + L"/files").c_str());
    ASSERT_EQ(hub.local.Call(L"CONTINUEDOWNLOAD", CComVariant(L"7")), S_OK);
    ASSERT_TRUE(testsupport::PumpUntil([] { return EngineTasks().empty(); }, 30000));
    testsupport::PumpFor(500);
    hub.local.sink.Clear();
    const std::vector<std::wstring> sent = peer.Texts();
    ASSERT_GE(sent.size(), 2u);
    EXPECT_EQ(sent[0], L"0x3001 " + std::wstring(kDownloading) + L"seven.apk");
    EXPECT_EQ(sent[1], L"0x3002 0");

    const std::string game = Narrow(tree.BaseUrl()) + "/files/games/seven.apk";
    const std::string other = "http://files.test/other.apk";
    const struct
    {
        const char* name;
        std::string url;
        int done, total;
        std::vector<std::wstring> events;
    } running[] = {
        {"no total", game, 10, 0, {L"AppDownloading VT_BSTR:7 VT_I4:0"}},
        {"half", game, 25, 50, {L"AppDownloading VT_BSTR:7 VT_I4:50"}},
        {"whole", game, 100, 100, {L"AppDownloading VT_BSTR:7 VT_I4:100"}},
        {"near INT_MAX", game, INT_MAX - 1, INT_MAX, {L"AppDownloading VT_BSTR:7 VT_I4:99"}},
        {"a URL download", other, 3, 4, {}},
    };
    for (const auto& c : running)
    {
        hub.local.sink.Clear();
        EXPECT_EQ(Deliver(Report(c.url, DOWNLOAD_RUNNING, c.done, c.total)), 0);
        EXPECT_EQ(hub.local.sink.Lines(), c.events) << c.name;
    }
    // Every running report is told on the bus, the URL download's too.
    const std::vector<std::wstring> texts = peer.Texts();
    EXPECT_EQ(std::vector<std::wstring>(texts.begin() + static_cast<std::ptrdiff_t>(sent.size()), texts.end()),
              (std::vector<std::wstring>{L"0x3002 0", L"0x3002 50", L"0x3002 100", L"0x3002 99", L"0x3002 75"}));

    // Failed, cancelled and waiting reports fire nothing.
    hub.local.sink.Clear();
    for (int state : {DOWNLOAD_FAILED, DOWNLOAD_CANCELLED, DOWNLOAD_WAITING, DOWNLOAD_PAUSED})
        Deliver(Report(game, state, 1, 2));
    EXPECT_EQ(hub.local.sink.events.size(), 0u);

    // The game completes: its event, marked downloaded, the entry gone, and
    // the pending calls dropped (an id was flagged).
    ASSERT_EQ(hub.local.Call(L"ADDAPP", CComVariant(L"8"), CComVariant(1)), S_OK);
    ASSERT_EQ(apps.PendingAddApps(), 1u);
    Deliver(Report(game, DOWNLOAD_COMPLETED));
    EXPECT_EQ(hub.local.sink.Lines(), std::vector<std::wstring>{L"AppComplete VT_BSTR:7 VT_EMPTY"});
    EXPECT_TRUE(apps.IsDownloaded(L"7"));
    EXPECT_EQ(apps.PendingAddApps(), 0u);
    hub.local.sink.Clear();
    Deliver(Report(game, DOWNLOAD_RUNNING, 1, 2));
    Deliver(Report(game, DOWNLOAD_COMPLETED));
    EXPECT_EQ(hub.local.sink.Count(L"AppDownloading") + hub.local.sink.Count(L"AppComplete"), 0u);

    // A completed URL download is registered as a local APK; all on this thread.
    const std::wstring saved = tree.AppData() + L"AppTemp\\fetched.apk";
    WriteFile(saved, "not really an APK");
    Deliver(Report(other, DOWNLOAD_COMPLETED, 0, 0, Narrow(saved)));
    ASSERT_EQ(hub.local.sink.Count(L"AppInfoComplete"), 1u);
    EXPECT_EQ(Ini(tree.GameFile(L"fetched", L"fetched.ini"), L"islocal"), L"1");
    for (const auto& e : hub.local.sink.events) EXPECT_EQ(e.thread, ::GetCurrentThreadId());
}

TEST(AppCommands, ContinueDownloadCompletesAFinishedGameAndNumbersGroups)
{
    hubhost::ComApartment apartment;
    AppTree tree;
    ScriptedSdk sdk;
    ASSERT_TRUE(sdk.ready);
    sdk.Hold("/files/");
    RiduvedozPeer peer;
    ASSERT_TRUE(peer.started);
    // Game 1 has both files; game 2 only its APK and no data package; game 3
    // neither, with a data package.
    tree.WriteGame(L"1", "download_url=games/one.apk?v=2\r\ndata_package=data/one.zip\r\n");
    WriteFile(tree.GameFile(L"1", L"one.apk"), "apk");
    WriteFile(tree.GameFile(L"1", L"one.zip"), "zip");
    tree.WriteGame(L"2", "download_url=games/two.apk\r\n");
    WriteFile(tree.GameFile(L"2", L"two.apk"), std::string(1234, 'a'));
    tree.WriteGame(L"3", "download_url=games/three.apk\r\ndata_package=data/three.zip\r\n");
    AppHub hub;
    const std::wstring base = tree.BaseUrl() + L"/files";

    // Without the address of game files nothing at all happens.
    ASSERT_EQ(hub.local.Call(L"CONTINUEDOWNLOAD", CComVariant(L"1")), S_OK);
    EXPECT_EQ(hub.local.sink.events.size(), 0u);
    EXPECT_TRUE(peer.Texts().empty());
    maindesk::GetAppMgr().SetDownUrl(base.c_str());

    ASSERT_EQ(hub.local.Call(L"CONTINUEDOWNLOAD", CComVariant(L"1")), S_OK);
    EXPECT_EQ(hub.local.sink.Lines(), std::vector<std::wstring>{L"AppComplete VT_BSTR:1 VT_EMPTY"});
    EXPECT_EQ(peer.Texts(),
              (std::vector<std::wstring>{L"0x3001 " + std::wstring(kDownloading) + L"one.apk", L"0x3002 0"}));
    EXPECT_TRUE(EngineTasks().empty());

    // A DOWNLOADEZ group first: its own numbering, its own receiver.
    ASSERT_EQ(hub.local.Call(L"DOWNLOADEZ", CComVariant((base + L"/ez/pack.bin").c_str())), S_OK);
    ASSERT_EQ(hub.local.Call(L"CONTINUEDOWNLOAD", CComVariant(L"2")), S_OK);
    ASSERT_EQ(hub.local.Call(L"CONTINUEDOWNLOAD", CComVariant(L"3")), S_OK);
    const std::vector<EngineTask> tasks = EngineTasks();
    std::map<std::string, EngineTask> byUrl;
    for (const EngineTask& task : tasks) byUrl[task.at("url")] = task;
    // Game 2's APK is whole: its one part is complete at once.
    ASSERT_EQ(byUrl.size(), 3u);
    const std::string files = Narrow(base);
    const EngineTask& ez = byUrl[files + "/ez/pack.bin"];
    const EngineTask& three = byUrl[files + "/games/three.apk"];
    const EngineTask& data = byUrl[files + "/data/three.zip"];
    EXPECT_EQ(ez.at("group"), "1");
    EXPECT_EQ(three.at("group"), "3");
    EXPECT_EQ(three.at("size"), "2");
    EXPECT_EQ(three.at("last"), "1");
    EXPECT_EQ(three.at("save"), SnapshotText(tree.GameFile(L"3", L"three.apk")));
    EXPECT_EQ(data.at("group"), "3");
    EXPECT_EQ(data.at("size"), "2");
    EXPECT_EQ(data.at("last"), "0");
    EXPECT_EQ(data.at("save"), SnapshotText(tree.GameFile(L"3", L"three.zip")));
    EXPECT_NE(ez.at("receiver"), three.at("receiver"));
    // The held SDK never finishes a part: game 2 completed on its known size.
    ASSERT_TRUE(hub.WaitFor(L"AppComplete", 2));
    EXPECT_EQ(hub.Lines({L"AppComplete"}),
              (std::vector<std::wstring>{L"AppComplete VT_BSTR:1 VT_EMPTY", L"AppComplete VT_BSTR:2 VT_EMPTY"}));
    EXPECT_TRUE(maindesk::GetAppMgr().IsDownloaded(L"2"));
}

TEST(AppCommands, PauseCancelsOnlyAStartedGame)
{
    hubhost::ComApartment apartment;
    AppTree tree;
    ScriptedSdk sdk;
    ASSERT_TRUE(sdk.ready);
    sdk.Hold("/files/");
    tree.WriteGame(L"5", "download_url=games/five.apk\r\ndata_package=data/five.zip\r\n");
    AppHub hub;
    maindesk::GetAppMgr().SetDownUrl((tree.BaseUrl() + L"/files").c_str());

    ASSERT_EQ(hub.local.Call(L"PAUSEDOWNLOAD", CComVariant(L"5")), S_OK);
    EXPECT_EQ(hub.local.sink.events.size(), 0u);

    ASSERT_EQ(hub.local.Call(L"CONTINUEDOWNLOAD", CComVariant(L"5")), S_OK);
    ASSERT_EQ(EngineTasks().size(), 2u);
    ASSERT_EQ(hub.local.Call(L"PAUSEDOWNLOAD", CComVariant(L"5")), S_OK);
    EXPECT_EQ(hub.local.sink.Lines({L"AppPaused"}), std::vector<std::wstring>{L"AppPaused VT_BSTR:5 VT_EMPTY"});
    EXPECT_TRUE(EngineTasks().empty()); // both parts of the group
    // Resumed: a new group under the same entry.
    ASSERT_EQ(hub.local.Call(L"CONTINUEDOWNLOAD", CComVariant(L"5")), S_OK);
    const std::vector<EngineTask> tasks = EngineTasks();
    ASSERT_EQ(tasks.size(), 2u);
    EXPECT_EQ(tasks[0].at("group"), "3");
}

TEST(AddApp, CallsWaitForTheConfigurationAndAreReplayedOnce)
{
    hubhost::ComApartment apartment;
    AppTree tree;
    const std::string script = "/kelvo/js/" + Narrow(std::wstring(CSysUtil::GetInstance().GetAppIdPath(77))) + ".js";
    tree.server.SetRoute(script, HttpRoute::Ok("{\"game_id\":\"77\",\"game_name\":\"G\"}"));
    // No service: its run falls back on the shipped configuration.
    tree.hub.settings->configUrl = L"http://127.0.0.1:1";
    WriteFile(tree.hub.tree.Program() + L"LocalConfig\\url_config.js",
              "{\"static_url\":\"" + tree.server.Url("") + "\"}");
    AppHub hub;
    maindesk::CAppMgr& apps = maindesk::GetAppMgr();

    // Not a text: 1 and nothing recorded.
    EXPECT_EQ(hub.local.Call(L"ADDAPP", CComVariant(77), CComVariant(1)), S_FALSE);
    EXPECT_EQ(apps.PendingAddApps(), 0u);

    // Recorded with deep copies of their second arguments.
    bool objectGone = false;
    IDispatch* object = nullptr;
    {
        CComObject<CTestObject>* created = nullptr;
        ASSERT_EQ(CComObject<CTestObject>::CreateInstance(&created), S_OK);
        created->gone = &objectGone;
        CComVariant held(static_cast<IDispatch*>(created));
        object = created;
        CComVariant text(L"second");
        ASSERT_EQ(hub.local.Call(L"ADDAPP", CComVariant(L"77"), text), S_OK);
        ASSERT_EQ(hub.local.Call(L"ADDAPP", CComVariant(L"77"), held), S_OK);
    }
    EXPECT_FALSE(objectGone); // the pending call holds its own reference
    // A bare id through AddApp is ADDAPP; a path that names nothing is refused.
    EXPECT_EQ(apps.AddApp(L"77", 0), 1);
    EXPECT_EQ(apps.AddApp(L"a/b", 0), 0);
    EXPECT_EQ(apps.AddApp(L"ftp://host/a.apk", 0), 0);
    ASSERT_EQ(apps.PendingAddApps(), 3u);
    EXPECT_EQ(CComVariant(apps.PendingArgument(0)), CComVariant(L"second"));
    EXPECT_EQ(apps.PendingArgument(1).vt, VT_DISPATCH);
    EXPECT_EQ(apps.PendingArgument(1).pdispVal, object);
    EXPECT_EQ(CComVariant(apps.PendingArgument(2)), CComVariant(0));
    // Before the service run nothing is replayed.
    apps.ReplayAddApps();
    EXPECT_EQ(apps.PendingAddApps(), 3u);

    ASSERT_EQ(hub.local.Call(L"INIT", CComVariant(0)), S_OK);
    ASSERT_TRUE(testsupport::PumpUntil([&] { return hub.local.hub->ConfigLoaded() == 1; }, 30000));
    EXPECT_EQ(apps.PendingAddApps(), 0u);
    EXPECT_TRUE(objectGone);
    ASSERT_TRUE(hub.WaitFor(L"AppInfoComplete", 1));
    testsupport::PumpFor(500);
    // The replayed calls fetched the script once; a second replay finds nothing.
    EXPECT_EQ(tree.server.Count(script), 1);
    EXPECT_EQ(hub.local.sink.Count(L"AppInfoComplete"), 1u);
    apps.ReplayAddApps();
    testsupport::PumpFor(500);
    EXPECT_EQ(tree.server.Count(script), 1);
    for (const auto& e : hub.local.sink.events) EXPECT_EQ(e.thread, ::GetCurrentThreadId());
}

TEST(AddApp, ADownloadedGameOnDiskDropsThePendingCalls)
{
    hubhost::ComApartment apartment;
    AppTree tree;
    // Game 9's APK under its download's name, game 10's under its local copy's.
    tree.WriteGame(L"9", "download_url=games/nine-1.apk\r\n");
    WriteFile(tree.GameFile(L"9", L"nine-1.apk"), "apk");
    tree.WriteGame(L"10", "download_url=C:\\x\\ten 1.apk\r\n");
    WriteFile(tree.GameFile(L"10", L"ten1.apk"), "apk");
    tree.WriteGame(L"11", "download_url=games/eleven.apk\r\n");
    AppHub hub;
    maindesk::CAppMgr& apps = maindesk::GetAppMgr();
    for (const wchar_t* id : {L"9", L"10", L"11"}) apps.MarkDownloaded(id);

    const auto addApp = [&](const wchar_t* id, const CComVariant& flag) {
        EXPECT_EQ(hub.local.Call(L"ADDAPP", CComVariant(id), flag), S_OK);
        return apps.PendingAddApps();
    };
    apps.RecordAddApp(L"x", CComVariant());
    apps.RecordAddApp(L"y", CComVariant(L"y"));
    EXPECT_EQ(addApp(L"9", CComVariant(0)), 2u);  // none flagged yet: nothing dropped
    EXPECT_EQ(addApp(L"11", CComVariant(1)), 3u); // no APK on disk: recorded
    EXPECT_EQ(addApp(L"9", CComVariant(1)), 0u);  // the download's name
    const struct
    {
        const wchar_t* id;
        CComVariant flag;
    } onDisk[] = {
        {L"10", CComVariant(true)},  // the local copy's name
        {L"10", CComVariant(65537)}, // the low 16 bits are 1
        {L"9", CComVariant(L"1")},   // a text flags nothing, but one flag is enough
    };
    for (const auto& c : onDisk)
    {
        apps.RecordAddApp(L"x", CComVariant());
        EXPECT_EQ(addApp(c.id, c.flag), 0u) << hubhost::FormatVariant(c.flag).c_str();
    }
}

TEST(AppCommands, AppUpdateDeletesOnlyInsideTheGamesFolderThenQueuesBoth)
{
    hubhost::ComApartment apartment;
    AppTree tree;
    AppHub hub;
    std::vector<std::wstring> calls;
    hub.local.hub->Hooks().enqueueIcon = [&](const CStringW& id, const CStringW& icon) {
        calls.push_back(L"Enqueue " + std::wstring(id) + L" " + std::wstring(icon));
    };
    hub.local.hub->Hooks().downloadGame = [&](const CStringW& id, const CStringW& download) {
        calls.push_back(L"DownloadGame " + std::wstring(id) + L" " + std::wstring(download));
    };
    const std::wstring outside = tree.AppData() + L"outside.apk";
    const struct
    {
        const wchar_t* name;
        const wchar_t* id;
        const wchar_t* addresses;
        std::vector<std::wstring> deleted; // of the files below
    } cases[] = {
        {L"plain", L"4", L"icons/4.png|games/four.apk?v=1", {L"4\\4.png", L"4\\four.apk"}},
        {L"no bar: no icon extension", L"4", L"games/four.apk", {L"4\\four.apk", L"4\\4"}},
        {L"climbing name", L"4", L"x.png|games/..\\..\\outside.apk", {L"4\\4.png"}},
        {L"hostile extension", L"4", L"icons/4.png\\..\\..\\..\\outside.apk|", {}},
        {L"extension with a colon", L"4", L"icons/4.p:ng|x", {L"4\\4"}},
        {L"climbing id", L"..", L"icons/x.apk|outside.apk", {}},
    };
    for (const auto& c : cases)
    {
        const std::vector<std::wstring> files = {L"4\\4.png", L"4\\four.apk", L"4\\4"};
        for (const std::wstring& file : files) WriteFile(tree.AppData() + file, "x");
        WriteFile(outside, "x");
        calls.clear();
        ASSERT_EQ(hub.local.Call(L"APPUPDATE", CComVariant(c.id), CComVariant(c.addresses)), S_OK);
        for (const std::wstring& file : files)
        {
            const bool deleted = std::find(c.deleted.begin(), c.deleted.end(), file) != c.deleted.end();
            EXPECT_EQ(Exists(tree.AppData() + file), !deleted) << c.name << " " << Narrow(file);
        }
        EXPECT_TRUE(Exists(outside)) << c.name;
        const std::wstring text = c.addresses;
        const size_t bar = text.find(L'|');
        const std::wstring icon = bar == std::wstring::npos ? L"" : text.substr(0, bar);
        const std::wstring download = bar == std::wstring::npos ? text : text.substr(bar + 1);
        EXPECT_EQ(calls, (std::vector<std::wstring>{L"Enqueue " + std::wstring(c.id) + L" " + icon,
                                                    L"DownloadGame " + std::wstring(c.id) + L" " + download}))
            << c.name;
    }
}

namespace
{
std::wstring IconLine(const std::wstring& id, const std::wstring& path)
{
    return L"AppIconComplete VT_BSTR:" + id + L" VT_BSTR:" + path;
}
} // namespace

TEST(IconQueue, FetchesEachIconOnceAndAnnouncesWhatIsOnDisk)
{
    hubhost::ComApartment apartment;
    AppTree tree;
    tree.server.SetRoute("/icons/a/20.png", HttpRoute::Ok("icon 20"));
    tree.server.SetRoute("/icons/a/noext", HttpRoute::Ok("icon 21"));
    tree.server.SetRoute("/icons/a/22.png", HttpRoute::Ok("fresh 22"));
    HttpRoute missing = HttpRoute::Ok("<h1>404 Not Found</h1>");
    missing.status = 404;
    missing.reason = "Not Found";
    tree.server.SetRoute("/icons/a/23.png", missing);
    WriteFile(tree.GameFile(L"22", L"22.png"), "old 22");
    maindesk::CIconQueue& icons = maindesk::GetIconQueue();
    icons.SetPicUrl((tree.BaseUrl() + L"/icons").c_str());
    // Queued before the worker starts (with the hub).
    icons.Enqueue(L"20", L"a/20.png");
    icons.Enqueue(L"21", L"a/noext");
    icons.Enqueue(L"22", L"a/22.png");
    icons.Enqueue(L"23", L"a/23.png");
    icons.Enqueue(L"20", L"a/20.png");
    AppHub hub;
    ASSERT_TRUE(hub.WaitFor(L"AppIconComplete", 4));
    ASSERT_TRUE(tree.server.WaitForCount("/icons/a/23.png", 1, 10000));
    testsupport::PumpFor(500);
    EXPECT_EQ(hub.Lines({L"AppIconComplete"}),
              (std::vector<std::wstring>{IconLine(L"20", tree.GameFile(L"20", L"20.png")),
                                         IconLine(L"21", tree.GameFile(L"21", L"21")),
                                         IconLine(L"22", tree.GameFile(L"22", L"22.png")),
                                         IconLine(L"20", tree.GameFile(L"20", L"20.png"))}));
    EXPECT_EQ(ReadFile(tree.GameFile(L"20", L"20.png")), "icon 20");
    EXPECT_EQ(ReadFile(tree.GameFile(L"21", L"21")), "icon 21");
    EXPECT_EQ(ReadFile(tree.GameFile(L"22", L"22.png")), "old 22");
    EXPECT_EQ(tree.server.Count("/icons/a/20.png"), 1);
    EXPECT_EQ(tree.server.Count("/icons/a/22.png"), 0);
    // The error page is stored nowhere, not even half.
    EXPECT_FALSE(Exists(tree.GameFile(L"23", L"23.png")));
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(tree.AppData() + L"23")))
        ADD_FAILURE() << entry.path().string();
    for (const auto& e : hub.local.sink.events) EXPECT_EQ(e.thread, ::GetCurrentThreadId());

    // Far more entries than wake-ups can count, and a second Start: each is
    // announced once.
    icons.Start(hub.local.hub->Shared());
    hub.local.sink.Clear();
    for (int id = 100; id < 230; ++id)
    {
        WriteFile(tree.GameFile(std::to_wstring(id), std::to_wstring(id) + L".png"), "x");
        icons.Enqueue(std::to_wstring(id).c_str(), L"p.png");
    }
    ASSERT_TRUE(hub.WaitFor(L"AppIconComplete", 130));
    testsupport::PumpFor(500);
    EXPECT_EQ(hub.local.sink.Count(L"AppIconComplete"), 130u);
}

TEST(Release, ManagersLetGoOfAReleasedHubAndServeTheNext)
{
    hubhost::ComApartment apartment;
    AppTree tree;
    ScriptedSdk sdk;
    ASSERT_TRUE(sdk.ready);
    sdk.Hold("/files/");
    tree.WriteGame(L"30", "download_url=games/thirty.apk\r\n");
    WriteFile(tree.GameFile(L"31", L"31.png"), "icon");
    const std::string game = Narrow(tree.BaseUrl()) + "/files/games/thirty.apk";
    maindesk::CAppMgr& apps = maindesk::GetAppMgr();
    maindesk::CIconQueue& icons = maindesk::GetIconQueue();
    {
        AppHub hub;
        apps.SetDownUrl((tree.BaseUrl() + L"/files").c_str());
        ASSERT_EQ(hub.local.Call(L"CONTINUEDOWNLOAD", CComVariant(L"30")), S_OK);
        ASSERT_EQ(EngineTasks().size(), 1u);
    }
    // The game's download went with its hub; late reports fire nothing.
    EXPECT_TRUE(EngineTasks().empty());
    EXPECT_EQ(Deliver(Report(game, DOWNLOAD_RUNNING, 1, 2)), 0);
    EXPECT_EQ(Deliver(Report(game, DOWNLOAD_COMPLETED)), 0);
    EXPECT_FALSE(apps.IsDownloaded(L"30"));
    EXPECT_EQ(apps.AddApp(L"30", 0), 0);

    // Released while the icon worker sends it 1028: no deadlock, within the bound.
    DWORD releasing = 0;
    {
        AppHub hub;
        icons.Enqueue(L"31", L"31.png");
        ::Sleep(200); // the worker is in its send now, or soon
        releasing = ::GetTickCount();
    }
    EXPECT_LT(::GetTickCount() - releasing, maindesk::CIconQueue::kStopWaitMs);

    // A second hub is served by the same managers.
    AppHub hub;
    ASSERT_EQ(hub.local.Call(L"CONTINUEDOWNLOAD", CComVariant(L"30")), S_OK);
    ASSERT_EQ(EngineTasks().size(), 1u);
    EXPECT_EQ(Deliver(Report(game, DOWNLOAD_RUNNING, 1, 2)), 0);
    EXPECT_EQ(hub.Lines({L"AppDownloading"}).at(0), L"AppDownloading VT_BSTR:30 VT_I4:50");
    icons.Enqueue(L"31", L"31.png");
    ASSERT_TRUE(hub.WaitFor(L"AppIconComplete", 1));
    EXPECT_EQ(hub.Lines({L"AppIconComplete"}),
              std::vector<std::wstring>{IconLine(L"31", tree.GameFile(L"31", L"31.png"))});
}

TEST(EndToEnd, AnAddAppBeforeTheServiceRunEndsInTheGameOnDisk)
{
    hubhost::ComApartment apartment;
    AppTree tree;
    ScriptedSdk sdk;
    ASSERT_TRUE(sdk.ready);
    sdk.Script("/files/games/", 1000, 2, 11);
    const std::string script = "/kelvo/js/" + Narrow(std::wstring(CSysUtil::GetInstance().GetAppIdPath(12345))) + ".js";
    tree.server.SetRoute(script, HttpRoute::Ok("var info = {\"game_id\":\"12345\",\"game_name\":\"Stars\","
                                               "\"pic_icon_72\":\"i/12345.png\",\"download_url\":\"games/stars.apk\"};"));
    tree.server.SetRoute("/icons/i/12345.png", HttpRoute::Ok("star icon"));
    // No service: its run applies the shipped configuration.
    tree.hub.settings->configUrl = L"http://127.0.0.1:1";
    const std::string base = tree.server.Url("");
    WriteFile(tree.hub.tree.Program() + L"LocalConfig\\url_config.js",
              "{\"static_url\":\"" + base + "\",\"pic_url\":\"" + base + "/icons\",\"down_url\":\"" + base +
                  "/files\"}");
    AppHub hub;
    ASSERT_EQ(hub.local.Call(L"ADDAPP", CComVariant(L"12345")), S_OK);
    EXPECT_EQ(maindesk::GetAppMgr().PendingAddApps(), 1u);
    ASSERT_EQ(hub.local.Call(L"INIT", CComVariant(0)), S_OK);

    ASSERT_TRUE(testsupport::PumpUntil(
        [&] {
            return hub.local.sink.Count(L"AppComplete") >= 1 && hub.local.sink.Count(L"AppIconComplete") >= 1;
        },
        60000));
    const std::vector<std::wstring> lines =
        hub.Lines({L"AppInfoComplete", L"AppIconComplete", L"AppDownloading", L"AppComplete"});
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front().rfind(L"AppInfoComplete ", 0), 0u);
    EXPECT_EQ(lines.back(), L"AppComplete VT_BSTR:12345 VT_EMPTY");
    EXPECT_GE(hub.local.sink.Count(L"AppDownloading"), 1u);
    EXPECT_EQ(hub.Lines({L"AppIconComplete"}),
              std::vector<std::wstring>{IconLine(L"12345", tree.GameFile(L"12345", L"12345.png"))});
    EXPECT_EQ(ReadFile(tree.GameFile(L"12345", L"12345.png")), "star icon");
    EXPECT_TRUE(Exists(tree.GameFile(L"12345", L"stars.apk")));
    EXPECT_TRUE(maindesk::GetAppMgr().IsDownloaded(L"12345"));
    EXPECT_EQ(tree.server.Count(script), 1);
    for (const auto& e : hub.local.sink.events) EXPECT_EQ(e.thread, ::GetCurrentThreadId());
}
