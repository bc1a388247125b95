// Gamedesk.dll as the UI engine and a developer see it: its type library,
// registration, the window another process finds, the command answers through
// IDispatch and the vtable, and hubprobe by hand in a fixture tree.
#include "atl/testing/script_host.h"
#include "common/drop_folder.h"
#include "common/handles.h"
#include "common/special_folders.h"
#include "common/hub/hub_window.h"
#include "common/shared_names.h"
#include "common/hub/tests/testhub/event_bridge.h"
#include "platform/hubprobe/hubhost.h"
#include "testsupport/FixtureTree.h"
#include "testsupport/HttpTestServer.h"
#include "testsupport/MessagePump.h"
#include "testsupport/ScopedEnv.h"

#include <atlconv.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace
{

const wchar_t kLibId[] = L"{9D0574C5-A819-4AFD-83DA-F3ECCE436632}";
const wchar_t kDualId[] = L"{10140DFF-B93A-432E-A113-903420F50351}";
const wchar_t kEventsId[] = L"{B709F5E2-1FBD-444F-935F-90AC67151E29}";
const wchar_t kClsid[] = L"{C5907DB2-4FB9-41AF-B993-74132AB3B75A}";
const wchar_t kProgId[] = L"Gamedesk.AppMgr.1";
const wchar_t kVersionIndependentProgId[] = L"Gamedesk.AppMgr";

GUID Guid(const wchar_t* text)
{
    GUID g = {};
    ::CLSIDFromString(text, &g);
    return g;
}

std::wstring Built(const wchar_t* name)
{
    return atl_testing::ProgramFolder() + name;
}

std::wstring Quote(const std::wstring& text)
{
    return L"\"" + text + L"\"";
}

std::string ReadFile(const std::wstring& path)
{
    std::ifstream in(std::filesystem::path(path), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

template <class F>
F Export(HMODULE module, const char* name)
{
    return reinterpret_cast<F>(reinterpret_cast<void*>(::GetProcAddress(module, name)));
}

// A product tree with the hub and the libraries it loads.
void CopyGamedesk(const testsupport::FixtureTree& tree)
{
    for (const wchar_t* file : {L"hubprobe.exe", L"Gamedesk.dll", L"Fetchworks.dll", L"minizip.dll", L"typecrate.dll",
                                L"scriptbag.dll"})
        tree.Copy(Built(file));
}

void WriteGame(const testsupport::FixtureTree& tree, const std::wstring& folder, const std::string& info)
{
    const std::filesystem::path dir = std::filesystem::path(tree.Root()) / L"AppData" / folder;
    std::filesystem::create_directories(dir);
    std::ofstream(dir / (folder + L".ini"), std::ios::binary) << info;
}

} // namespace

TEST(GamedeskTypeLibrary, CarriesTheHubsIdsDispidsAndVersion)
{
    CComPtr<ITypeLib> lib;
    ASSERT_EQ(::LoadTypeLibEx(Built(L"Gamedesk.dll").c_str(), REGKIND_NONE, &lib), S_OK);
    TLIBATTR* la = nullptr;
    ASSERT_EQ(lib->GetLibAttr(&la), S_OK);
    EXPECT_TRUE(InlineIsEqualGUID(la->guid, Guid(kLibId)));
    EXPECT_EQ(la->wMajorVerNum, 1);
    EXPECT_EQ(la->wMinorVerNum, 0);
    EXPECT_EQ(la->syskind, sizeof(void*) == 8 ? SYS_WIN64 : SYS_WIN32);
    lib->ReleaseTLibAttr(la);
    CComBSTR name;
    ASSERT_EQ(lib->GetDocumentation(-1, &name, nullptr, nullptr, nullptr), S_OK);
    EXPECT_STREQ(name, L"GamedeskLib");

    struct Member
    {
        const wchar_t* itf;
        const wchar_t* name;
        DISPID id; // DISPID_UNKNOWN: not a member
    };
    const Member members[] = {
        {kDualId, L"call", 1},
        {kDualId, L"PreTranslateMessage", DISPID_UNKNOWN},
        {kEventsId, L"Notify", 1},
    };
    for (const Member& m : members)
    {
        SCOPED_TRACE(CW2A(m.name).c_str());
        CComPtr<ITypeInfo> info;
        ASSERT_EQ(lib->GetTypeInfoOfGuid(Guid(m.itf), &info), S_OK);
        TYPEATTR* ta = nullptr;
        ASSERT_EQ(info->GetTypeAttr(&ta), S_OK);
        EXPECT_EQ(ta->typekind, TKIND_DISPATCH);
        if (m.itf == kDualId) EXPECT_TRUE(ta->wTypeFlags & TYPEFLAG_FDUAL);
        info->ReleaseTypeAttr(ta);
        LPOLESTR names[] = {const_cast<LPOLESTR>(m.name)};
        MEMBERID id = 0;
        if (m.id == DISPID_UNKNOWN)
        {
            EXPECT_NE(info->GetIDsOfNames(names, 1, &id), S_OK);
            continue;
        }
        ASSERT_EQ(info->GetIDsOfNames(names, 1, &id), S_OK);
        EXPECT_EQ(id, m.id);
    }

    // The co-class AppMgr: the dual interface and the events, both default.
    CComPtr<ITypeInfo> coclass;
    ASSERT_EQ(lib->GetTypeInfoOfGuid(Guid(kClsid), &coclass), S_OK);
    CComBSTR className;
    ASSERT_EQ(coclass->GetDocumentation(MEMBERID_NIL, &className, nullptr, nullptr, nullptr), S_OK);
    EXPECT_STREQ(className, L"AppMgr");
    IID defaultDual = {}, defaultEvents = {};
    ASSERT_TRUE(atl_testing::CoclassDefaults(lib, Guid(kClsid), defaultDual, defaultEvents));
    EXPECT_TRUE(InlineIsEqualGUID(defaultDual, Guid(kDualId)));
    EXPECT_TRUE(InlineIsEqualGUID(defaultEvents, Guid(kEventsId)));
}

TEST(GamedeskRegistration, ClassBothProgIdsAndTheTypeLibraryForTheMachineAndTheUser)
{
    ASSERT_TRUE(hubhost::InSandboxedWinePrefix());
    hubhost::ComApartment apartment;
    const std::wstring dll = Built(L"Gamedesk.dll");
    common::unique_hmodule module(::LoadLibraryW(dll.c_str()));
    ASSERT_TRUE(module);
    auto reg = Export<HRESULT(WINAPI*)()>(module.get(), "DllRegisterServer");
    auto unreg = Export<HRESULT(WINAPI*)()>(module.get(), "DllUnregisterServer");
    auto install = Export<HRESULT(WINAPI*)(BOOL, LPCWSTR)>(module.get(), "DllInstall");
    ASSERT_TRUE(reg && unreg && install);

    const std::wstring classKey = std::wstring(L"CLSID\\") + kClsid;
    const std::wstring typeLibKey = std::wstring(L"TypeLib\\") + kLibId;
    // Under HKCR (the machine's classes), then under the user's.
    struct Hive
    {
        const char* name;
        HKEY root;
        std::wstring prefix;
        std::function<HRESULT()> add, remove;
    };
    const Hive hives[] = {
        {"machine", HKEY_CLASSES_ROOT, L"", reg, unreg},
        {"user", HKEY_CURRENT_USER, L"Software\\Classes\\", [&] { return install(TRUE, L"user"); },
         [&] { return install(FALSE, L"user"); }},
    };
    for (const Hive& h : hives)
    {
        SCOPED_TRACE(h.name);
        ASSERT_EQ(h.add(), S_OK);
        const std::wstring key = h.prefix + classKey;
        EXPECT_EQ(_wcsicmp(atl_testing::ClassValue(key + L"\\InprocServer32", nullptr, h.root).c_str(), dll.c_str()), 0);
        EXPECT_EQ(atl_testing::ClassValue(key + L"\\InprocServer32", L"ThreadingModel", h.root), L"Apartment");
        EXPECT_EQ(atl_testing::ClassValue(key + L"\\ProgID", nullptr, h.root), kProgId);
        EXPECT_EQ(atl_testing::ClassValue(key + L"\\VersionIndependentProgID", nullptr, h.root), kVersionIndependentProgId);
        EXPECT_EQ(atl_testing::ClassValue(key + L"\\TypeLib", nullptr, h.root), kLibId);
        EXPECT_TRUE(atl_testing::ClassValue(key, L"AppID", h.root).empty());
        EXPECT_EQ(atl_testing::ClassValue(h.prefix + kProgId + L"\\CLSID", nullptr, h.root), kClsid);
        EXPECT_EQ(atl_testing::ClassValue(h.prefix + kVersionIndependentProgId + L"\\CLSID", nullptr, h.root), kClsid);
        EXPECT_EQ(atl_testing::ClassValue(h.prefix + kVersionIndependentProgId + L"\\CurVer", nullptr, h.root), kProgId);
        // Wine files a type library registered per user with the machine's:
        // look through HKCR, which shows both.
        EXPECT_TRUE(atl_testing::ClassKeyExists(typeLibKey + L"\\1.0", HKEY_CLASSES_ROOT));

        ASSERT_EQ(h.remove(), S_OK);
        EXPECT_FALSE(atl_testing::ClassKeyExists(key, h.root));
        EXPECT_FALSE(atl_testing::ClassKeyExists(h.prefix + kProgId, h.root));
        EXPECT_FALSE(atl_testing::ClassKeyExists(h.prefix + kVersionIndependentProgId, h.root));
        EXPECT_FALSE(atl_testing::ClassKeyExists(typeLibKey, HKEY_CLASSES_ROOT));
    }
    // Per user means HKCU only.
    ASSERT_EQ(install(TRUE, L"USER"), S_OK);
    EXPECT_FALSE(atl_testing::ClassKeyExists(L"Software\\Classes\\" + classKey, HKEY_LOCAL_MACHINE));
    ASSERT_EQ(install(FALSE, L"user"), S_OK);
}

TEST(GamedeskLibrary, TwoLivesEachWithAWindowThatAnotherProcessFinds)
{
    hubhost::ComApartment apartment;
    hubhost::HubHost host;
    ASSERT_EQ(host.Load(Built(L"Gamedesk.dll")), S_OK);
    auto canUnload = Export<HRESULT(WINAPI*)()>(host.Module(), "DllCanUnloadNow");
    ASSERT_NE(canUnload, nullptr);
    for (int round = 0; round < 2; ++round)
    {
        SCOPED_TRACE(round);
        ASSERT_EQ(host.Create(Guid(kClsid)), S_OK);
        const HWND window = hub::FindHubWindow(names::kGameLibraryWindowTitle);
        ASSERT_NE(window, nullptr);
        EXPECT_EQ(::GetWindowThreadProcessId(window, nullptr), ::GetCurrentThreadId());
        wchar_t windowClass[64] = {};
        ::GetClassNameW(window, windowClass, 64);
        EXPECT_STREQ(windowClass, L"Deskshell.AppMgr");

        // hubprobe prints the handle it found; it pumps nothing of ours, so
        // this thread's window answers no message meanwhile and needs none.
        const atl_testing::ProcessResult r = atl_testing::RunProcess(
            Quote(Built(L"hubprobe.exe")) + L" find-window " + Quote(names::kGameLibraryWindowTitle), L"", 20000);
        EXPECT_TRUE(r.finished);
        EXPECT_EQ(r.exitCode, 0u) << r.output;
        wchar_t expected[32];
        swprintf(expected, 32, L"window %p", static_cast<void*>(window));
        EXPECT_NE(r.output.find(CW2A(expected).c_str()), std::string::npos) << r.output;

        EXPECT_EQ(canUnload(), S_FALSE);
        host.Release();
        EXPECT_FALSE(::IsWindow(window));
        EXPECT_EQ(hub::FindHubWindow(names::kGameLibraryWindowTitle), nullptr);
        EXPECT_EQ(canUnload(), S_OK);
    }
}

TEST(GamedeskCommands, AnswerAlikeThroughDispatchAndTheVtable)
{
    hubhost::ComApartment apartment;
    hubhost::HubHost host;
    ASSERT_EQ(host.Load(Built(L"Gamedesk.dll")), S_OK);
    ASSERT_EQ(host.Create(Guid(kClsid)), S_OK);

    struct Case
    {
        std::wstring word;
        CComVariant param1;
        HRESULT answer;
    };
    std::vector<Case> cases = {
        {L"GETAPPMAP", CComVariant(), S_OK},
        {L"getappmap", CComVariant(), S_OK},
        {L"NoSuchWord", CComVariant(L"x"), S_OK},
        {L"SETPRODIR", CComVariant(7), E_INVALIDARG},
        {L"SetProDir", CComVariant(L"rel\\dir"), E_INVALIDARG},
        {L"SETPRODIR", CComVariant(L"C:\\P\\Program"), S_OK},
        {L"uninit", CComVariant(), S_OK},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(CW2A(c.word.c_str()).c_str());
        CComVariant result(12345);
        EXPECT_EQ(host.CallVtable(CComBSTR(c.word.c_str()), c.param1, hubhost::Missing(), &result), c.answer);
        EXPECT_EQ(result, CComVariant(12345)); // no command writes a result
        result.Clear();
        EXPECT_EQ(host.Call(c.word, {c.param1}, &result), c.answer);
        EXPECT_EQ(result.vt, VT_EMPTY);
    }
    CComVariant result(12345);
    EXPECT_EQ(host.CallVtable(nullptr, hubhost::Missing(), hubhost::Missing(), &result), E_INVALIDARG);
    EXPECT_EQ(result, CComVariant(12345));
    EXPECT_EQ(host.Call(static_cast<BSTR>(nullptr), {}, &result), E_INVALIDARG);
    EXPECT_TRUE(host.Events().empty());
}

// The README's example: hubprobe hosts the library from a tree of its own,
// with a logging configuration that writes every line to a file.
TEST(GamedeskProbe, ByHandInAFixtureTree)
{
    testsupport::FixtureTree tree;
    for (const wchar_t* file : {L"hubprobe.exe", L"Gamedesk.dll", L"Fetchworks.dll", L"minizip.dll"})
        tree.Copy(Built(file));
    tree.Write(L"typecrate.dll", "not a library"); // INIT warns and goes on
    const std::wstring log = tree.Root() + L"gamedesk.log";
    tree.WriteLogConfig(log);
    const std::wstring program = tree.Program();
    const atl_testing::ProcessResult r = atl_testing::RunProcess(
        Quote(program + L"hubprobe.exe") + L" Gamedesk.dll " + kClsid + L" call setprodir " +
            Quote(L"s:" + program.substr(0, program.size() - 1)) +
            L" call init call getappmap call uninit call continuedownload s:no.such.pkg call pausedownload s:no.such.pkg"
            L" call createitemfromjson s: call createitemfromid s: call createitemfromurl i:1"
            L" call createitemfromapk i:1 call updateapp s:no.such.pkg call checkappver pump 500",
        program, 30000);
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, 0u) << r.output;
    // The imports answer their own 1 (a success code, which IDispatch
    // reports as 0), never E_NOTIMPL.
    for (const char* line : {"call setprodir -> 0x00000000", "call init -> 0x00000000", "call getappmap -> 0x00000000",
                             "call uninit -> 0x00000000", "call continuedownload -> 0x00000000",
                             "call pausedownload -> 0x00000000",
                             "call createitemfromjson -> 0x00000000", "call createitemfromid -> 0x00000000",
                             "call createitemfromurl -> 0x00000000", "call createitemfromapk -> 0x00000000",
                             "call updateapp -> 0x00000000", "call checkappver -> 0x00000000"})
        EXPECT_NE(r.output.find(line), std::string::npos) << line << "\n" << r.output;
    EXPECT_TRUE(std::filesystem::is_directory(tree.Root() + L"AppData"));

    const std::string text = ReadFile(log);
    EXPECT_NE(text.find("WARN  Gamedesk.CAppMgr [0"), std::string::npos) << text;
    EXPECT_NE(text.find("][CAppMgr::LoadDependDlls] load typecrate.dll failed."), std::string::npos) << text;
    EXPECT_EQ(text.find("is not available in this build"), std::string::npos) << text;
}

// The README's example of a game deleted by hand: INIT forms the AppData root,
// loads Typecrate and the game; DELETEAPP removes its folder.
TEST(GamedeskProbe, DeleteAGameByHand)
{
    testsupport::FixtureTree tree;
    CopyGamedesk(tree);
    WriteGame(tree, L"com.bar.game", "[AppInfo]\r\npkg_name=com.bar.game\r\ngame_state=3\r\ngame_pro=100\r\n");
    const std::wstring program = tree.Program();
    const atl_testing::ProcessResult r = atl_testing::RunProcess(
        Quote(program + L"hubprobe.exe") + L" Gamedesk.dll " + kClsid + L" call setprodir " +
            Quote(L"s:" + program.substr(0, program.size() - 1)) +
            L" call init wait AppInfoComplete call deleteapp s:com.bar.game wait UnInstallGame",
        program, 30000);
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, 0u) << r.output;
    EXPECT_NE(r.output.find("call deleteapp -> 0x00000000"), std::string::npos) << r.output;
    EXPECT_FALSE(std::filesystem::exists(tree.Root() + L"AppData\\com.bar.game"));
}

// A script reads a game's properties from AppInfoComplete's object.
TEST(GamedeskScript, JScriptReadsTheLoadedGamesProperties)
{
    testsupport::FixtureTree tree;
    CopyGamedesk(tree);
    wchar_t system[MAX_PATH] = {};
    ASSERT_GT(::GetSystemDirectoryW(system, MAX_PATH), 0u);
    tree.Copy(std::wstring(system) + L"\\cscript.exe");
    WriteGame(tree, L"com.bar.game", "[AppInfo]\r\npkg_name=com.bar.game\r\ngame_state=3\r\ngame_pro=100\r\n");
    const std::wstring program = tree.Program();
    std::string folder(CW2A(program.substr(0, program.size() - 1).c_str()));
    std::string escaped;
    for (char c : folder) escaped += c == '\\' ? std::string("\\\\") : std::string(1, c);
    tree.Write(L"hub.js",
               "var hub = new ActiveXObject('DeskshellTest.Gamedesk');\n"
               "var got = [], tips = [];\n"
               "function hub_Notify(name, p1, p2) {\n"
               "    if (name == 'AppInfoComplete')\n"
               "        got.push(p1.pkg_name + '|' + p1.game_pro + '|' + typeof p1.game_pro + '|' + p2);\n"
               "    if (name == 'SetupLocalApkTip') tips.push(p1);\n"
               "}\n"
               "var bridge = new ActiveXObject('DeskshellTest.EventBridge');\n"
               "bridge.Connect(hub, hub_Notify);\n"
               "hub.call('setprodir', '" + escaped + "');\n"
               "hub.call('init');\n"
               "hub.call('loadapp');\n"
               "WScript.Echo('games ' + got.join(',') + ' tips ' + tips.join(','));\n"
               "bridge.Disconnect();\n"
               "WScript.Quit(0);\n");
    ASSERT_EQ(hubhost::RegisterTestClass(program + L"Gamedesk.dll", Guid(kClsid), L"DeskshellTest.Gamedesk"), S_OK);
    ASSERT_EQ(hubhost::RegisterTestClass(Built(L"testhub.dll"), CLSID_EventBridge, L"DeskshellTest.EventBridge"),
              S_OK);
    const atl_testing::ProcessResult r = atl_testing::RunProcess(
        Quote(program + L"cscript.exe") + L" //Nologo " + Quote(program + L"hub.js"), program, 60000);
    EXPECT_EQ(hubhost::UnregisterTestClass(Guid(kClsid), L"DeskshellTest.Gamedesk"), S_OK);
    EXPECT_EQ(hubhost::UnregisterTestClass(CLSID_EventBridge, L"DeskshellTest.EventBridge"), S_OK);
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, 0u) << r.output;
    // INIT loads the game; a second walk finds it known.
    EXPECT_NE(r.output.find("games com.bar.game|100|number|1 tips com.bar.game"), std::string::npos) << r.output;
}

// Workers outlive the hub: what they fetch arrives after the hub was released,
// fires nothing, and the library stays loaded until they end. The icon worker
// starts at INIT, the version check with CHECKAPPVER.
TEST(GamedeskWorkers, AWorkerOfAReleasedHubFiresNothingAndHoldsTheLibraryUntilItEnds)
{
    testsupport::HttpTestServer server;
    ASSERT_TRUE(server.Start());
    struct Case
    {
        const char* route;
        const char* reply;
        const wchar_t* call; // after INIT, or null
        const wchar_t* event;
    };
    const Case cases[] = {
        {"/held.png", "PNGDATA", nullptr, L"AppIconComplete"},
        {"/api/update/apk", "[{\"id\":\"com.icon.late\",\"ver\":\"2\"}]", L"checkappver", L"ApkUpdate"},
    };
    const testsupport::ScopedEnv settings(L"GAMEDESK_TEST_SETTINGS",
                                          L"apkCheckHost=127.0.0.1:" + std::to_wstring(server.Port()));
    hubhost::ComApartment apartment;
    const std::wstring dll = Built(L"Gamedesk.dll");
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.route);
        testsupport::HttpRoute held = testsupport::HttpRoute::Ok(c.reply);
        held.gate = testsupport::HttpRoute::Gate::BeforeHeaders;
        server.SetRoute(c.route, held);
        testsupport::FixtureTree tree;
        tree.Copy(Built(L"typecrate.dll"));
        WriteGame(tree, L"com.icon.late",
                  "[AppInfo]\r\npkg_name=com.icon.late\r\ngame_version=1\r\ngame_state=3\r\ngame_pro=100\r\n"
                  "pic_icon_72=http://localhost:" +
                      std::to_string(server.Port()) + "/held.png\r\n");
        hubhost::HubHost host;
        ASSERT_EQ(host.Load(dll), S_OK);
        ASSERT_EQ(host.Create(Guid(kClsid)), S_OK);
        ASSERT_EQ(host.Call(std::wstring(L"setprodir"), {CComVariant(tree.Program().c_str())}, nullptr), S_OK);
        ASSERT_EQ(host.Call(std::wstring(L"init"), {}, nullptr), S_OK);
        if (c.call) ASSERT_EQ(host.Call(std::wstring(c.call), {}, nullptr), S_OK);
        ASSERT_TRUE(server.WaitForHeld(c.route, 1, 20000));
        host.Unload();
        EXPECT_NE(::GetModuleHandleW(dll.c_str()), nullptr);
        server.Release(c.route);
        EXPECT_TRUE(testsupport::PumpUntil([&] { return ::GetModuleHandleW(dll.c_str()) == nullptr; }, 20000));
        for (const hubhost::RecordedEvent& e : host.Events()) EXPECT_NE(e.name, c.event);
        if (!c.call) EXPECT_TRUE(std::filesystem::exists(tree.Root() + L"AppData\\com.icon.late\\com.icon.late.png"));
    }
    for (const testsupport::HttpRequestRecord& r : server.Requests())
        if (r.path == "/api/update/apk") EXPECT_EQ(r.body, "postInfo=com.icon.late;");
    EXPECT_EQ(server.Count("/api/update/apk"), 1);
    EXPECT_TRUE(server.Stop());
}

// By hand: an icon in the drop folder becomes a desktop link at INIT, and the
// host's own switches after "--" give a command.
TEST(GamedeskProbe, InitTakesTheDropFolderAndTheHostsCommandLine)
{
    testsupport::FixtureTree tree;
    CopyGamedesk(tree);
    const std::wstring log = tree.Root() + L"gamedesk.log";
    tree.WriteLogConfig(log);
    const std::filesystem::path drop(std::wstring(common::DropFolderPath()));
    const std::filesystem::path link =
        std::filesystem::path(std::wstring(GetSpecialFolder(CSIDL_DESKTOPDIRECTORY))) / L"BarGame.lnk";
    std::error_code ec;
    std::filesystem::create_directories(drop);
    std::ofstream(drop / L"com.bar.game-----BarGame.ico", std::ios::binary) << "icon";

    const std::wstring program = tree.Program();
    const atl_testing::ProcessResult r = atl_testing::RunProcess(
        Quote(program + L"hubprobe.exe") + L" Gamedesk.dll " + kClsid + L" call setprodir " +
            Quote(L"s:" + program.substr(0, program.size() - 1)) + L" call init -- -rapk 12345",
        program, 30000);
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, 0u) << r.output;
    EXPECT_TRUE(std::filesystem::exists(link));
    EXPECT_FALSE(std::filesystem::exists(drop / L"com.bar.game-----BarGame.ico"));
    EXPECT_TRUE(std::filesystem::exists(tree.Root() + L"AppData\\ZynLnk\\com.bar.game.ico"));
    const std::string text = ReadFile(log);
    EXPECT_NE(text.find("CmdStart[0]: -rapk 12345"), std::string::npos) << text;
    EXPECT_NE(text.find("][CAppMgr::RunCommand] CREATEITEMFROMID(12345, 1)"), std::string::npos) << text;
    // Only what this test made: other tests' fixtures leave links in the folder.
    std::filesystem::remove(link, ec);
    std::filesystem::remove(drop / L"com.bar.game-----BarGame.ico", ec);
}
