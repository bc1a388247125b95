// The local APK inspection (aapt's stand-in in a fixture tree), the game-file
// and per-game information commands, the local APK's registration and the hub
// window's game messages, on the hub in the test's own process (test settings
// hostPath and aaptMs). Runs under a UTF-8 locale, so that Chinese file names
// work, and the commands once more under the Chinese one (code page 936);
// expected ANSI bytes are computed, not written out.
#include "local_hub.h"
#include "maindesk_test_util.h"

#include "common/sys_util.h"
#include "maindesk/apk_info.h"
#include "maindesk/info_mgr.h"
#include "platform/tool_standins/testkit/standin_kit.h"
#include "testsupport/MessagePump.h"
#include "testsupport/ZipWriter.h"

#include <atlconv.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

using maindesk_test::Built;
using maindesk_test::DescribeScriptValue;
using maindesk_test::Exists;
using maindesk_test::HubTree;
using maindesk_test::Ini;
using maindesk_test::LocalHub;
using maindesk_test::ProbeWhilePumping;
using maindesk_test::ReadFile;
using maindesk_test::WriteFile;

namespace
{

const char kConfig[] = "[ApkInfo]\r\naapt_path_filename=aapt.exe\r\n";

std::string Utf8(const std::wstring& text)
{
    return std::string(CW2A(text.c_str(), CP_UTF8));
}

std::string Ansi(const std::wstring& text)
{
    const int size = ::WideCharToMultiByte(CP_THREAD_ACP, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string bytes(size > 0 ? size - 1 : 0, '\0');
    if (size > 1) ::WideCharToMultiByte(CP_THREAD_ACP, 0, text.c_str(), -1, &bytes[0], size, nullptr, nullptr);
    return bytes;
}

std::wstring Text(const VARIANT& value)
{
    return value.vt == VT_BSTR && value.bstrVal ? std::wstring(value.bstrVal, ::SysStringLen(value.bstrVal))
                                                : L"<vt" + std::to_wstring(value.vt) + L">";
}

// A small APK: a zip holding the icon entry and a manifest.
void WriteApk(const std::wstring& path, const std::string& iconBytes = "icon bytes")
{
    ASSERT_TRUE(
        testsupport::MakeZip(path, {{"AndroidManifest.xml", "manifest"}, {"res/drawable/icon.png", iconBytes}}));
}

// The aapt listing of a game.
std::string Listing(const std::string& label, const std::string& package = "com.example.game")
{
    return "package: name='" + package +
           "' versionCode='1' versionName='1.0'\n"
           "application-label:'" +
           label +
           "'\n"
           "application-icon-240:'res/drawable/icon.png'\n"
           "application: label='" +
           label +
           "' icon='res/drawable/other.png'\n"
           "launchable-activity: name='" +
           package + ".Main'  label='' icon=''\n";
}

// A fixture tree whose host program is Program\Deskshell.exe, with aapt's
// stand-in beside it and Typecrate for the hub.
class ApkTree
{
public:
    explicit ApkTree(const std::string& config = kConfig) : hub(config), aapt(standins::ToolCopy::Aapt(Program()))
    {
        EXPECT_TRUE(aapt.Install());
        hub.tree.Copy(Built(L"typecrate.dll"));
        hub.settings->aaptMs = 30000;
    }

    std::wstring Program() const { return hub.tree.Program(); }
    std::wstring Root() const { return hub.tree.Root(); }
    std::wstring AppData() const { return Root() + L"AppData\\"; }
    std::wstring InfoFile(const std::wstring& id) const { return AppData() + id + L"\\" + id + L".ini"; }
    // An APK in Program\ with its listing beside it.
    std::wstring Apk(const std::wstring& name, const std::string& listing) const
    {
        const std::wstring path = Program() + name;
        WriteApk(path);
        WriteFile(path + L".badging", listing);
        return path;
    }

    HubTree hub;
    standins::ToolCopy aapt;
};

struct BadgingCase
{
    const char* name;
    std::string listing;  // the sidecar; "<none>": no sidecar
    const char* scenario; // JSON
    std::wstring label, package, activity, icon;
};

TEST(ApkInspection, ReadsTheListingAsTheToolPrintsIt)
{
    ApkTree tree;
    const std::wstring chinese = L"\u738b\u8005\u8363\u8000";
    const std::string longLabelLine = "application-label:'Cut Off'\n";
    std::string overlong = "package: name='com.long' versionCode='1'\n";
    overlong += std::string(maindesk::kBadgingMaxBytes - overlong.size() - 10, 'x') + "\n" + longLabelLine;
    const BadgingCase cases[] = {
        {"Chinese beside English",
         "package: name='com.cn.game'\napplication-label:'King'\napplication-label-zh_CN:'" + Utf8(chinese) +
             "'\napplication-icon-240:'res/i.png'\nlaunchable-activity: name='com.cn.game.A'\n",
         "{}", chinese, L"com.cn.game", L"com.cn.game.A", L"res/i.png"},
        {"default label only", Listing("Plain"), "{}", L"Plain", L"com.example.game", L"com.example.game.Main",
         L"res/drawable/icon.png"},
        {"zh label only", "package: name='p'\napplication-label-zh:'" + Utf8(L"\u6e38\u620f") + "'\n", "{}",
         L"\u6e38\u620f", L"p", L"", L""},
        {"icon from the application line",
         "package: name='p'\napplication: label='x' icon='res/app.png'\nlaunchable-activity: name='p.M'\n", "{}", L"",
         L"p", L"p.M", L"res/app.png"},
        {"no-break space removed", "application-label:'Two\xC2\xA0Words'\n", "{}", L"TwoWords", L"", L"", L""},
        {"daemon text kept", "application-label:'* daemon not running; starting now'\n", "{}",
         L"* daemon not running; starting now", L"", L"", L""},
        {"empty output", "", "{}", L"", L"", L"", L""},
        {"no listing: the tool fails", "<none>", "{}", L"", L"", L"", L""},
        {"only the first 20480 bytes", overlong, "{}", L"", L"com.long", L"", L""},
        {"output that goes on", Listing("Long"), "{\"padBytes\": 200000}", L"Long", L"com.example.game",
         L"com.example.game.Main", L"res/drawable/icon.png"},
    };
    for (const BadgingCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::wstring apk = tree.Program() + L"game.apk";
        WriteApk(apk);
        ::DeleteFileW((apk + L".badging").c_str());
        if (c.listing != "<none>") WriteFile(apk + L".badging", c.listing);
        Json::Value scenario;
        Json::Reader().parse(c.scenario, scenario);
        tree.aapt.WriteScenario(scenario);
        const DWORD start = ::GetTickCount();
        const maindesk::CApkInfo info = maindesk::GetLocalApkInfo(apk.c_str());
        EXPECT_LT(::GetTickCount() - start, 20000u);
        EXPECT_EQ(std::wstring(info.name), c.label);
        EXPECT_EQ(std::wstring(info.package), c.package);
        EXPECT_EQ(std::wstring(info.activity), c.activity);
        EXPECT_EQ(std::wstring(info.icon), c.icon);
        EXPECT_TRUE(info.key.IsEmpty() && info.title.IsEmpty() && info.flags == 0);
    }
    // Each case ran the tool once, quoted, without a shell.
    const auto records = tree.aapt.Records();
    ASSERT_EQ(records.size(), std::size(cases));
    EXPECT_EQ(standins::RecordArgs(records[0]),
              (std::vector<std::wstring>{L"dump", L"badging", tree.Program() + L"game.apk"}));
    for (const Json::Value& record : records)
        EXPECT_FALSE(standins::IsProcessRunning(record["pid"].asUInt())) << "the tool was left running";
}

TEST(ApkInspection, EndsAtOnceOrAtTheBoundWithoutTheTool)
{
    ApkTree tree;
    const std::wstring apk = tree.Apk(L"game.apk", Listing("Game"));

    // A path with a quote never reaches a command line.
    EXPECT_TRUE(maindesk::GetLocalApkInfo((tree.Program() + L"a\"b.apk").c_str()).name.IsEmpty());
    EXPECT_TRUE(tree.aapt.Records().empty());

    // A hanging tool: the bound, then the tool is ended. The bound leaves a
    // loaded machine time to start the tool, which records itself first.
    tree.hub.settings->aaptMs = 4000;
    Json::Value hang;
    hang["hang"] = true;
    tree.aapt.WriteScenario(hang);
    DWORD start = ::GetTickCount();
    EXPECT_TRUE(maindesk::GetLocalApkInfo(apk.c_str()).package.IsEmpty());
    DWORD elapsed = ::GetTickCount() - start;
    EXPECT_GE(elapsed, 3900u);
    EXPECT_LT(elapsed, 20000u);
    const auto records = tree.aapt.Records();
    ASSERT_EQ(records.size(), 1u);
    const DWORD pid = records[0]["pid"].asUInt();
    EXPECT_TRUE(testsupport::PumpUntil([&] { return !standins::IsProcessRunning(pid); }, 10000));

    // No tool where the setting points: the empty record at once.
    ::DeleteFileW(tree.aapt.Path().c_str());
    start = ::GetTickCount();
    EXPECT_TRUE(maindesk::GetLocalApkInfo(apk.c_str()).package.IsEmpty());
    EXPECT_LT(::GetTickCount() - start, 1000u);
}

TEST(LocalApkRegistration, GetLocalApkInfoRegistersAndAnnouncesEachApk)
{
    hubhost::ComApartment apartment;
    ApkTree tree;
    LocalHub local;
    ASSERT_EQ(local.hr, S_OK);
    std::vector<std::wstring> downloaded;
    local.hub->Hooks().markDownloaded = [&](const CStringW& id) { downloaded.push_back(std::wstring(id)); };

    const std::wstring first = tree.Apk(L"first-game 1.apk", Listing("First Game", "com.first"));
    const std::wstring second = tree.Apk(L"second.apk", Listing(Utf8(L"\u7b2c\u4e8c"), "com.second"));
    ASSERT_EQ(local.Call(L"getlocalapkinfo", CComVariant(first.c_str())), S_OK);
    ASSERT_EQ(local.Call(L"getlocalapkinfo", CComVariant(second.c_str())), S_OK);

    const std::wstring file = tree.InfoFile(L"First Game");
    const std::wstring folder = tree.AppData() + L"First Game\\";
    const std::pair<const wchar_t*, std::wstring> keys[] = {
        {L"game_id", L"First Game"},
        {L"icon", folder + L"first-game 1.png"},
        {L"pkg", folder + L"firstgame1.apk"},
        {L"game_name", L"First Game"},
        {L"pic_icon_72", L"res/drawable/icon.png"},
        {L"pkg_name", L"com.first"},
        {L"activity_name", L"com.first.Main"},
        {L"islocal", L"1"},
        {L"game_state", L"3"},
        {L"game_pro", L"100"},
        {L"download_url", first},
        {L"game_site", L"0"},
    };
    for (const auto& key : keys) EXPECT_EQ(Ini(file, key.first), key.second) << key.first;
    EXPECT_EQ(Ini(tree.InfoFile(L"\u7b2c\u4e8c"), L"game_site"), L"1");
    EXPECT_EQ(tree.hub.Setting(L"AppCount"), L"2");
    EXPECT_EQ(ReadFile(folder + L"first-game 1.png"), "icon bytes");
    EXPECT_EQ(ReadFile(folder + L"firstgame1.apk"), ReadFile(first));

    const auto events = local.sink.events;
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[0].name, L"AppInfoComplete");
    EXPECT_EQ(
        DescribeScriptValue(events[0].param1),
        L"{activity_name:\"com.first.Main\",download_url:\"" + first +
            L"\",game_id:\"First Game\",game_name:\"First Game\",game_pro:\"100\",game_site:\"0\",game_state:\"3\","
            L"icon:\"" +
            folder +
            L"first-game 1.png\",islocal:\"1\",pic_icon_72:\"res/drawable/icon.png\","
            L"pkg:\"" +
            folder + L"firstgame1.apk\",pkg_name:\"com.first\"}");
    EXPECT_EQ(events[1].Line(), L"AppIconComplete VT_BSTR:First Game VT_BSTR:" + folder + L"first-game 1.png");
    EXPECT_EQ(events[3].name, L"AppIconComplete");
    EXPECT_EQ(Text(events[3].param1), L"\u7b2c\u4e8c");
    EXPECT_EQ(downloaded, (std::vector<std::wstring>{L"First Game", L"\u7b2c\u4e8c"}));
}

struct LabelCase
{
    const wchar_t* label;
    const wchar_t* apkName; // in the Program folder
    const wchar_t* id;      // null: "apk_" and a hash
};

TEST(LocalApkRegistration, LabelsThatAreNoFolderNameFallBack)
{
    hubhost::ComApartment apartment;
    ApkTree tree;
    LocalHub local;
    ASSERT_EQ(local.hr, S_OK);
    const LabelCase cases[] = {
        {L"Normal", L"n.apk", L"Normal"},  {L"\u738b\u8005", L"c.apk", L"\u738b\u8005"},
        {L"a:b", L"colon.apk", L"colon"},  {L"a\\b", L"slash.apk", L"slash"},
        {L"..", L"dots.apk", L"dots"},     {L"..\\..\\escape", L"up.apk", L"up"},
        {L"", L"empty.apk", L"empty"},     {L"CON", L"device.apk", L"device"},
        {L"bad|label", L"..apk", nullptr}, // the base name "." is no name either
    };
    // As GETLOCALAPKINFO and the command line make it first.
    ::CreateDirectoryW(tree.AppData().c_str(), nullptr);
    for (const LabelCase& c : cases)
    {
        SCOPED_TRACE(Utf8(c.label));
        const std::wstring apk = tree.Program() + c.apkName;
        WriteApk(apk);
        maindesk::CApkInfo info;
        info.name = c.label;
        info.icon = L"res/drawable/icon.png";
        maindesk::GetInfoMgr().RegisterLocalApk(info, apk.c_str());
        const std::wstring id = c.id ? c.id : std::wstring(maindesk::CInfoMgr::LocalGameId(c.label, apk.c_str()));
        if (!c.id) EXPECT_EQ(id.substr(0, 4), L"apk_");
        // The file is there (values are ANSI text: a Chinese one needs code page 936).
        EXPECT_EQ(Ini(tree.InfoFile(id), L"islocal"), L"1");
        EXPECT_TRUE(Exists(tree.AppData() + id + L"\\" + c.apkName));
    }
    // Nothing landed beside AppData or Program, nor above the tree.
    std::vector<std::wstring> top;
    for (const auto& entry : std::filesystem::directory_iterator(tree.Root())) top.push_back(entry.path().filename());
    std::sort(top.begin(), top.end());
    EXPECT_EQ(top, (std::vector<std::wstring>{L"AppData", L"Program"}));
    EXPECT_FALSE(Exists(std::filesystem::path(tree.Root()).parent_path().parent_path().wstring() + L"\\escape"));

    // A path that does not exist still registers, with no icon and no copy.
    maindesk::CApkInfo info;
    info.name = L"Ghost";
    maindesk::GetInfoMgr().RegisterLocalApk(info, (tree.Program() + L"ghost.apk").c_str());
    EXPECT_EQ(Ini(tree.InfoFile(L"Ghost"), L"icon"), L"");
    EXPECT_EQ(Ini(tree.InfoFile(L"Ghost"), L"pkg"), L"");
    EXPECT_EQ(local.sink.events.back().Line(), L"AppIconComplete VT_BSTR:Ghost VT_BSTR:");
}

TEST(GameFileCommands, AnswerAsTheUiExpects)
{
    hubhost::ComApartment apartment;
    ApkTree tree;
    LocalHub local;
    ASSERT_EQ(local.hr, S_OK);

    // CHECKAPPRUN
    CComVariant result;
    EXPECT_EQ(local.Call(L"checkapprun", CComVariant(L"any"), hub::EmptyArg(), &result), S_OK);
    EXPECT_EQ(result.vt, VT_I4);
    EXPECT_EQ(result.lVal, 1);
    EXPECT_EQ(local.Call(L"checkapprun"), E_INVALIDARG);

    // FINDFILE: an integer answers 1 and leaves the result alone.
    tree.hub.tree.Write(L"here.txt", "x");
    WriteFile(tree.Root() + L"above.txt", "x");
    const struct
    {
        CComVariant name;
        HRESULT hr;
        int found; // -1: the result stays 77
    } finds[] = {
        {CComVariant(5), S_FALSE, -1},
        {CComVariant(L"here.txt"), S_OK, 1},
        {CComVariant(L"..\\above.txt"), S_OK, 1},
        {CComVariant(L"missing.txt"), S_OK, 0},
    };
    for (const auto& f : finds)
    {
        CComVariant found(77);
        EXPECT_EQ(local.Call(L"findfile", f.name, hub::EmptyArg(), &found), f.hr);
        EXPECT_EQ(found.lVal, f.found < 0 ? 77 : f.found);
    }

    // WRITETOFILE: ANSI bytes below the host's folder; names that leave it answer 1.
    const std::wstring chinese = L"\u4e2d\u6587 text";
    EXPECT_EQ(local.Call(L"writetofile", CComVariant(L"out.txt"), CComVariant(chinese.c_str())), S_OK);
    EXPECT_EQ(ReadFile(tree.Program() + L"out.txt"), Ansi(chinese));
    wchar_t expect936[8] = {};
    if (::GetEnvironmentVariableW(L"DESKSHELL_EXPECT_CP936", expect936, 8) != 0)
        EXPECT_EQ(Ansi(chinese).size(), 9u); // two bytes per Chinese character
    const std::wstring outside = tree.Root() + L"x";
    for (const std::wstring& name : {std::wstring(L"C:\\x"), std::wstring(L"..\\..\\x"), std::wstring(L"..\\x"),
                                     std::wstring(L"\\\\server\\x"), outside})
    {
        EXPECT_EQ(local.Call(L"writetofile", CComVariant(name.c_str()), CComVariant(L"no")), S_FALSE) << Utf8(name);
    }
    EXPECT_FALSE(Exists(outside));
    EXPECT_FALSE(Exists(L"C:\\x"));

    // GETGAMEINIVALUE
    ::CreateDirectoryW(tree.AppData().c_str(), nullptr);
    ::CreateDirectoryW((tree.AppData() + L"g1").c_str(), nullptr);
    WriteFile(tree.InfoFile(L"g1"), "[AppInfo]\r\ngame_name=One\r\n");
    WriteFile(tree.AppData() + L"g1.ini", "[AppInfo]\r\ngame_name=Wrong\r\n");
    const struct
    {
        const wchar_t* id;
        const wchar_t* key;
        const wchar_t* value;
    } values[] = {{L"g1", L"game_name", L"One"},
                  {L"g1", L"missing", L""},
                  {L"..\\g1", L"game_name", L""},
                  {L"g2", L"game_name", L""},
                  {L".", L"game_name", L""}};
    for (const auto& v : values)
    {
        CComVariant value;
        EXPECT_EQ(local.Call(L"getgameinivalue", CComVariant(v.id), CComVariant(v.key), &value), S_OK);
        EXPECT_EQ(Text(value), v.value) << Utf8(v.id);
    }
    EXPECT_EQ(local.Call(L"getgameinivalue", CComVariant(L"g1"), CComVariant(3)), E_INVALIDARG);

    // OPENURL: a text goes to the browser command, anything else is refused.
    static std::vector<std::wstring> opened;
    const auto previous = common::SetUrlCommandStarterForTest([](const ATL::CStringW& line) {
        opened.push_back(std::wstring(line));
        return true;
    });
    EXPECT_EQ(local.Call(L"openurl", CComVariant(7)), E_INVALIDARG);
    EXPECT_EQ(local.Call(L"openurl", CComVariant(L"https://example.com/a b")), S_OK);
    common::SetUrlCommandStarterForTest(previous);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_NE(opened[0].find(L"https://example.com/a%20b"), std::wstring::npos) << Utf8(opened[0]);
}

TEST(GameInfoCommands, GetAndSetAppInfo)
{
    hubhost::ComApartment apartment;
    ApkTree tree;
    LocalHub local;
    ASSERT_EQ(local.hr, S_OK);
    const auto get = [&](const wchar_t* id, const wchar_t* key) {
        CComVariant value;
        EXPECT_EQ(local.Call(L"getappinfo", CComVariant(id), CComVariant(key), &value), S_OK);
        return Text(value);
    };
    const auto set = [&](const wchar_t* id, const std::wstring& text) {
        return local.Call(L"setappinfo", CComVariant(id), CComVariant(text.c_str()));
    };

    EXPECT_EQ(get(L"nobody", L"game_name"), L"");
    ::CreateDirectoryW(tree.AppData().c_str(), nullptr);
    ::CreateDirectoryW((tree.AppData() + L"g").c_str(), nullptr);
    const std::wstring file = tree.InfoFile(L"g");

    EXPECT_EQ(set(L"g", L"k|v|w"), S_OK);
    EXPECT_EQ(get(L"g", L"k"), L"v|w");
    EXPECT_EQ(set(L"g", L"no bar"), S_OK);
    wchar_t section[256] = {};
    ::GetPrivateProfileSectionW(L"AppInfo", section, 256, file.c_str());
    EXPECT_EQ(std::wstring(section + wcslen(section) + 1), L"=no bar");
    EXPECT_EQ(set(L"g", L"k|x\r\ninjected=1"), S_OK);
    EXPECT_EQ(set(L"g", L"|x\ny"), S_OK);
    EXPECT_EQ(get(L"g", L"k"), L"v|w");
    EXPECT_EQ(get(L"g", L"injected"), L"");
    EXPECT_EQ(set(L"..\\g", L"k|outside"), S_OK);
    EXPECT_FALSE(Exists(tree.AppData() + L"g.ini"));
    EXPECT_EQ(local.Call(L"setappinfo", CComVariant(L"g"), CComVariant(1)), E_INVALIDARG);
    EXPECT_EQ(local.Call(L"getappinfo", CComVariant(1), CComVariant(L"k")), E_INVALIDARG);

    // "|100": package and activity from the downloaded APK, named by download_url.
    EXPECT_EQ(set(L"g", L"download_url|http://cdn.example/games/the-game.apk"), S_OK);
    EXPECT_EQ(set(L"g", L"pkg_name|old.pkg"), S_OK);
    EXPECT_EQ(set(L"g", L"activity_name|old.pkg.A"), S_OK);
    EXPECT_EQ(set(L"g", L"game_pro|100"), S_OK);
    EXPECT_EQ(get(L"g", L"game_pro"), L"100");
    EXPECT_EQ(get(L"g", L"pkg_name"), L"old.pkg"); // no APK yet: the old values stay
    const std::wstring apk = tree.AppData() + L"g\\the-game.apk";
    WriteApk(apk);
    WriteFile(apk + L".badging", Listing("G", "com.new"));
    EXPECT_EQ(set(L"g", L"game_pro|100"), S_OK);
    EXPECT_EQ(get(L"g", L"pkg_name"), L"com.new");
    EXPECT_EQ(get(L"g", L"activity_name"), L"com.new.Main");
    EXPECT_EQ(std::wstring(maindesk::GetInfoMgr().GetApkPath(L"g")), tree.AppData() + L"g\\thegame.apk");
}

TEST(GameInfoManager, WriteInfoSkipsListsAndKeepsWideTexts)
{
    hubhost::ComApartment apartment;
    ApkTree tree;
    LocalHub local;
    ASSERT_EQ(local.hr, S_OK);
    std::vector<std::wstring> downloaded;
    local.hub->Hooks().markDownloaded = [&](const CStringW& id) { downloaded.push_back(std::wstring(id)); };

    // A name from a UTF-8 script, held as wide text; the file is ANSI, so it
    // comes back whole where the code page has it (the Chinese run).
    tesk::sim_class::typecrate map;
    const std::wstring name = L"\u738b\u8005\u8363\u8000 \u00e9";
    map.GetMapItem("game_id").SetText(L"g7");
    map.GetMapItem("game_name").SetText(name.c_str());
    map.GetMapItem("shots").GetListItem(0).SetText(L"a.png");
    map.GetMapItem("game_pro").SetText(L"0");
    maindesk::GetInfoMgr().WriteInfo(map);

    CComVariant value;
    EXPECT_EQ(local.Call(L"getappinfo", CComVariant(L"g7"), CComVariant(L"game_name"), &value), S_OK);
    const std::wstring expected = static_cast<const wchar_t*>(CA2W(Ansi(name).c_str(), CP_THREAD_ACP));
    EXPECT_EQ(Text(value), expected);
    wchar_t expect936[8] = {};
    if (::GetEnvironmentVariableW(L"DESKSHELL_EXPECT_CP936", expect936, 8) != 0) EXPECT_EQ(Text(value), name);
    EXPECT_EQ(Ini(tree.InfoFile(L"g7"), L"shots"), L"<none>");
    EXPECT_EQ(Ini(tree.InfoFile(L"g7"), L"game_pro"), L"0");

    // game_pro "100" marks the game downloaded, its id without no-break spaces.
    maindesk::GetInfoMgr().FireInfoComplete(map);
    map.GetMapItem("game_id").SetText(L"g\u00a07");
    map.GetMapItem("game_pro").SetText(L"100");
    maindesk::GetInfoMgr().FireInfoComplete(map);
    ASSERT_EQ(local.sink.events.size(), 2u);
    EXPECT_EQ(local.sink.events[1].name, L"AppInfoComplete");
    EXPECT_EQ(downloaded, (std::vector<std::wstring>{L"g7"}));

    // A game_id that would leave AppData writes nothing.
    tesk::sim_class::typecrate hostile;
    hostile.GetMapItem("game_id").SetText(L"..\\Program");
    hostile.GetMapItem("game_name").SetText(L"x");
    maindesk::GetInfoMgr().WriteInfo(hostile);
    EXPECT_FALSE(Exists(tree.Root() + L"Program\\Program.ini"));
}

TEST(GameInfoManager, IconExtensionsOnlyNameAPlainExtension)
{
    const std::pair<const wchar_t*, const wchar_t*> cases[] = {
        {L"res/drawable/icon.png", L".png"},
        {L"res\\a.PNG", L".PNG"},
        {L"icon.webp12", L".webp12"},
        {L"icon.abcdefghi", L""},
        {L"icon.", L""},
        {L"noext", L""},
        {L"a.png/..\\x", L""},
        {L"a.p:g", L""},
        {L"a.p g", L""},
        {L"dir.d/icon", L""},
        {L"", L""},
        {L"a.\u00e9", L""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(std::wstring(maindesk::IconFileExtension(c.first)), c.second) << Utf8(c.first);
}

TEST(GameMessages, VmAddApkAndTheStageReports)
{
    hubhost::ComApartment apartment;
    ApkTree tree;
    LocalHub local;
    ASSERT_EQ(local.hr, S_OK);
    const HWND window = local.hub->HubWindow();
    ASSERT_NE(window, nullptr);
    ::CreateDirectoryW(tree.AppData().c_str(), nullptr);

    // 1131: the file is there: the event, then the key and the file go.
    const std::wstring left = tree.AppData() + L"left.apk";
    WriteFile(left, "apk");
    tree.hub.WriteSetting(L"ApkInfo", L"VmAddApk", L"left.apk");
    ::SendMessageW(window, 1131, 0, 0);
    EXPECT_EQ(local.sink.Lines(), (std::vector<std::wstring>{L"BriskoVmAddApk VT_BSTR:" + left + L" VT_EMPTY"}));
    EXPECT_FALSE(Exists(left));
    EXPECT_EQ(Ini(tree.hub.Config(), L"VmAddApk", L"ApkInfo"), L"<none>");
    // Missing, or outside AppData: nothing, and the key stays.
    WriteFile(tree.Root() + L"x.apk", "apk");
    for (const wchar_t* name : {L"gone.apk", L"..\\x.apk"})
    {
        local.sink.Clear();
        tree.hub.WriteSetting(L"ApkInfo", L"VmAddApk", name);
        ::SendMessageW(window, 1131, 0, 0);
        EXPECT_TRUE(local.sink.events.empty());
        EXPECT_EQ(Ini(tree.hub.Config(), L"VmAddApk", L"ApkInfo"), name);
    }
    EXPECT_TRUE(Exists(tree.Root() + L"x.apk"));

    // The in-process senders deliver their values.
    local.sink.Clear();
    MaindeskShared& shared = *local.hub->Shared();
    EXPECT_EQ(AnnounceIcon(shared, L"g1", L"C:\\icon.png"), S_OK);
    EXPECT_EQ(SendApkReport(shared, WM_APK_INSTALL, ApkReport{L"com.a", 2, L""}), S_OK);
    EXPECT_EQ(SendApkReport(shared, WM_APK_UPDATE, ApkUpdateReport("com.b", Ansi(L"\u65b0").c_str())), S_OK);
    EXPECT_EQ(SendApkReport(shared, WM_APK_RUN, ApkReport{L"com.c", 1, L""}), S_OK);
    EXPECT_EQ(SendApkReport(shared, 1034, ApkReport{}), E_INVALIDARG);
    EXPECT_EQ(local.sink.Lines(),
              (std::vector<std::wstring>{
                  L"AppIconComplete VT_BSTR:g1 VT_BSTR:C:\\icon.png",
                  L"ApkInstall VT_BSTR:com.a VT_I4:2",
                  L"ApkUpdate VT_BSTR:com.b VT_BSTR:" + std::wstring(CA2W(Ansi(L"\u65b0").c_str(), CP_ACP)),
                  L"ApkRun VT_BSTR:com.c VT_I4:1",
              }));

    // The same messages from another process carry nothing and fire nothing.
    local.sink.Clear();
    const std::wstring title = L"{maindesk-game-messages-" + std::to_wstring(::GetCurrentProcessId()) + L"}";
    ASSERT_TRUE(local.hub->SetHubTitle(title.c_str()));
    for (const wchar_t* message : {L"1028", L"1031", L"1032", L"1033"})
    {
        const std::wstring args[] = {L"send", title, message, L"0x7FFE0000", L"0x12345"};
        EXPECT_EQ(ProbeWhilePumping(args, std::size(args)), 0u) << Utf8(message);
    }
    EXPECT_TRUE(local.sink.events.empty());
}

TEST(GameMessages, ASecondStartRegistersItsLocalApk)
{
    hubhost::ComApartment apartment;
    ApkTree tree;
    LocalHub local;
    ASSERT_EQ(local.hr, S_OK);
    const std::wstring title = L"{maindesk-local-apk-" + std::to_wstring(::GetCurrentProcessId()) + L"}";
    ASSERT_TRUE(local.hub->SetHubTitle(title.c_str()));
    const std::wstring apk = tree.Apk(L"line.apk", Listing("From The Line", "com.line"));

    const std::wstring args[] = {
        L"copydata", title, L"\"C:\\Deskshell\\Program\\Deskshell.exe\" -startapp \"" + apk + L"\" -startapptype 1"};
    EXPECT_EQ(ProbeWhilePumping(args, std::size(args)), 0u);
    EXPECT_EQ(Ini(tree.InfoFile(L"From The Line"), L"pkg_name"), L"com.line");
    EXPECT_EQ(local.sink.Lines({L"AppIconComplete"}),
              (std::vector<std::wstring>{L"AppIconComplete VT_BSTR:From The Line VT_BSTR:" + tree.AppData() +
                                         L"From The Line\\line.png"}));
}

} // namespace
